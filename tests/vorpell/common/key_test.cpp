/*
 * Checks the key type's conversions and its equality: virtual-key codes to keys, names to keys and
 * back, debug text, and hashing of keys and key events. The virtual-key tests go through all 256
 * byte codes against a table built separately here, and the name tests walk the declared variants
 * by index. Several expectations are exact counts or positions, so adding, removing or reordering
 * a variant means updating them together.
 */
#include "vorpell/common/key.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>

namespace vorpell::listen_key {
namespace {

// Virtual-key codes that name a key, written out the way the Windows documentation lists them.
std::map<std::uint32_t, std::string> expected_virtual_keys() {
  // These 44 entries are the irregular codes; the loops below add the runs where code and name
  // advance together.
  std::map<std::uint32_t, std::string> m = {
      {0x08, "Backspace"},   {0x09, "Tab"},          {0x0D, "Return"},    {0x13, "Pause"},
      {0x14, "CapsLock"},    {0x1B, "Escape"},       {0x20, "Space"},     {0x21, "PageUp"},
      {0x22, "PageDown"},    {0x23, "End"},          {0x24, "Home"},      {0x25, "LeftArrow"},
      {0x26, "UpArrow"},     {0x27, "RightArrow"},   {0x28, "DownArrow"}, {0x2C, "PrintScreen"},
      {0x2D, "Insert"},      {0x2E, "Delete"},       {0x5B, "MetaLeft"},  {0x6A, "KpMultiply"},
      {0x6B, "KpPlus"},      {0x6D, "KpMinus"},      {0x6E, "KpDelete"},  {0x6F, "KpDivide"},
      {0x90, "NumLock"},     {0x91, "ScrollLock"},   {0xA0, "ShiftLeft"}, {0xA1, "ShiftRight"},
      {0xA2, "ControlLeft"}, {0xA3, "ControlRight"}, {0xA4, "Alt"},       {0xA5, "AltGr"},
      {0xBA, "SemiColon"},   {0xBB, "Equal"},        {0xBC, "Comma"},     {0xBD, "Minus"},
      {0xBE, "Dot"},         {0xBF, "Slash"},        {0xC0, "BackQuote"}, {0xDB, "LeftBracket"},
      {0xDC, "BackSlash"},   {0xDD, "RightBracket"}, {0xDE, "Quote"},     {0xE2, "IntlBackslash"},
  };
  for (char d = '0'; d <= '9'; ++d) {
    // For d = '5' the offset is 5, so 0x35 becomes Num5 and 0x65 becomes Kp5.
    m[0x30 + (d - '0')] = std::string("Num") + d;
    m[0x60 + (d - '0')] = std::string("Kp") + d;
  }
  for (char c = 'A'; c <= 'Z'; ++c) m[0x41 + (c - 'A')] = std::string("Key") + c;
  for (int f = 1; f <= 12; ++f) m[0x70 + (f - 1)] = "F" + std::to_string(f);
  return m;
}

TEST(KeyFromVirtualKey, EveryByteCodeMatchesTheWindowsTable) {
  const auto expected = expected_virtual_keys();
  // 44 listed codes, 20 digits, 26 letters and 12 function keys make 102. A code entered twice
  // would overwrite its first entry and make the map smaller.
  ASSERT_EQ(expected.size(), 102u);
  int unknown_in_table_range = 0;
  for (std::uint32_t code = 0; code <= 255; ++code) {
    const Key key = key_from_virtual_key(code);
    const auto it = expected.find(code);
    if (it != expected.end()) {
      EXPECT_EQ(fmt_key_debug(key), it->second) << "code " << code;
    } else {
      // A code without a name must keep its number inside the unknown key, so that two unnamed
      // keys stay distinct.
      EXPECT_EQ(key, Key::unknown(code)) << "code " << code;
      EXPECT_EQ(fmt_key_debug(key), "Unknown(" + std::to_string(code) + ")");
      if (code >= 0x08 && code <= 0xE2) ++unknown_in_table_range;
    }
  }
  // The range 0x08 to 0xE2 spans 226 - 8 + 1 = 219 codes, and all 102 named ones lie in it, which
  // leaves 117.
  EXPECT_EQ(unknown_in_table_range, 117);
  // A code wider than a byte must come back whole: cut to its low byte it would be 255.
  EXPECT_EQ(key_from_virtual_key(0xFFFFFFFFu), Key::unknown(0xFFFFFFFFu));
}

// These variants exist and can be reached by name, yet no byte code may map to them; 0x5C, for
// one, stays Unknown(92).
TEST(KeyFromVirtualKey, TableNeverProducesTheKeysWindowsCannotReport) {
  for (std::uint32_t code = 0; code <= 255; ++code) {
    const KeyVariant v = key_from_virtual_key(code).variant;
    EXPECT_NE(v, KeyVariant::MetaRight);
    EXPECT_NE(v, KeyVariant::KpReturn);
    EXPECT_NE(v, KeyVariant::Function);
  }
}

TEST(KeyFromName, EveryDeclaredNameRoundTripsThroughTheDebugText) {
  // The bound leaves out the last variant, Unknown: its debug text carries the code, as in
  // "Unknown(92)", so it would not equal the bare name.
  for (std::size_t i = 0; i + 1 < kKeyVariantCount; ++i) {
    const auto variant = static_cast<KeyVariant>(i);
    const auto name = std::string(key_variant_name(variant));
    const auto key = key_from_name(name);
    ASSERT_TRUE(key.ok()) << name;
    EXPECT_EQ(key->variant, variant);
    EXPECT_EQ(fmt_key_debug(*key), name);
  }
  // A few fixed points of the declaration order.
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(0)), "Alt");
  // These positions count from zero and leave out "Fn", which is a second name for Function and
  // not a variant of its own.
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(39)), "BackQuote");
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(52)), "KeyQ");
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(76)), "IntlBackslash");
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(104)), "Function");
  EXPECT_EQ(key_variant_name(static_cast<KeyVariant>(105)), "Unknown");
}

// Matching is exact in case and spacing, and "Fn" is the one alias among these rows. The refused
// rows leave `variant` at its default, which is not compared.
TEST(KeyFromName, AcceptsAndRefusesExactly) {
  struct Case {
    const char* text;
    bool accepted;
    KeyVariant variant;
  };
  const Case cases[] = {
      {"Fn", true, KeyVariant::Function},
      {"Function", true, KeyVariant::Function},
      {"Unknown", true, KeyVariant::Unknown},
      {"SemiColon", true, KeyVariant::SemiColon},
      {"BackSlash", true, KeyVariant::BackSlash},
      {"IntlBackslash", true, KeyVariant::IntlBackslash},
      {"fn", false, {}},
      {"FN", false, {}},
      {"function", false, {}},
      {" Fn", false, {}},
      {"Function ", false, {}},
      {"keya", false, {}},
      {"Semicolon", false, {}},
      {"Backslash", false, {}},
      {"65", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto key = key_from_name(c.text);
    EXPECT_EQ(key.ok(), c.accepted) << '"' << c.text << '"';
    // The variant is read only when a key is there; a wrong acceptance or refusal has already been
    // reported by the check above.
    if (key.ok() && c.accepted) {
      EXPECT_EQ(key->variant, c.variant) << c.text;
    }
  }
  // The explicit length of 5 keeps the NUL in the view. Without it the text would end after "KeyA"
  // and be accepted.
  EXPECT_FALSE(key_from_name(std::string_view("KeyA\0", 5)).ok());
  // The debug text of an unknown key does not read back, although the bare name "Unknown" does.
  EXPECT_FALSE(deserialize_key_from_str("Unknown(92)").ok());
  EXPECT_EQ(deserialize_key_from_str("Fn")->variant, KeyVariant::Function);
}

TEST(KeyFromName, RefusalListsTheAcceptedNamesInOrder) {
  // "Shift" is close to ShiftLeft and ShiftRight but is no name itself, so this also shows that a
  // prefix is not enough.
  const auto key = key_from_name("Shift");
  ASSERT_FALSE(key.ok());
  // The names follow the declaration order, in which F10 comes before F2, with the alias `Fn`
  // placed just before `Function`.
  EXPECT_EQ(
      key.error().outer(),
      "unknown variant `Shift`, expected one of `Alt`, `AltGr`, `Backspace`, `CapsLock`, "
      "`ControlLeft`, `ControlRight`, `Delete`, `DownArrow`, `End`, `Escape`, `F1`, `F10`, "
      "`F11`, `F12`, `F2`, `F3`, `F4`, `F5`, `F6`, `F7`, `F8`, `F9`, `Home`, `LeftArrow`, "
      "`MetaLeft`, `MetaRight`, `PageDown`, `PageUp`, `Return`, `RightArrow`, `ShiftLeft`, "
      "`ShiftRight`, `Space`, `Tab`, `UpArrow`, `PrintScreen`, `ScrollLock`, `Pause`, "
      "`NumLock`, `BackQuote`, `Num1`, `Num2`, `Num3`, `Num4`, `Num5`, `Num6`, `Num7`, `Num8`, "
      "`Num9`, `Num0`, `Minus`, `Equal`, `KeyQ`, `KeyW`, `KeyE`, `KeyR`, `KeyT`, `KeyY`, "
      "`KeyU`, `KeyI`, `KeyO`, `KeyP`, `LeftBracket`, `RightBracket`, `KeyA`, `KeyS`, `KeyD`, "
      "`KeyF`, `KeyG`, `KeyH`, `KeyJ`, `KeyK`, `KeyL`, `SemiColon`, `Quote`, `BackSlash`, "
      "`IntlBackslash`, `KeyZ`, `KeyX`, `KeyC`, `KeyV`, `KeyB`, `KeyN`, `KeyM`, `Comma`, `Dot`, "
      "`Slash`, `Insert`, `KpReturn`, `KpMinus`, `KpPlus`, `KpMultiply`, `KpDivide`, `Kp0`, "
      "`Kp1`, `Kp2`, `Kp3`, `Kp4`, `Kp5`, `Kp6`, `Kp7`, `Kp8`, `Kp9`, `KpDelete`, `Fn`, "
      "`Function`, `Unknown`");
  // One more than the 106 variants, because `Fn` and `Function` both count.
  EXPECT_EQ(accepted_key_names().size(), 107u);
}

// Equal values must also hash alike, or the unordered sets below would keep duplicates. For a
// named key the code is ignored; for Unknown it is the only thing that tells two keys apart.
TEST(KeyEquality, CodeCountsForUnknownOnlyAndHashingAgrees) {
  const KeyHash key_hash;
  const KeyEventHash event_hash;
  const Key a65(KeyVariant::KeyA, 65);
  const Key a0(KeyVariant::KeyA, 0);
  EXPECT_EQ(a65, a0);
  EXPECT_EQ(key_hash(a65), key_hash(a0));
  EXPECT_EQ(KeyEvent::press(a65), KeyEvent::press(a0));
  EXPECT_EQ(event_hash(KeyEvent::press(a65)), event_hash(KeyEvent::press(a0)));

  EXPECT_NE(Key::unknown(1), Key::unknown(2));
  EXPECT_NE(KeyEvent::press(Key::unknown(1)), KeyEvent::press(Key::unknown(2)));
  EXPECT_NE(KeyEvent::press(a0), KeyEvent::release(a0));

  // A reset applies to no particular key, so whatever key the event carries must affect neither
  // equality nor hash.
  const KeyEvent reset_a{KeyEventKind::Reset, Key(KeyVariant::KeyA, 7)};
  const KeyEvent reset_b{KeyEventKind::Reset, Key::unknown(99)};
  EXPECT_EQ(reset_a, reset_b);
  EXPECT_EQ(event_hash(reset_a), event_hash(reset_b));

  // Held-key sets and sound maps rely on this: one member per distinct key.
  std::unordered_set<Key, KeyHash> held = {a65, a0, Key::unknown(16), Key::unknown(17),
                                           Key::unknown(16)};
  // Five keys go in: a65 and a0 merge, and so do the two Unknown(16), which leaves KeyA,
  // Unknown(16) and Unknown(17).
  EXPECT_EQ(held.size(), 3u);
  std::unordered_set<KeyEvent, KeyEventHash> events;
  for (std::uint32_t i = 0; i < kKeyVariantCount; ++i) {
    events.insert(KeyEvent::press(Key(static_cast<KeyVariant>(i), i * 7)));
    events.insert(KeyEvent::release(Key(static_cast<KeyVariant>(i), i * 7)));
  }
  events.insert(reset_a);
  events.insert(reset_b);
  // Each variant gives one press and one release, and the two resets merge into one: 2 * 106 + 1 =
  // 213.
  EXPECT_EQ(events.size(), 2 * kKeyVariantCount + 1);
}

// Only an unknown key prints its code, and a reset prints no key at all.
TEST(KeyDebugText, EventsPrintTheirKindAndKey) {
  EXPECT_EQ(fmt_key_event_debug(KeyEvent::release(Key::unknown(255))), "KeyRelease(Unknown(255))");
  EXPECT_EQ(fmt_key_event_debug(KeyEvent::press(KeyVariant::Function)), "KeyPress(Function)");
  EXPECT_EQ(fmt_key_event_debug(KeyEvent::press(KeyVariant::KeyA)), "KeyPress(KeyA)");
  EXPECT_EQ(fmt_key_event_debug(KeyEvent::reset()), "Reset");
  EXPECT_EQ(fmt_key_debug(key_from_virtual_key(0x5C)), "Unknown(92)");
}

}  // namespace
}  // namespace vorpell::listen_key
