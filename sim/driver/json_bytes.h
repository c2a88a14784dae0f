// Byte strings in the simulator's JSON (config, journal, fault rules): lower-
// case hexadecimal text, two digits a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hxsim {

std::string ToHex(const std::vector<std::uint8_t>& bytes);
// nullopt for an odd length or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);

}  // namespace hxsim
