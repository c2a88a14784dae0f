/*
 * Renders command results as aligned text or indented JSON on standard output, and turns status
 * codes into text for error messages.
 */
#include "hxcli/output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "hxm/hxm.h"

namespace hxcli {

void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
    // Extra cells beyond the header count neither for the widths nor in the output.
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t c = 0; c < header.size(); ++c) {
            // A row shorter than the header is filled up with empty cells.
            std::string cell = c < cells.size() ? cells[c] : "";
            out += cell;
            // The subtraction cannot wrap, because the width is at least the size of every cell in
            // its column. The 2 is the gap between columns; the last column gets no padding.
            if (c + 1 < header.size()) out += std::string(width[c] - cell.size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::cout << out << '\n';
    };
    line(header);
    for (const auto& row : rows) line(row);
}

void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::size_t width = 0;
    for (const auto& f : fields) width = std::max(width, f.first.size());
    for (const auto& f : fields) std::cout << f.first << ':' << std::string(width - f.first.size() + 1, ' ') << f.second << '\n';
}

void PrintJson(const nlohmann::json& value) { std::cout << value.dump(2) << '\n'; }

// The width is a minimum number of digits, padded with zeros: Hex(5, 2) gives 0x05, while a larger
// value keeps all its digits.
std::string Hex(std::uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

std::string StatusText(std::uint32_t status) {
    const char* text = HXGetErrorStringiSCSI(status);
    return Hex(status) + " (" + (text ? text : "") + ")";
}

}  // namespace hxcli
