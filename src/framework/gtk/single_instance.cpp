// The single-instance plugin: a service on the session bus that claims the application's
// identifier, and hands a second start's arguments to the instance that holds it.
#include "framework/plugins.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdlib>
#include <optional>

#include "support/c_callback.hpp"

namespace vorpell::framework {

namespace {

// Takes ownership of the error and frees it, so the caller must not touch its pointer afterwards.
// The text is copied out first.
std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// Reads the command line back from the kernel, where a NUL ends each argument: "app\0\0x\0" gives
// "app", "" and "x", so empty arguments survive. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  gchar* contents = nullptr;
  gsize length = 0;
  std::vector<std::string> args;
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return args;
  std::string all(contents, length);
  g_free(contents);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // A last piece without its NUL runs to the end of the data; start then lands past the size and
    // the loop stops.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Registers an object on the session bus, then tries to claim the identifier as a bus name. The
// winner keeps both until clean_up() and receives later starts through on_method_call(); a loser
// sends its arguments from initialize() and ends the process there.
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  [[nodiscard]] std::string name() const override { return "single-instance"; }

  Status initialize(App& app) override {
    app_ = app;
    const std::string& identifier = app.identity().identifier;
    interface_ = identifier + ".SingleInstance";
    // g_dbus_is_name also accepts unique names such as ":1.5", which the bus itself assigns and
    // nobody can claim, so those are refused separately.
    if (!g_dbus_is_name(identifier.c_str()) || g_dbus_is_unique_name(identifier.c_str()) ||
        !g_dbus_is_interface_name(interface_.c_str())) {
      return Error(fmt::format("{:?} cannot name a single-instance claim", identifier));
    }
    // Object paths allow only letters, digits and underscores between slashes, while bus names
    // also allow hyphens: "org.example.my-app" becomes "/org/example/my_app". Both starts derive
    // the same path from the same identifier, which is how the second finds the object.
    path_.assign(1, '/');
    for (char c : identifier) {
      path_.push_back(c == '.' ? '/' : (g_ascii_isalnum(c) ? c : '_'));
    }

    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      return Error(fmt::format("cannot reach the session bus: {}", take_error(error)));
    }
    // The object comes first, so a second start never finds the name without it.
    const std::string xml = fmt::format(
        "<node><interface name='{}'><method name='Hand'><arg type='aay' name='args' "
        "direction='in'/><arg type='ay' name='cwd' direction='in'/></method></interface></node>",
        interface_);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (info == nullptr) return Error(take_error(error));
    static const GDBusInterfaceVTable vtable{
        &SingleInstancePlugin::on_method_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), info->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go whether or not registering succeeded.
    g_dbus_node_info_unref(info);
    if (registration_ == 0) {
      return Error(fmt::format("cannot offer the single-instance object: {}", take_error(error)));
    }

    auto claimed = request_name(identifier);
    if (!claimed.ok()) return std::move(claimed).error();
    if (*claimed) {
      owns_name_ = true;
      return {};
    }
    hand_over_and_exit(identifier);
  }

  // Undoes initialize() in reverse: the name goes before the object, so a new start cannot find
  // the name without an object behind it. app_ is reset last because releasing the name needs its
  // identifier. A second call returns at once, as bus_ is null by then.
  void clean_up() override {
    if (bus_ == nullptr) return;
    if (owns_name_) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", app_->identity().identifier.c_str()), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      owns_name_ = false;
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
    app_.reset();
  }

 private:
  // Whether this process now holds the name; false when another instance does.
  Result<bool> request_name(const std::string& identifier) {
    GError* error = nullptr;
    // Flag 4: do not queue; the answer says at once whether another instance holds the name.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", identifier.c_str(), 4U), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      return Error(fmt::format("cannot claim the single-instance name: {}", take_error(error)));
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // 1: now the primary owner; 4: owner already (this connection).
    return code == 1 || code == 4;
  }

  // Sends this start's arguments and working directory to the name's holder, then ends the
  // process.
  [[noreturn]] void hand_over_and_exit(const std::string& identifier) {
    g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
    std::vector<std::string> args = own_arguments();
    // These pointers borrow from args, which must stay unchanged until the message is built. The
    // closing null marks the end, as the length -1 below requires.
    std::vector<const gchar*> strv;
    for (const auto& arg : args) strv.push_back(arg.c_str());
    strv.push_back(nullptr);
    gchar* cwd = g_get_current_dir();
    // Byte strings are used because arguments and folders need not be valid UTF-8, which D-Bus
    // strings must be. The call blocks for at most 10000 milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, identifier.c_str(), path_.c_str(), interface_.c_str(), "Hand",
        g_variant_new("(@aay@ay)", g_variant_new_bytestring_array(strv.data(), -1),
                      g_variant_new_bytestring(cwd)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_free(cwd);
    if (reply != nullptr) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    // The running instance carries on; this start is over, successfully.
    std::exit(0);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) noexcept {
    auto* self = static_cast<SingleInstancePlugin*>(data);
    // The second start only waits for the answer: it gets it whatever happens to its arguments
    // here. The answer frees the invocation, and with it the parameters, so they are held on.
    g_variant_ref(parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guard_c_callback([self, parameters] { self->hand_over(parameters); },
                     [](const std::exception_ptr& thrown) {
                       report_callback_failure("a second start's hand-over", thrown);
                     });
    g_variant_unref(parameters);
  }

  // GDBus checks incoming arguments against the registered description, so the tuple has the
  // expected shape here. The "@" formats return new references, hence the two unrefs.
  void hand_over(GVariant* parameters) {
    GVariant* args_variant = nullptr;
    GVariant* cwd_variant = nullptr;
    g_variant_get(parameters, "(@aay@ay)", &args_variant, &cwd_variant);
    std::vector<std::string> args;
    gsize count = 0;
    const gchar** strv = g_variant_get_bytestring_array(args_variant, &count);
    for (gsize i = 0; i < count; ++i) args.emplace_back(strv[i]);
    // Only the array is freed: its strings belong to the variant, so they are copied into args
    // before that is released.
    g_free(static_cast<gpointer>(strv));
    std::string cwd = g_variant_get_bytestring(cwd_variant);
    g_variant_unref(args_variant);
    g_variant_unref(cwd_variant);
    if (callback_ && app_) callback_(*app_, args, cwd);
  }

  SecondInstanceCallback callback_;
  // Empty before initialize() and after clean_up(); hand_over() then drops the call.
  std::optional<App> app_;
  GDBusConnection* bus_ = nullptr;
  // Zero means no object is registered, as GLib's registration ids are above zero.
  guint registration_ = 0;
  // Set only once the claim succeeded, so that clean_up() releases nothing this process does not
  // hold.
  bool owns_name_ = false;
  std::string path_;
  std::string interface_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace vorpell::framework
