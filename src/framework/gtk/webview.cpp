// Web-view windows, the application's own page scheme and the command bridge.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstring>

#include "framework/app_scheme.hpp"
#include "framework/gtk/app_state.hpp"
#include "framework/testing.hpp"

namespace vorpell::framework {

namespace {

constexpr const char* kBridgeHandler = "vorpell";

// Runs before any script of the page, in the top frame only. Answers arrive as JSON text in an
// envelope, so that the page gets a real Error carrying exactly the command's error text.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.vorpell;
  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
    return handler.postMessage(message).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw new Error(answer.error);
    });
  }
  Object.defineProperty(window, '__VORPELL_BRIDGE__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();)JS";

// ---- the application's own scheme ----

std::string request_path(std::string_view uri) {
  // "scheme://host/path?query": the part after the host, query and fragment included.
  const auto colon = uri.find(':');
  if (colon != std::string_view::npos) uri.remove_prefix(colon + 1);
  if (uri.substr(0, 2) == "//") {
    uri.remove_prefix(2);
    const auto slash = uri.find_first_of("/?#");
    uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
  }
  return std::string(uri);
}

void finish_with_asset(WebKitURISchemeRequest* request, const Asset& asset) {
  GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset.mime.c_str());
  if (asset.csp)
    soup_message_headers_replace(headers, "Content-Security-Policy", asset.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
  if (state->assets) {
    if (auto asset = state->assets(path)) {
      finish_with_asset(request, *asset);
      return;
    }
  }
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page never leaves the application's own scheme and opens no windows; external addresses
  // go to the system's opener through the program's commands instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_url(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// ---- the command bridge ----

// The page's pending reply belongs to the main thread, so it is released there whichever
// thread drops the last reference.
struct PendingReply {
  explicit PendingReply(WebKitScriptMessageReply* page_reply)
      : reply(webkit_script_message_reply_ref(page_reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  ~PendingReply() {
    auto* reply_ptr = reply;
    run_on_main([reply_ptr] { webkit_script_message_reply_unref(reply_ptr); });
  }
};

// Answers are made in a script context of our own: the one that carried the page's message is
// gone once the message handler returns.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

Responder make_responder(WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply);
  return Responder([pending](bool ok, std::string payload) {
    std::string envelope = ok ? "{\"ok\":true,\"value\":" + payload + "}"
                              : nlohmann::json{{"ok", false}, {"error", std::move(payload)}}.dump(
                                    -1, ' ', false, nlohmann::json::error_handler_t::replace);
    run_on_main([pending, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(reply_context(), envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  });
}

// The few framework commands that this layer answers itself, once the permission hook admits
// them.
std::optional<nlohmann::json> framework_command(const AppState& state, std::string_view key) {
  if (key == "plugin:app|name") return state.identity.name;
  if (key == "plugin:app|version") return state.identity.version;
  if (key == "plugin:app|identifier") return state.identity.identifier;
  return std::nullopt;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  AppState& state = *entry->app;
  Responder responder = make_responder(reply);

  std::string text;
  if (jsc_value_is_string(message)) {
    gchar* raw = jsc_value_to_string(message);
    text = raw;
    g_free(raw);
  }
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") ||
      !parsed["name"].is_string()) {
    responder.reject("malformed command message");
    return TRUE;
  }

  const char* uri = webkit_web_view_get_uri(entry->view);
  Invoke call{
      parsed["name"].get<std::string>(),
      parsed.contains("args") ? parsed["args"] : nlohmann::json::object(),
      CommandOrigin{entry->label, uri != nullptr ? uri : "", uri != nullptr && is_app_url(uri)},
      responder};

  if (call.name.rfind("plugin:", 0) == 0) {
    if (!state.permissions || !state.permissions(call.name, call.origin)) {
      responder.reject(command_not_allowed_message(call.name));
    } else if (auto answer = framework_command(state, call.name)) {
      responder.resolve(*answer);
    } else {
      responder.reject(command_not_found_message(call.name));
    }
    return TRUE;
  }

  auto self = state.self.lock();
  const bool handled = state.invoke_handler && self && state.invoke_handler(App(self), call);
  if (!handled) responder.reject(command_not_found_message(call.name));
  return TRUE;
}

// ---- window lifecycle ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  deliver_run_event(*entry->app, WindowEvent{entry->label, WindowEventKind::CloseRequested});
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  AppState& state = *entry->app;
  const std::string label = entry->label;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(entry->view);
  g_signal_handlers_disconnect_by_data(manager, entry);
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  state.windows.erase(label);  // frees the entry

  deliver_run_event(state, WindowEvent{label, WindowEventKind::Destroyed});
  if (!state.exiting && state.windows.empty()) handle_exit_request(state, std::nullopt);
}

Status window_operation(const std::shared_ptr<AppState>& app, const std::string& label,
                        void (*operation)(GtkWindow*)) {
  if (std::this_thread::get_id() != app->main_thread) {
    return Error("window operations run on the main thread only");
  }
  WindowEntry* entry = find_window(*app, label);
  if (entry == nullptr) return Error(fmt::format("window {} no longer exists", label));
  operation(GTK_WINDOW(entry->window));
  return {};
}

}  // namespace

void register_app_scheme(AppState& state) {
  state.web_context = webkit_web_context_new();
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(state.web_context, scheme.c_str(), on_scheme_request,
                                         &state, nullptr);
  // A secure context, as the page expects of its own origin (random identifiers, storage).
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(state.web_context), scheme.c_str());
}

WindowEntry* find_window(AppState& state, const std::string& label) {
  auto found = state.windows.find(label);
  return found == state.windows.end() ? nullptr : found->second.get();
}

void destroy_all_windows(AppState& state) {
  state.exiting = true;
  while (!state.windows.empty()) {
    gtk_widget_destroy(state.windows.begin()->second->window);
  }
}

std::optional<WebviewWindow> App::get_webview_window(const std::string& label) const {
  if (!on_main_thread() || find_window(*state_, label) == nullptr) return std::nullopt;
  return WebviewWindow(state_, label);
}

Result<WebviewWindow> App::create_webview_window(const WindowConfig& config) const {
  if (!on_main_thread()) return Error("windows can only be created on the main thread");
  if (find_window(*state_, config.label) != nullptr) {
    return Error(fmt::format("a window labelled {} already exists", config.label));
  }

  auto entry = std::make_unique<WindowEntry>();
  entry->app = state_.get();
  entry->label = config.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.inner_size.width,
                              config.inner_size.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_inner_size.width > 0 && config.min_inner_size.height > 0) {
    hints.min_width = config.min_inner_size.width;
    hints.min_height = config.min_inner_size.height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size.width > 0 && config.max_inner_size.height > 0) {
    hints.max_width = config.max_inner_size.width;
    hints.max_height = config.max_inner_size.height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) {
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vorpell",
                   G_CALLBACK(on_script_message), entry.get());

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->web_context,
                                   "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  entry->window = window;
  entry->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  state_->windows.emplace(config.label, std::move(entry));
  webkit_web_view_load_uri(view, app_page_url(config.page).c_str());
  gtk_widget_show_all(window);
  return WebviewWindow(state_, config.label);
}

Status WebviewWindow::show() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
Status WebviewWindow::unminimize() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}
Status WebviewWindow::set_focus() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_window_present(w); });
}

// ---- test hooks ----

namespace testing {

void evaluate_script(const App& app, const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done) {
  WindowEntry* entry = find_window(*app.internal(), label);
  if (entry == nullptr) {
    done(Error(fmt::format("window {} no longer exists", label)));
    return;
  }
  auto* boxed = new std::function<void(Result<std::string>)>(std::move(done));
  // The script is the body of an async function: `return await ...` waits for a promise.
  webkit_web_view_call_async_javascript_function(
      entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> callback(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
          (*callback)(Error(message));
          return;
        }
        gchar* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
        (*callback)(text);
      },
      boxed);
}

std::optional<std::string> page_url(const App& app, const std::string& label) {
  WindowEntry* entry = find_window(*app.internal(), label);
  if (entry == nullptr) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(entry->view);
  return std::string(uri != nullptr ? uri : "");
}

void request_close(const App& app, const std::string& label) {
  if (WindowEntry* entry = find_window(*app.internal(), label)) {
    gtk_window_close(GTK_WINDOW(entry->window));
  }
}

void when_loaded(const App& app, const std::string& label, std::function<void()> done) {
  WindowEntry* entry = find_window(*app.internal(), label);
  if (entry == nullptr) return;
  auto* boxed = new std::function<void()>(std::move(done));
  g_signal_connect_data(entry->view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                          if (event != WEBKIT_LOAD_FINISHED) return;
                          auto* callback = static_cast<std::function<void()>*>(data);
                          g_signal_handlers_disconnect_by_data(view, data);
                          (*callback)();
                          delete callback;
                        }),
                        boxed, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace testing

}  // namespace vorpell::framework
