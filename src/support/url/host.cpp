// Host parsing: IPv6 in brackets, opaque hosts of non-special schemes, and domains, which go
// through IDNA processing and may turn out to be IPv4 addresses in one of their legacy forms.
#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/core.h>
#include <idn2.h>

#include "support/url/percent.hpp"
#include "support/url/url.hpp"

namespace vorpell::url {
namespace {

// "%" is absent here, so an opaque host keeps its percent escapes; the domain check below adds it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, where a remaining "%" is either a literal one ("%25") or a
// malformed escape ("%zz"); both are refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Takes the text between the brackets and returns it bracketed in canonical form. Pieces are
// filled from the left; `compress` remembers the index just after "::", and the pieces read after
// it are moved to the right end once the length of the gap is known.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  // Past the end this gives -1, which no byte equals, so the lookahead below needs no bounds
  // checks of its own.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const Error invalid("invalid IPv6 address");
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid;
    pointer += 2;
    // The "::" itself takes up one piece, here and in the loop, so it stands for at least one zero
    // piece: eight written pieces plus "::" are refused.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return invalid;
    if (at(pointer) == ':') {
      // A second "::" would leave the split of the zeros ambiguous.
      if (compress != -1) return invalid;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex(static_cast<char>(at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hexadecimal are the first decimal number of an embedded IPv4
      // address, so they are read again. That address fills two pieces, hence the limit of 6 on
      // the index.
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return invalid;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return invalid;
          }
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) return invalid;
        while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero: "01" is refused, "0" alone is accepted.
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++pointer;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 0x100 + 168 = 0xC0A8, and the index
        // moves on after the second and the fourth.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon must be followed by something; for "::" the second colon is still there and
      // the next round handles it.
      if (at(pointer) == -1) return invalid;
    } else if (at(pointer) != -1) {
      return invalid;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end, last first. For "::1" the 1 sits at index 1 with
    // `compress` 1, so one swap exchanges indexes 1 and 7 and leaves zeros before it.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid;
  }

  // Serialise with the longest run of two or more zero pieces compressed to "::".
  int best_start = -1;
  // Starting at 1 keeps a lone zero piece written out; the strict comparison below picks the first
  // of equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best_start == i) {
      // Earlier pieces already wrote their trailing colon, so one more makes "::"; at index 0 both
      // are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One part of a dotted IPv4 address: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // Tested before octal, since "0x" begins with a zero too. A bare "0x" has no digits left and
  // counts as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Anything above 2^32 already fails; saturate so long inputs cannot overflow.
    value = value > (std::uint64_t{1} << 40)
                ? value
                : value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone suffice, even when they are no valid number: "1.09" is sent to parse_ipv4 and
  // refused there, as 9 is no octal digit, instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const Error invalid("invalid IPv4 address");
  if (parts.size() > 4) return invalid;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return invalid;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid;
  }
  // The last number fills all the bytes the others leave: with two parts it may use 24 bits, so
  // "127.1" becomes 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return invalid;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF,
                     ipv4 & 0xFF);
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// UTS #46 ToASCII with the browser's options (no hyphen checks, no STD3 rules, no DNS length
// checks). A domain written in ASCII only needs lower case. In the others, plain ASCII labels
// are still only lowered, while non-ASCII labels and labels that claim to be Punycode go through
// IDNA processing one at a time, so that the library's stricter checks on hyphens and lengths
// only apply to labels that need the processing.
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    if (domain.empty()) return Error("empty host");
    return ascii_lower(domain);
  }
  // The ideographic full stops separate labels just like ".".
  std::string dotted;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.rfind("\xE3\x80\x82", 0) == 0 || rest.rfind("\xEF\xBC\x8E", 0) == 0 ||
        rest.rfind("\xEF\xBD\xA1", 0) == 0) {
      dotted += '.';
      // Each of these full stops is three bytes long; the loop's own step adds the one missing
      // here.
      i += 2;
    } else {
      dotted += domain[i];
    }
  }
  std::string out;
  bool first = true;
  for (const std::string_view label : split_dots(dotted)) {
    if (!first) out += '.';
    first = false;
    if (is_ascii(label) && !starts_with_xn(label)) {
      out += ascii_lower(label);
      continue;
    }
    // The library reads up to a terminating zero, which a view into `dotted` does not provide at
    // the end of a label.
    const std::string owned(label);
    char* converted = nullptr;
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(owned.c_str()),
                       reinterpret_cast<std::uint8_t**>(&converted), IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
      return Error(fmt::format("invalid international domain name: {}", idn2_strerror(rc)));
    }
    out += ascii_lower(converted);
    idn2_free(converted);
  }
  if (out.empty()) return Error("empty host");
  return out;
}

}  // namespace

// Brackets are tested first because they mean IPv6 for opaque hosts and domains alike.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (const char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return Error("invalid host character");
      }
    }
    // Opaque hosts are neither decoded nor lowered, and an empty one is accepted.
    return percent_encode(input, EncodeSet::c0_control);
  }
  // Decoding comes first, so the checks see what the escapes stand for: "a%2Fb" becomes "a/b" and
  // is refused. Decoded bytes need not be UTF-8, hence the clean-up.
  const std::string domain = to_valid_utf8(percent_decode(input));
  VORPELL_TRY_ASSIGN(const std::string ascii_domain, domain_to_ascii(domain));
  for (const char c : ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return Error("invalid domain character");
    }
  }
  // Asked of the processed name, so digits written as escapes count too: "127.0.0.%31" becomes
  // 127.0.0.1.
  if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
  return ascii_domain;
}

}  // namespace vorpell::url
