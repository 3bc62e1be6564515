// The volume as the page reads it back: the shortest decimal that names the same 32-bit float,
// so that a volume set to 0.8 reads as 0.8 and not as the float's exact binary value.
#pragma once

#include <nlohmann/json.hpp>

namespace vorpell::commands {

// A JSON number whose text is the shortest decimal for `volume` (always with a fraction digit,
// "1.0"), or null when the value is not finite.
[[nodiscard]] nlohmann::json volume_json(float volume);

}  // namespace vorpell::commands
