// The command bridge as program code sees it: one call from the page, the means to answer it once,
// and the argument decoding whose refusals the page receives like any command error.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::framework {

class App;

// Answers one page call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;

  Responder() = default;
  explicit Responder(Deliver deliver);

  void resolve(const nlohmann::json& value) const;
  void reject(std::string message) const;
  // A failed result answers with the error's outermost message only.
  void answer(const Result<nlohmann::json>& result) const;
  void answer(const Status& status) const;  // success answers null

  [[nodiscard]] bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Where a call came from.
struct CommandOrigin {
  std::string window_label;
  std::string page_url;
  // Served from the application's own scheme, not a remote address.
  bool local = false;
};

struct Invoke {
  std::string name;
  nlohmann::json args;  // the object the page sent
  CommandOrigin origin;
  Responder responder;
};

// The program's command handler. Returns false when the name is none of its commands; the bridge
// then answers with its own "not found" refusal. When it returns true it has taken the call and
// answers it through the responder, now or later.
using CommandHandler = std::function<bool(const App&, Invoke&)>;

// Decides whether a framework command ("plugin:family|name") may be called from this origin.
using PermissionHook =
    std::function<bool(std::string_view command_key, const CommandOrigin& origin)>;

// The bridge's own refusals.
std::string command_not_found_message(std::string_view name);
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string command_not_allowed_message(std::string_view command_key);

// Argument decoding: the value under `key` of the call's arguments, as T, or the bridge's refusal.
// Supported: std::string, bool, float (any JSON number, to the nearest 32-bit float; magnitudes
// beyond its range become infinite) and nlohmann::json (any value).
template <class T>
Result<T> arg(const Invoke& call, std::string_view key);

template <>
Result<std::string> arg<std::string>(const Invoke& call, std::string_view key);
template <>
Result<bool> arg<bool>(const Invoke& call, std::string_view key);
template <>
Result<float> arg<float>(const Invoke& call, std::string_view key);
template <>
Result<nlohmann::json> arg<nlohmann::json>(const Invoke& call, std::string_view key);

// The nearest 32-bit float to a double, sign kept; beyond the float range it is infinite.
float nearest_float(double value);

}  // namespace vorpell::framework
