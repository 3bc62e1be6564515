// The key vocabulary of the whole program: which key, and whether it went down or up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::listen_key {

// Every key variant in declaration order; the order is part of the pack format's error texts.
// clang-format off
#define VORPELL_KEY_VARIANTS(X) \
  X(Alt) \
  X(AltGr) \
  X(Backspace) \
  X(CapsLock) \
  X(ControlLeft) \
  X(ControlRight) \
  X(Delete) \
  X(DownArrow) \
  X(End) \
  X(Escape) \
  X(F1) \
  X(F10) \
  X(F11) \
  X(F12) \
  X(F2) \
  X(F3) \
  X(F4) \
  X(F5) \
  X(F6) \
  X(F7) \
  X(F8) \
  X(F9) \
  X(Home) \
  X(LeftArrow) \
  X(MetaLeft) \
  X(MetaRight) \
  X(PageDown) \
  X(PageUp) \
  X(Return) \
  X(RightArrow) \
  X(ShiftLeft) \
  X(ShiftRight) \
  X(Space) \
  X(Tab) \
  X(UpArrow) \
  X(PrintScreen) \
  X(ScrollLock) \
  X(Pause) \
  X(NumLock) \
  X(BackQuote) \
  X(Num1) \
  X(Num2) \
  X(Num3) \
  X(Num4) \
  X(Num5) \
  X(Num6) \
  X(Num7) \
  X(Num8) \
  X(Num9) \
  X(Num0) \
  X(Minus) \
  X(Equal) \
  X(KeyQ) \
  X(KeyW) \
  X(KeyE) \
  X(KeyR) \
  X(KeyT) \
  X(KeyY) \
  X(KeyU) \
  X(KeyI) \
  X(KeyO) \
  X(KeyP) \
  X(LeftBracket) \
  X(RightBracket) \
  X(KeyA) \
  X(KeyS) \
  X(KeyD) \
  X(KeyF) \
  X(KeyG) \
  X(KeyH) \
  X(KeyJ) \
  X(KeyK) \
  X(KeyL) \
  X(SemiColon) \
  X(Quote) \
  X(BackSlash) \
  X(IntlBackslash) \
  X(KeyZ) \
  X(KeyX) \
  X(KeyC) \
  X(KeyV) \
  X(KeyB) \
  X(KeyN) \
  X(KeyM) \
  X(Comma) \
  X(Dot) \
  X(Slash) \
  X(Insert) \
  X(KpReturn) \
  X(KpMinus) \
  X(KpPlus) \
  X(KpMultiply) \
  X(KpDivide) \
  X(Kp0) \
  X(Kp1) \
  X(Kp2) \
  X(Kp3) \
  X(Kp4) \
  X(Kp5) \
  X(Kp6) \
  X(Kp7) \
  X(Kp8) \
  X(Kp9) \
  X(KpDelete) \
  X(Function) \
  X(Unknown)
// clang-format on

enum class KeyVariant : std::uint32_t {
#define VORPELL_KEY_ENUM_(name) name,
  VORPELL_KEY_VARIANTS(VORPELL_KEY_ENUM_)
#undef VORPELL_KEY_ENUM_
};

inline constexpr std::size_t kKeyVariantCount = 106;
static_assert(static_cast<std::size_t>(KeyVariant::Unknown) + 1 == kKeyVariantCount);

// A key: the variant and a platform key code. The code means something for `Unknown` only.
struct Key {
  KeyVariant variant = KeyVariant::Unknown;
  std::uint32_t code = 0;

  constexpr Key() = default;
  constexpr Key(KeyVariant v, std::uint32_t c = 0) : variant(v), code(c) {}  // NOLINT(implicit)
  static constexpr Key unknown(std::uint32_t c) { return Key(KeyVariant::Unknown, c); }

  [[nodiscard]] constexpr bool is_unknown() const { return variant == KeyVariant::Unknown; }
  [[nodiscard]] constexpr std::uint32_t index() const {
    return static_cast<std::uint32_t>(variant);
  }

  friend constexpr bool operator==(Key a, Key b) {
    return a.variant == b.variant && (a.variant != KeyVariant::Unknown || a.code == b.code);
  }
};

enum class KeyEventKind : std::uint32_t { KeyPress = 0, KeyRelease = 1, Reset = 2 };

// A key went down, came up, or the held keys are to be forgotten. Three 32-bit words.
struct KeyEvent {
  KeyEventKind kind = KeyEventKind::Reset;
  Key key;

  static constexpr KeyEvent press(Key k) { return KeyEvent{KeyEventKind::KeyPress, k}; }
  static constexpr KeyEvent release(Key k) { return KeyEvent{KeyEventKind::KeyRelease, k}; }
  static constexpr KeyEvent reset() { return KeyEvent{KeyEventKind::Reset, Key()}; }

  friend constexpr bool operator==(KeyEvent a, KeyEvent b) {
    return a.kind == b.kind && (a.kind == KeyEventKind::Reset || a.key == b.key);
  }
};

static_assert(sizeof(KeyEvent) == 3 * sizeof(std::uint32_t));

// Hashers consistent with the equalities above, keyed with a seed drawn once per process so
// that iteration order of maps and sets is not fixed from one run to the next.
struct KeyHash {
  std::size_t operator()(Key key) const noexcept;
};
struct KeyEventHash {
  std::size_t operator()(KeyEvent event) const noexcept;
};

// The name of a variant exactly as declared ("Function" for variant 104).
[[nodiscard]] std::string_view key_variant_name(KeyVariant variant);

// The key named by `text`: exact, case-sensitive, "Fn" also names `Function`, "Unknown" gives
// the variant `Unknown` with code 0. Any other text is refused with a message that lists the
// accepted names.
[[nodiscard]] Result<Key> key_from_name(std::string_view text);
// The same, for a text the caller hands over.
[[nodiscard]] Result<Key> deserialize_key_from_str(std::string text);

// The 107 names that `key_from_name` accepts, in the order its refusal lists them.
[[nodiscard]] const std::array<std::string_view, kKeyVariantCount + 1>& accepted_key_names();

// Windows virtual-key codes 0x08..0xE2 to variant indexes; index 105 means unmapped.
inline constexpr std::uint32_t kVkTableFirst = 0x08;
inline constexpr std::uint32_t kVkTableLast = 0xE2;
extern const std::array<std::uint8_t, kVkTableLast - kVkTableFirst + 1> VK_KEY_TABLE;

// The key of a Windows virtual-key code; never fails.
[[nodiscard]] Key key_from_virtual_key(std::uint32_t code);

[[nodiscard]] std::string fmt_key_debug(Key key);
[[nodiscard]] std::string fmt_key_event_debug(KeyEvent event);

}  // namespace vorpell::listen_key

template <>
struct std::hash<vorpell::listen_key::Key> : vorpell::listen_key::KeyHash {};
template <>
struct std::hash<vorpell::listen_key::KeyEvent> : vorpell::listen_key::KeyEventHash {};
