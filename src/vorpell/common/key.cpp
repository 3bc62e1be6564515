/*
 * Translates keys between names, Windows virtual-key codes and variants, and hashes keys and key
 * events. A single macro list yields both the enum and the name table, so a variant's number is
 * also its index in kVariantNames, and the virtual-key table stores that same number as a byte.
 * The hashes rest on a seed drawn at run time by the first hash and must agree with the equality
 * operators in the header.
 */
#include "vorpell/common/key.hpp"

#include <fmt/format.h>

#include <random>

namespace vorpell::listen_key {
namespace {

constexpr std::array<std::string_view, kKeyVariantCount> kVariantNames = {
#define VORPELL_KEY_NAME_(name) #name,
    VORPELL_KEY_VARIANTS(VORPELL_KEY_NAME_)
#undef VORPELL_KEY_NAME_
};

constexpr auto kFunctionIndex = static_cast<std::size_t>(KeyVariant::Function);

// Copies the names in order and slips "Fn" in just before "Function". At i = 104 the loop writes
// "Fn" to slot 104 and "Function" to 105, so "Unknown", variant 105, ends in slot 106. From there
// on a slot number is no longer a variant number.
constexpr std::array<std::string_view, kKeyVariantCount + 1> make_accepted_names() {
  std::array<std::string_view, kKeyVariantCount + 1> names{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < kKeyVariantCount; ++i) {
    if (i == kFunctionIndex) names[out++] = "Fn";
    names[out++] = kVariantNames[i];
  }
  return names;
}

constexpr auto kAcceptedNames = make_accepted_names();
static_assert(kAcceptedNames[kFunctionIndex] == "Fn");
static_assert(kAcceptedNames[kFunctionIndex + 1] == "Function");
static_assert(kAcceptedNames.back() == "Unknown");

// The highest index is 105, so it fits a byte; a list of more than 256 variants would be cut off
// here.
constexpr std::uint8_t idx(KeyVariant v) {
  return static_cast<std::uint8_t>(v);
}

constexpr auto make_vk_table() {
  std::array<std::uint8_t, kVkTableLast - kVkTableFirst + 1> table{};
  // Must run before any set call: a byte left at zero would mean variant 0, Alt, instead of
  // unmapped.
  for (auto& entry : table) entry = idx(KeyVariant::Unknown);
  // Slots count from the first code, so 0x0D lands in slot 5.
  auto set = [&table](std::uint32_t code, KeyVariant v) { table[code - kVkTableFirst] = idx(v); };
  using K = KeyVariant;
  set(0x08, K::Backspace);
  set(0x09, K::Tab);
  set(0x0D, K::Return);
  set(0x13, K::Pause);
  set(0x14, K::CapsLock);
  set(0x1B, K::Escape);
  set(0x20, K::Space);
  set(0x21, K::PageUp);
  set(0x22, K::PageDown);
  set(0x23, K::End);
  set(0x24, K::Home);
  set(0x25, K::LeftArrow);
  set(0x26, K::UpArrow);
  set(0x27, K::RightArrow);
  set(0x28, K::DownArrow);
  set(0x2C, K::PrintScreen);
  set(0x2D, K::Insert);
  set(0x2E, K::Delete);
  // The enum puts Num0 after Num9, so the digits are listed in code order rather than counted up
  // from Num0.
  constexpr K digits[] = {K::Num0, K::Num1, K::Num2, K::Num3, K::Num4,
                          K::Num5, K::Num6, K::Num7, K::Num8, K::Num9};
  for (std::uint32_t d = 0; d < 10; ++d) set(0x30 + d, digits[d]);
  // The enum follows keyboard rows, where KeyS comes after KeyA; counting up from KeyA would map
  // 0x42 to KeyS instead of KeyB.
  constexpr K letters[] = {K::KeyA, K::KeyB, K::KeyC, K::KeyD, K::KeyE, K::KeyF, K::KeyG,
                           K::KeyH, K::KeyI, K::KeyJ, K::KeyK, K::KeyL, K::KeyM, K::KeyN,
                           K::KeyO, K::KeyP, K::KeyQ, K::KeyR, K::KeyS, K::KeyT, K::KeyU,
                           K::KeyV, K::KeyW, K::KeyX, K::KeyY, K::KeyZ};
  for (std::uint32_t l = 0; l < 26; ++l) set(0x41 + l, letters[l]);
  set(0x5B, K::MetaLeft);
  constexpr K keypad[] = {K::Kp0, K::Kp1, K::Kp2, K::Kp3, K::Kp4,
                          K::Kp5, K::Kp6, K::Kp7, K::Kp8, K::Kp9};
  for (std::uint32_t d = 0; d < 10; ++d) set(0x60 + d, keypad[d]);
  set(0x6A, K::KpMultiply);
  set(0x6B, K::KpPlus);
  set(0x6D, K::KpMinus);
  set(0x6E, K::KpDelete);
  set(0x6F, K::KpDivide);
  // In the enum F10 follows F1, so these too need their own list.
  constexpr K fkeys[] = {K::F1, K::F2, K::F3, K::F4,  K::F5,  K::F6,
                         K::F7, K::F8, K::F9, K::F10, K::F11, K::F12};
  for (std::uint32_t f = 0; f < 12; ++f) set(0x70 + f, fkeys[f]);
  set(0x90, K::NumLock);
  set(0x91, K::ScrollLock);
  set(0xA0, K::ShiftLeft);
  set(0xA1, K::ShiftRight);
  set(0xA2, K::ControlLeft);
  set(0xA3, K::ControlRight);
  set(0xA4, K::Alt);
  set(0xA5, K::AltGr);
  set(0xBA, K::SemiColon);
  set(0xBB, K::Equal);
  set(0xBC, K::Comma);
  set(0xBD, K::Minus);
  set(0xBE, K::Dot);
  set(0xBF, K::Slash);
  set(0xC0, K::BackQuote);
  set(0xDB, K::LeftBracket);
  set(0xDC, K::BackSlash);
  set(0xDD, K::RightBracket);
  set(0xDE, K::Quote);
  set(0xE2, K::IntlBackslash);
  return table;
}

// A 64-bit finaliser (splitmix64): cheap, and every input bit reaches every output bit.
constexpr std::uint64_t mix(std::uint64_t x) {
  // Without this addition an input of 0 would come out as 0.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t hash_seed() {
  // Initialised once, even with several threads; a seed that changed during the run would make
  // stored keys impossible to find again.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

std::uint64_t key_word(Key key) {
  // The code takes part only for `Unknown`, as equality says.
  const std::uint64_t code = key.is_unknown() ? key.code : 0;
  // The variant fills the upper 32 bits and the code the lower, so the two never overlap.
  return (static_cast<std::uint64_t>(key.index()) << 32) | code;
}

}  // namespace

const std::array<std::uint8_t, kVkTableLast - kVkTableFirst + 1> VK_KEY_TABLE = make_vk_table();

std::size_t KeyHash::operator()(Key key) const noexcept {
  return static_cast<std::size_t>(mix(key_word(key) ^ hash_seed()));
}

std::size_t KeyEventHash::operator()(KeyEvent event) const noexcept {
  const auto kind = static_cast<std::uint64_t>(event.kind);
  std::uint64_t h = mix(kind ^ hash_seed());
  // Events of kind Reset are equal whatever key they hold, so the key must stay out of their hash.
  // For the others the kind is mixed in first, which sets press and release of one key apart.
  if (event.kind != KeyEventKind::Reset) h = mix(h ^ key_word(event.key));
  return static_cast<std::size_t>(h);
}

std::string_view key_variant_name(KeyVariant variant) {
  // No range check: the variant must be a declared one.
  return kVariantNames[static_cast<std::size_t>(variant)];
}

const std::array<std::string_view, kKeyVariantCount + 1>& accepted_key_names() {
  return kAcceptedNames;
}

// Tries the names in variant order, so the matching index is itself the variant. Empty text or
// different case, such as "fn", matches nothing and ends in the refusal.
Result<Key> key_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kKeyVariantCount; ++i) {
    if (i == kFunctionIndex && text == "Fn") return Key(KeyVariant::Function);
    if (text == kVariantNames[i]) return Key(static_cast<KeyVariant>(i));
  }
  std::string message = fmt::format("unknown variant `{}`, expected one of ", text);
  for (std::size_t i = 0; i < kAcceptedNames.size(); ++i) {
    if (i != 0) message += ", ";
    message += '`';
    message += kAcceptedNames[i];
    message += '`';
  }
  return Error(std::move(message));
}

Result<Key> deserialize_key_from_str(std::string text) {
  // The result holds a key or a freshly built message, not a view of `text`, so it outlives the
  // parameter.
  return key_from_name(text);
}

Key key_from_virtual_key(std::uint32_t code) {
  // Checked before the subtraction, which is unsigned and would wrap to a huge index for a code
  // below 0x08.
  if (code < kVkTableFirst || code > kVkTableLast) return Key::unknown(code);
  const auto variant = static_cast<KeyVariant>(VK_KEY_TABLE[code - kVkTableFirst]);
  // An unmapped code keeps its number, so 0x0A and 0x0B stay two different keys.
  if (variant == KeyVariant::Unknown) return Key::unknown(code);
  // The code is carried along but ignored by equality and hash: 0x41 gives KeyA with code 65,
  // equal to KeyA with code 0.
  return Key(variant, code);
}

std::string fmt_key_debug(Key key) {
  // Only here does the code tell keys apart, so 0x0A prints as "Unknown(10)" while 0x41 prints as
  // "KeyA".
  if (key.is_unknown()) return fmt::format("Unknown({})", key.code);
  return std::string(key_variant_name(key.variant));
}

std::string fmt_key_event_debug(KeyEvent event) {
  switch (event.kind) {
    case KeyEventKind::KeyPress:
      return fmt::format("KeyPress({})", fmt_key_debug(event.key));
    case KeyEventKind::KeyRelease:
      return fmt::format("KeyRelease({})", fmt_key_debug(event.key));
    case KeyEventKind::Reset:
      break;
  }
  return "Reset";
}

}  // namespace vorpell::listen_key
