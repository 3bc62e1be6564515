#include "framework/dialog.hpp"

#include <future>
#include <mutex>

#include "framework/gtk/app_state.hpp"
#include "framework/manage_facility.hpp"
#include "framework/plugins.hpp"
#include "framework/testing.hpp"

namespace vorpell::framework {

namespace {

std::mutex answerer_mutex;
std::function<DialogAnswer(const MessageDialog&)> answerer;

DialogAnswer run_dialog(const MessageDialog& dialog) {
  {
    std::lock_guard lock(answerer_mutex);
    if (answerer) return answerer(dialog);
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == DialogKind::Warning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == DialogKind::Error) type = GTK_MESSAGE_ERROR;
  const bool yes_no = dialog.buttons == DialogButtons::YesNo;
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                             dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  const gint response = gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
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

}  // namespace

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
  if (std::this_thread::get_id() == state->main_thread) return run_dialog(dialog);
  // GTK belongs to the main thread: the dialog runs there while this thread waits.
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answer->get_future();
  run_on_main([answer, dialog] { answer->set_value(run_dialog(dialog)); });
  return future.get();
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
