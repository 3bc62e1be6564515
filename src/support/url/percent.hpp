// Percent-encoding and the UTF-8 clean-up that addresses need before they are encoded.
#pragma once

#include <string>
#include <string_view>

namespace vorpell::url {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends `byte` to `out`, percent-encoded if the set asks for it.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);
[[nodiscard]] std::string percent_decode(std::string_view input);
// Replaces every ill-formed UTF-8 sequence by U+FFFD, as decoding to code points would.
[[nodiscard]] std::string to_valid_utf8(std::string_view input);

}  // namespace vorpell::url
