/*
 * Escapes bytes as %XX according to a set, undoes such escapes, and repairs UTF-8. Encoding works
 * byte by byte with in_encode_set as the only judge, so a multi-byte character becomes several
 * escapes. Decoding can produce any bytes, which is why to_valid_utf8 may have to follow it.
 */
#include "support/url/percent.hpp"

#include <cstdint>

namespace vorpell::url {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Sets build on each other: userinfo contains path, while path and special_query contain query. No
// set contains "%", so existing escapes pass unchanged and encoding twice gives the same text.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (const char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An incomplete or non-hex escape is kept as written: "%4" and "%zz" come out unchanged, "%41"
    // becomes "A".
    if (input[i] == '%' && i + 2 < input.size() && hex_digit(input[i + 1]) >= 0 &&
        hex_digit(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(input[i + 1]) * 16 + hex_digit(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view input) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(input[k]); };
  while (i < input.size()) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte has a narrower range after some lead bytes; this keeps out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF can start nothing, so each is replaced on its
    // own.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A truncated sequence is replaced once, up to the first byte that does not fit.
    std::size_t k = 1;
    for (; k < length && i + k < input.size(); ++k) {
      const unsigned char b = byte(i + k);
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
    }
    if (k == length) {
      out.append(input.substr(i, length));
    } else {
      out += kReplacement;
    }
    // `k` is at least 1, so the loop advances. The byte that did not fit is read anew: E2 82 41
    // gives one U+FFFD and then "A".
    i += k;
  }
  return out;
}

}  // namespace vorpell::url
