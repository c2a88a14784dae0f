// JSON helpers of the simulator (config, journal, fault rules): byte strings
// as lower-case hexadecimal text, two digits a byte, and checked numbers.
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

#include <limits>

#include <nlohmann/json.hpp>

namespace hxsim {

// An unsigned integer field that must fit T; throws nlohmann::json::exception
// for a missing key (unless a fallback is given), a wrong type, a negative
// number or one too large.
template <typename T>
T GetUnsigned(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = j.at(key);
    if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) ||
        v.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be an unsigned number that fits", &j);
    }
    return static_cast<T>(v.get<std::uint64_t>());
}

template <typename T>
T GetUnsigned(const nlohmann::json& j, const char* key, T fallback) {
    return j.contains(key) ? GetUnsigned<T>(j, key) : fallback;
}

}  // namespace hxsim
