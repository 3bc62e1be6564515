#include "framework/dialog.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/gtk/app_state.hpp"
#include "framework/manage_facility.hpp"
#include "framework/plugins.hpp"
#include "framework/testing.hpp"

namespace vorpell::framework {

namespace {

std::mutex answerer_mutex;
std::function<DialogAnswer(const MessageDialog&)> answerer;

// Shows the dialog in a nested loop until it is answered. Nothing when the program began to exit
// meanwhile (or had begun already): the dialog was closed without an answer, and nobody should act
// on one.
std::optional<DialogAnswer> run_dialog(AppState& state, const MessageDialog& dialog) {
  {
    std::lock_guard lock(answerer_mutex);
    if (answerer) return answerer(dialog);
  }
  if (state.exiting) return std::nullopt;
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == DialogKind::Warning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == DialogKind::Error) type = GTK_MESSAGE_ERROR;
  const bool yes_no = dialog.buttons == DialogButtons::YesNo;
  // Listed while it runs, so that an accepted exit request can end its nested loop: the exit
  // only ends the outer one. The room is made before the dialog, which then cannot be left
  // behind by a list that has none.
  state.open_dialogs.reserve(state.open_dialogs.size() + 1);
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                             dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  state.open_dialogs.push_back(GTK_DIALOG(widget));
  const gint response = gtk_dialog_run(GTK_DIALOG(widget));
  std::erase(state.open_dialogs, GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  if (state.exiting) return std::nullopt;
  switch (response) {
    case GTK_RESPONSE_YES:
      return DialogAnswer::Yes;
    case GTK_RESPONSE_NO:
      return DialogAnswer::No;
    case GTK_RESPONSE_OK:
      return DialogAnswer::Ok;
    default:
      // Closed without a button: the answer that is not a yes.
      return yes_no ? DialogAnswer::No : DialogAnswer::Ok;
  }
}

// Where a waiting thread gets its answer.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<DialogAnswer> answer;

  void give(DialogAnswer given) {
    const std::lock_guard lock(mutex);
    answer = given;
    answered.notify_all();
  }
};

}  // namespace

void close_open_dialogs(AppState& state) {
  // Each response ends that dialog's nested loop; the list empties as they return.
  const std::vector<GtkDialog*> open = state.open_dialogs;
  for (GtkDialog* dialog : open) gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
}

std::string_view answer_name(DialogAnswer answer) {
  switch (answer) {
    case DialogAnswer::Yes:
      return "Yes";
    case DialogAnswer::No:
      return "No";
    case DialogAnswer::Ok:
      return "Ok";
    case DialogAnswer::Cancel:
      break;
  }
  return "Cancel";
}

DialogAnswer Dialogs::show(const MessageDialog& dialog) const {
  auto state = app_.lock();
  if (!state) return DialogAnswer::Cancel;
  if (std::this_thread::get_id() == state->main_thread) {
    return run_dialog(*state, dialog).value_or(DialogAnswer::Cancel);
  }
  // GTK belongs to the main thread: the dialog runs there while this thread waits. A dialog that
  // the program's exit closed gives no answer, and this thread waits on until the process ends.
  // A dialog that could not be shown at all (no memory for it) answers Cancel, which is no yes:
  // the caller goes on as if it had been refused, instead of waiting for ever.
  auto pending = std::make_shared<PendingAnswer>();
  run_on_main([pending, state, dialog] {
    std::optional<DialogAnswer> answer;
    try {
      answer = run_dialog(*state, dialog);
    } catch (...) {
      pending->give(DialogAnswer::Cancel);
      throw;  // reported as every failed task on the main thread is
    }
    if (answer) pending->give(*answer);
  });
  std::unique_lock lock(pending->mutex);
  pending->answered.wait(lock, [&pending] { return pending->answer.has_value(); });
  return *pending->answer;
}

void testing::set_dialog_answerer(std::function<DialogAnswer(const MessageDialog&)> function) {
  std::lock_guard lock(answerer_mutex);
  answerer = std::move(function);
}

namespace {

class DialogPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "dialog"; }
  Status initialize(App& app) override {
    return manage_facility(app, Dialogs(app.internal()), "dialog");
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<DialogPlugin>();
}

}  // namespace vorpell::framework
