// Output of hxcli: human-readable tables by default, JSON with --json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxcli {

struct Output {
    bool json = false;
};

// Prints rows as an aligned table with a header line.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
// Prints a list of "name: value" lines, names aligned.
void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields);
void PrintJson(const nlohmann::json& value);

std::string Hex(std::uint32_t value, int width = 8);

// The status text of a failed call, for error messages.
std::string StatusText(std::uint32_t status);

}  // namespace hxcli
