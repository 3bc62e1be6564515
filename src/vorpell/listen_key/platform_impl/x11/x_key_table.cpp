/*
 * Turns an X key code into a key by one array lookup. The pairs below are the only place a mapping
 * is written; at compile time they are spread into a flat table indexed by Linux input code. A
 * lookup removes the X offset, checks the range and reads the slot. Nothing here changes at run
 * time, so calls from several threads need no lock.
 */
#include "vorpell/listen_key/platform_impl/x11/x_key_table.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace vorpell::listen_key {
namespace {

// Subtracted before the table is indexed: X code 38 becomes 30, the slot of `KeyA`.
constexpr std::uint32_t kEvdevOffset = 8;

// Linux input-layer key codes (linux/input-event-codes.h) and their keys. Codes that the
// Windows table leaves unmapped (right Meta, Menu, F13 and up, media keys, the keypad's
// equals and comma keys, ...) are left out here too.
constexpr std::pair<std::uint16_t, KeyVariant> kEvdevKeys[] = {
    {1, KeyVariant::Escape},        {2, KeyVariant::Num1},
    {3, KeyVariant::Num2},          {4, KeyVariant::Num3},
    {5, KeyVariant::Num4},          {6, KeyVariant::Num5},
    {7, KeyVariant::Num6},          {8, KeyVariant::Num7},
    {9, KeyVariant::Num8},          {10, KeyVariant::Num9},
    {11, KeyVariant::Num0},         {12, KeyVariant::Minus},
    {13, KeyVariant::Equal},        {14, KeyVariant::Backspace},
    {15, KeyVariant::Tab},          {16, KeyVariant::KeyQ},
    {17, KeyVariant::KeyW},         {18, KeyVariant::KeyE},
    {19, KeyVariant::KeyR},         {20, KeyVariant::KeyT},
    {21, KeyVariant::KeyY},         {22, KeyVariant::KeyU},
    {23, KeyVariant::KeyI},         {24, KeyVariant::KeyO},
    {25, KeyVariant::KeyP},         {26, KeyVariant::LeftBracket},
    {27, KeyVariant::RightBracket}, {28, KeyVariant::Return},
    {29, KeyVariant::ControlLeft},  {30, KeyVariant::KeyA},
    {31, KeyVariant::KeyS},         {32, KeyVariant::KeyD},
    {33, KeyVariant::KeyF},         {34, KeyVariant::KeyG},
    {35, KeyVariant::KeyH},         {36, KeyVariant::KeyJ},
    {37, KeyVariant::KeyK},         {38, KeyVariant::KeyL},
    {39, KeyVariant::SemiColon},    {40, KeyVariant::Quote},
    {41, KeyVariant::BackQuote},    {42, KeyVariant::ShiftLeft},
    {43, KeyVariant::BackSlash},    {44, KeyVariant::KeyZ},
    {45, KeyVariant::KeyX},         {46, KeyVariant::KeyC},
    {47, KeyVariant::KeyV},         {48, KeyVariant::KeyB},
    {49, KeyVariant::KeyN},         {50, KeyVariant::KeyM},
    {51, KeyVariant::Comma},        {52, KeyVariant::Dot},
    {53, KeyVariant::Slash},        {54, KeyVariant::ShiftRight},
    {55, KeyVariant::KpMultiply},   {56, KeyVariant::Alt},
    {57, KeyVariant::Space},        {58, KeyVariant::CapsLock},
    {59, KeyVariant::F1},           {60, KeyVariant::F2},
    {61, KeyVariant::F3},           {62, KeyVariant::F4},
    {63, KeyVariant::F5},           {64, KeyVariant::F6},
    {65, KeyVariant::F7},           {66, KeyVariant::F8},
    {67, KeyVariant::F9},           {68, KeyVariant::F10},
    {69, KeyVariant::NumLock},      {70, KeyVariant::ScrollLock},
    {71, KeyVariant::Kp7},          {72, KeyVariant::Kp8},
    {73, KeyVariant::Kp9},          {74, KeyVariant::KpMinus},
    {75, KeyVariant::Kp4},          {76, KeyVariant::Kp5},
    {77, KeyVariant::Kp6},          {78, KeyVariant::KpPlus},
    {79, KeyVariant::Kp1},          {80, KeyVariant::Kp2},
    {81, KeyVariant::Kp3},          {82, KeyVariant::Kp0},
    {83, KeyVariant::KpDelete},     {86, KeyVariant::IntlBackslash},
    {87, KeyVariant::F11},          {88, KeyVariant::F12},
    {96, KeyVariant::Return},  // keypad Enter: Windows gives both Enter keys one code
    {97, KeyVariant::ControlRight}, {98, KeyVariant::KpDivide},
    {99, KeyVariant::PrintScreen},  {100, KeyVariant::AltGr},
    {102, KeyVariant::Home},        {103, KeyVariant::UpArrow},
    {104, KeyVariant::PageUp},      {105, KeyVariant::LeftArrow},
    {106, KeyVariant::RightArrow},  {107, KeyVariant::End},
    {108, KeyVariant::DownArrow},   {109, KeyVariant::PageDown},
    {110, KeyVariant::Insert},      {111, KeyVariant::Delete},
    {119, KeyVariant::Pause},       {125, KeyVariant::MetaLeft},
};

// Has to stay above the highest code in kEvdevKeys, now 125. The lookup uses it as its bound too,
// so X codes 8 to 135 reach the table.
constexpr std::size_t kEvdevTableSize = 128;

// Slots are filled with `Unknown` first, because a value-initialised slot holds whichever variant
// has the value zero, and a gap such as code 84 would then pass for that key.
constexpr std::array<KeyVariant, kEvdevTableSize> build_table() {
  std::array<KeyVariant, kEvdevTableSize> table{};
  table.fill(KeyVariant::Unknown);
  // Two codes may share a key, as 28 and 96 do; if one code were listed twice, the later pair
  // would win. A code of 128 or more would index past the array, which constant evaluation
  // rejects, so the build stops.
  for (const auto& [code, variant] : kEvdevKeys) table[code] = variant;
  return table;
}

// Being constexpr, the table exists before any run-time initialisation and can be used from other
// static initialisers.
constexpr std::array<KeyVariant, kEvdevTableSize> kEvdevTable = build_table();

}  // namespace

Key key_from_x_keycode(std::uint32_t keycode) {
  // Codes 0 to 7 are caught before the unsigned subtraction, which would wrap: 3 - 8 gives
  // 4294967291.
  if (keycode < kEvdevOffset || keycode - kEvdevOffset >= kEvdevTableSize) {
    return Key::unknown(keycode);
  }
  // A gap inside the table gives `Unknown` too: X code 92 reads slot 84. The key is built with the
  // X code, not the reduced one, so both ways out report the same numbering.
  const KeyVariant variant = kEvdevTable[keycode - kEvdevOffset];
  return Key(variant, keycode);
}

}  // namespace vorpell::listen_key
