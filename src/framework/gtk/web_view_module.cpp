// The web-engine side of the dashboard's windows: the application's own page scheme, navigation
// rules, the command bridge's script and message handler, and the test hooks that reach into the
// page. Built as a loadable module; it sees the program only through WebViewHost.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/gtk/web_view_module.hpp"

namespace vorpell::framework {

namespace {

const WebViewHost* host = nullptr;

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
    // Every answer, success or failure, arrives as the text of the reply's error: the program
    // sends text only. A reply that resolves is the web engine's own, given when the program
    // dropped the call without answering it.
    return handler.postMessage(message).then(function () {
      throw new Error('no answer to ' + String(name));
    }, function (error) {
      var answer;
      try {
        answer = JSON.parse(error.message);
      } catch (notAnEnvelope) {
        throw error;
      }
      if (answer === null || typeof answer !== 'object' || typeof answer.ok !== 'boolean') {
        throw error;
      }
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

void finish_with_asset(WebKitURISchemeRequest* request, const WebViewAsset& asset) {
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

void finish_with_error(WebKitURISchemeRequest* request, GError* error) {
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  std::optional<WebViewAsset> asset;
  std::string path;
  try {
    path = request_path(webkit_uri_scheme_request_get_uri(request));
    asset = host->find_asset(data, path);
  } catch (...) {
    finish_with_error(request, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                                                   "out of memory reading the page's files"));
    return;
  }
  if (asset) {
    finish_with_asset(request, *asset);
    return;
  }
  finish_with_error(request,
                    g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path.c_str()));
}

// The web context, with the application's scheme registered as a secure origin (random
// identifiers, storage); the program makes it when the first window needs it.
GObject* web_context(void* app) {
  WebKitWebContext* context = webkit_web_context_new();
  const std::string scheme(host->app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  return G_OBJECT(context);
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
  bool own_page = false;
  try {
    own_page = uri != nullptr && host->is_app_url(uri);
  } catch (...) {
    // Out of memory reading the address: it stays refused.
  }
  // The page never leaves the application's own scheme and opens no windows; external addresses
  // go to the system's opener through the program's commands instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own_page) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// ---- the command bridge ----

// The page's pending reply. Its reference is released on the main thread whichever thread
// drops the last one, through GLib's own queue, which cannot throw from a destructor.
struct PendingReply {
  explicit PendingReply(WebKitScriptMessageReply* page_reply)
      : reply(webkit_script_message_reply_ref(page_reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  ~PendingReply() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
          return G_SOURCE_REMOVE;
        },
        reply, nullptr);
  }
};

// Answers go back as text, through the reply's error message, never as a script value. A value
// would have to live in the engine's own script machine for messages, which it replaces after a
// few idle seconds; the engine serialises a value of any other machine while holding its own,
// which enters the value's string into the wrong machine's string table, and the engine's heap
// is corrupted when either machine later frees it. Text needs no script machine on this side at
// all; the bridge script reads the envelope back out of the error.
void answer_page(const std::shared_ptr<PendingReply>& pending, std::string envelope) {
  host->run_on_main([pending, envelope = std::move(envelope)] {
    webkit_script_message_reply_return_error_message(pending->reply, envelope.c_str());
  });
}

// Where a view keeps the program's window that it serves.
constexpr const char* kWindowKey = "vorpell-window";

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  try {
    auto* view = static_cast<WebKitWebView*>(data);
    std::string text;
    if (jsc_value_is_string(message)) {
      const std::unique_ptr<gchar, decltype(&g_free)> raw(jsc_value_to_string(message), &g_free);
      text = raw.get();
    }
    const char* uri = webkit_web_view_get_uri(view);
    auto pending = std::make_shared<PendingReply>(reply);
    host->on_message(
        g_object_get_data(G_OBJECT(view), kWindowKey), std::move(text), uri != nullptr ? uri : "",
        [pending](std::string envelope) { answer_page(pending, std::move(envelope)); });
  } catch (...) {
    // Out of memory taking the call: once the last reference to the reply has gone, the engine
    // answers it with nothing, which the bridge turns into the call's error.
  }
  return TRUE;
}

// ---- the table ----

GtkWidget* create_view(GObject* context, void* window, const std::string& url) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                         nullptr);

  // The program opens its display without OpenGL (see open_display_without_gl), so the page is
  // drawn without GPU compositing; saying so up front spares the engine the failed attempt.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_set_data(G_OBJECT(view), kWindowKey, window);
  g_signal_connect(manager, "script-message-with-reply-received::vorpell",
                   G_CALLBACK(on_script_message), view);
  g_object_unref(manager);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  webkit_web_view_load_uri(view, url.c_str());
  return GTK_WIDGET(view);
}

// The web engine keeps a hidden text view inside each web view, through which it reads the
// desktop's key bindings, and with GTK 3 it never takes that child out when the view is destroyed:
// the text view, its buffer and its handlers outlived every window, about 15 KiB each time the
// dashboard was opened and closed. Taken out as its view goes, it goes with it.
void release_key_binding_child(GtkWidget* view) {
  GtkWidget* text_view = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(view),
      +[](GtkWidget* child, gpointer found) {
        if (GTK_IS_TEXT_VIEW(child)) *static_cast<GtkWidget**>(found) = child;
      },
      &text_view);
  if (text_view != nullptr) gtk_container_remove(GTK_CONTAINER(view), text_view);
}

void disconnect_view(GtkWidget* widget, void* window) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  release_key_binding_child(widget);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), view);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_decide_policy), nullptr);
  if (g_object_get_data(G_OBJECT(view), kWindowKey) == window) {
    g_object_set_data(G_OBJECT(view), kWindowKey, nullptr);
  }
}

std::string page_url(GtkWidget* view) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  return uri != nullptr ? uri : "";
}

void evaluate_script(GtkWidget* view, const std::string& script,
                     std::function<void(bool ok, std::string text)> done) {
  using Done = std::function<void(bool, std::string)>;
  auto* boxed = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        gchar* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
        if (value != nullptr) g_object_unref(value);
        try {
          if (value == nullptr) {
            std::string message = error != nullptr ? error->message : "script failed";
            (*callback)(false, std::move(message));
          } else {
            (*callback)(true, json != nullptr ? json : "undefined");
          }
        } catch (...) {
          // Out of memory handing the result over: the caller hears nothing, as if the page
          // had gone.
        }
        g_free(json);
        if (error != nullptr) g_error_free(error);
      },
      boxed);
}

void when_loaded(GtkWidget* view, std::function<void()> done) {
  // The box goes with the handler: when the page has loaded, or with the view if it never does.
  g_signal_connect_data(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto& callback = *static_cast<std::function<void()>*>(data);
        std::function<void()> run = std::move(callback);
        g_signal_handlers_disconnect_by_data(view, data);  // frees the box
        try {
          run();
        } catch (...) {
          // Out of memory in the caller's step: it is dropped, as if the view had gone first.
        }
      }),
      new std::function<void()>(std::move(done)),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_DEFAULT);
}

// The program opens its display without OpenGL on purpose (see open_display_without_gl), and
// the engine reports that as a failure, once, when the first view is made. Only that line is
// dropped; every other warning goes on as before.
void quiet_expected_gl_warning() {
  g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (message != nullptr &&
            g_str_has_prefix(
                message, "Disabled hardware acceleration because GTK failed to initialize GL")) {
          return;
        }
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

constexpr WebViewModule kModule{web_context, create_view,     disconnect_view,
                                page_url,    evaluate_script, when_loaded};

}  // namespace

}  // namespace vorpell::framework

extern "C" [[gnu::visibility("default")]] const vorpell::framework::WebViewModule*
vorpell_web_view_module(unsigned abi, const vorpell::framework::WebViewHost* program) {
  if (abi != vorpell::framework::kWebViewModuleAbi || program == nullptr) return nullptr;
  vorpell::framework::host = program;
  vorpell::framework::quiet_expected_gl_warning();
  return &vorpell::framework::kModule;
}
