/*
 * Reads the arguments of a page call and sends its answer. A handler calls arg, which finds the
 * value through find_arg and checks its JSON type; a refusal comes back as an Error whose text the
 * message builders here compose, and Responder::answer turns it into a rejection. Copies of a
 * Responder share one state, so the first answer from whichever copy wins.
 */
#include "framework/command.hpp"

#include <fmt/format.h>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace vorpell::framework {

struct Responder::Shared {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

void Responder::resolve(const nlohmann::json& value) const {
  // exchange sets the flag and tests it in one step, so of two threads answering together one
  // delivers and the other returns. A default-constructed Responder has no shared state and drops
  // the answer.
  if (!shared_ || shared_->answered.exchange(true)) return;
  // Replace invalid UTF-8 rather than throw: a page answer must never take the program down.
  shared_->deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(std::string message) const {
  if (!shared_ || shared_->answered.exchange(true)) return;
  shared_->deliver(false, std::move(message));
}

void Responder::answer(const Result<nlohmann::json>& result) const {
  if (result.ok()) {
    resolve(result.value());
  } else {
    reject(result.error().outer());
  }
}

void Responder::answer(const Status& status) const {
  if (status.ok()) {
    resolve(nullptr);
  } else {
    reject(status.error().outer());
  }
}

// True from the moment an answer is claimed, which can be before deliver has run.
bool Responder::answered() const {
  return shared_ && shared_->answered.load();
}

std::string command_not_found_message(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string command_not_allowed_message(std::string_view command_key) {
  return fmt::format("{} not allowed on this window or page", command_key);
}

float nearest_float(double value) {
  if (std::isnan(value)) return NAN;
  const double magnitude = std::fabs(value);
  if (magnitude <= static_cast<double>(FLT_MAX)) return static_cast<float>(value);
  // Between FLT_MAX and FLT_MAX + half an ulp the nearest float is FLT_MAX; from the halfway
  // point on (a tie goes to the even neighbour, infinity) it is infinite. Converting such values
  // with a plain cast is undefined behaviour.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  // FLT_MAX is 2^128 - 2^104, so halfway is 2^128 - 2^103, about 3.40282357e38: 3.4028235e38 gives
  // FLT_MAX, 3.5e38 infinity.
  const float rounded = magnitude < halfway ? FLT_MAX : INFINITY;
  return value < 0 ? -rounded : rounded;
}

namespace {

std::string_view json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    // Signed, unsigned and floating-point numbers are separate types in the library and share this
    // name.
    default:
      return "a number";
  }
}

// The pointer leads into call.args and holds while call lives unchanged. A key whose value is null
// counts as found, so a typed arg reports a wrong type, not a missing key; arguments that are no
// object report the key missing.
Result<const nlohmann::json*> find_arg(const Invoke& call, std::string_view key) {
  if (call.args.is_object()) {
    auto found = call.args.find(key);
    if (found != call.args.end()) return &*found;
  }
  return Error(invalid_args_message(key, call.name, missing_key_reason(call.name, key)));
}

Error wrong_type(const Invoke& call, std::string_view key, std::string_view expected,
                 const nlohmann::json& found) {
  return Error(invalid_args_message(
      key, call.name, fmt::format("expected {}, found {}", expected, json_kind(found))));
}

}  // namespace

template <>
Result<std::string> arg<std::string>(const Invoke& call, std::string_view key) {
  VORPELL_TRY_ASSIGN(const nlohmann::json* value, find_arg(call, key));
  if (!value->is_string()) return wrong_type(call, key, "a string", *value);
  return value->get<std::string>();
}

template <>
Result<bool> arg<bool>(const Invoke& call, std::string_view key) {
  VORPELL_TRY_ASSIGN(const nlohmann::json* value, find_arg(call, key));
  if (!value->is_boolean()) return wrong_type(call, key, "a boolean", *value);
  return value->get<bool>();
}

template <>
Result<float> arg<float>(const Invoke& call, std::string_view key) {
  VORPELL_TRY_ASSIGN(const nlohmann::json* value, find_arg(call, key));
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and
  // reading one above 2^63 - 1 as std::int64_t would make it negative. 64-bit integers lie within
  // the float range, so these casts need no nearest_float.
  if (value->is_number_unsigned()) return static_cast<float>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<float>(value->get<std::int64_t>());
  if (value->is_number_float()) return nearest_float(value->get<double>());
  return wrong_type(call, key, "a number", *value);
}

template <>
Result<nlohmann::json> arg<nlohmann::json>(const Invoke& call, std::string_view key) {
  VORPELL_TRY_ASSIGN(const nlohmann::json* value, find_arg(call, key));
  // A copy, so the result outlives call; null is accepted here.
  return *value;
}

}  // namespace vorpell::framework
