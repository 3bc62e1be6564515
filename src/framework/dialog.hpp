// Message dialogs, shown blocking: from the main thread in a nested loop, from any other thread
// by running them on the main thread while the caller waits. An exit request that goes ahead
// closes every open dialog without an answer: a caller on the main thread gets Cancel, a caller
// on another thread waits on until the process ends. A dialog asked for from another thread that
// cannot be shown (no memory for it) answers that thread Cancel.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorpell::framework {

struct AppState;

enum class DialogButtons { Ok, YesNo };
enum class DialogKind { Info, Warning, Error };
// Closing a Yes/No dialog answers No; closing an Ok dialog answers Ok.
enum class DialogAnswer { Yes, No, Ok, Cancel };

// The answer's debug form: "Yes", "No", "Ok", "Cancel".
std::string_view answer_name(DialogAnswer answer);

struct MessageDialog {
  std::string title;
  std::string text;
  DialogButtons buttons = DialogButtons::Ok;
  DialogKind kind = DialogKind::Info;
};

class Dialogs {
 public:
  explicit Dialogs(std::weak_ptr<AppState> app) : app_(std::move(app)) {}
  DialogAnswer show(const MessageDialog& dialog) const;

 private:
  std::weak_ptr<AppState> app_;
};

}  // namespace vorpell::framework
