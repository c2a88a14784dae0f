// The field lists of the simulator's "vpd" port setting.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxm::test {

// [keyword, value] pairs in their order (a braced list of pairs would make a
// JSON object, which keeps no order).
inline nlohmann::json VpdPairs(const std::vector<std::pair<std::string, std::string>>& fields) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [keyword, value] : fields) pairs.push_back(nlohmann::json::array({keyword, value}));
    return pairs;
}

}  // namespace hxm::test
