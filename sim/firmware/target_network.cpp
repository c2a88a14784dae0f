/*
 * Turns the configuration's map rules into checked endpoints and picks the one that a target
 * address leads to. Parse reads the rules in array order, through ParseEndpointText and
 * ParseAddressText, and gives up on the whole map at the first bad one. Resolve later walks the
 * stored rules in that same order, so a narrow rule has to stand before a wider one that covers
 * it. IPv4 and IPv6 addresses share one 16-byte form in network byte order, with a flag telling
 * them apart.
 */
#include "sim/firmware/target_network.h"

#include <arpa/inet.h>

#include <cstring>

#include <nlohmann/json.hpp>

namespace hxsim::fw {
namespace {

bool PrefixMatches(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned byte = i / 8, bit = 7 - i % 8;
        if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
    }
    return true;
}

// "ADDR", "ADDR:PORT", "[V6]" or "[V6]:PORT".
bool ParseEndpointText(const std::string& text, TargetAddress& out, bool& hasPort) {
    std::string host = text, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:3260", close is 4, so the host is the three characters from 1 and the port
        // text starts at 6.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        // Exactly one colon means a port follows. A text with more colons, such as ::1, stays
        // whole as a bare IPv6 address, so an IPv6 port needs the brackets.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    bool ipv6 = false;
    auto address = ParseAddressText(host, ipv6);
    if (!address) return false;
    out = *address;
    hasPort = !port.empty();
    if (hasPort) {
        // Checked before std::stoul, which throws on text without digits; five digits also fit its
        // result. Values from 65536 to 99999 fall to the range check.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long n = std::stoul(port);
        if (n == 0 || n > 65535) return false;
        out.port = static_cast<std::uint16_t>(n);
    }
    return true;
}

}  // namespace

// The brackets keep the port's colon apart from those of an IPv6 address.
std::string TargetAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return ipv6 ? "[" + std::string(text) + "]:" + std::to_string(port) : std::string(text) + ":" + std::to_string(port);
}

// Tries IPv4 first, then IPv6. ipv6 is set only on success, and the port stays 0 for the caller to
// fill in.
std::optional<TargetAddress> ParseAddressText(const std::string& text, bool& ipv6) {
    TargetAddress out;
    if (inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
        ipv6 = out.ipv6 = false;
        return out;
    }
    if (inet_pton(AF_INET6, text.c_str(), out.bytes.data()) == 1) {
        ipv6 = out.ipv6 = true;
        return out;
    }
    return std::nullopt;
}

bool IsLoopback(const TargetAddress& address) {
    if (!address.ipv6) return address.bytes[0] == 127;
    static const std::array<std::uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.bytes == kV6Loopback;
}

std::optional<NetworkMap> NetworkMap::Parse(const nlohmann::json& network, std::string& error) {
    NetworkMap map;
    if (network.is_null()) return map;
    if (!network.is_object()) {
        error = "\"network\" must be an object";
        return std::nullopt;
    }
    if (!network.contains("map")) return map;
    const auto& rules = network.at("map");
    if (!rules.is_array()) {
        error = "\"network\".\"map\" must be an array";
        return std::nullopt;
    }
    for (const auto& item : rules) {
        if (!item.is_object() || !item.contains("from") || !item.at("from").is_string() || !item.contains("to") ||
            !item.at("to").is_string()) {
            error = "each network map rule needs \"from\" and \"to\" texts";
            return std::nullopt;
        }
        Rule rule;
        std::string from = item.at("from").get<std::string>();
        bool hasPrefix = false;
        unsigned prefix = 0;
        if (const auto slash = from.find('/'); slash != std::string::npos) {
            const std::string bits = from.substr(slash + 1);
            if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) {
                error = "bad prefix length in \"" + from + "\"";
                return std::nullopt;
            }
            prefix = static_cast<unsigned>(std::stoul(bits));
            hasPrefix = true;
            from = from.substr(0, slash);
        }
        bool ipv6 = false;
        auto address = ParseAddressText(from, ipv6);
        // The limit depends on the family, so it waits for the parsed address: /64 is good for
        // IPv6 and refused for IPv4.
        if (!address || (hasPrefix && prefix > (ipv6 ? 128u : 32u))) {
            error = "bad network map address \"" + item.at("from").get<std::string>() + "\"";
            return std::nullopt;
        }
        rule.from = address->bytes;
        rule.ipv6 = ipv6;
        rule.prefix = hasPrefix ? prefix : (ipv6 ? 128 : 32);
        if (item.contains("port")) {
            if (!item.at("port").is_number_unsigned() || item.at("port").get<unsigned>() == 0 ||
                item.at("port").get<unsigned>() > 65535) {
                error = "bad network map port";
                return std::nullopt;
            }
            rule.port = static_cast<std::uint16_t>(item.at("port").get<unsigned>());
        }
        TargetAddress to;
        bool hasPort = false;
        // With this check each stored endpoint is a loopback one, and Resolve can return it
        // without testing again.
        if (!ParseEndpointText(item.at("to").get<std::string>(), to, hasPort) || !IsLoopback(to)) {
            error = "network map target \"" + item.at("to").get<std::string>() + "\" is not a loopback endpoint";
            return std::nullopt;
        }
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(to.ipv6 ? AF_INET6 : AF_INET, to.bytes.data(), text, sizeof text);
        rule.to = Endpoint{text, hasPort ? to.port : std::uint16_t{0}, to.ipv6};
        map.rules_.push_back(rule);
    }
    return map;
}

std::optional<Endpoint> NetworkMap::Resolve(const TargetAddress& target) const {
    if (target.port == 0) return std::nullopt;
    // Comes before the rules, so no rule can redirect a loopback target.
    if (IsLoopback(target)) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(target.ipv6 ? AF_INET6 : AF_INET, target.bytes.data(), text, sizeof text);
        return Endpoint{text, target.port, target.ipv6};
    }
    for (const Rule& rule : rules_) {
        // The family is compared first, since a short prefix could otherwise match the leading
        // bytes of an address of the other kind.
        if (rule.ipv6 != target.ipv6 || !PrefixMatches(rule.from, target.bytes, rule.prefix)) continue;
        if (rule.port && *rule.port != target.port) continue;
        // A copy, because the target's port may be filled in and the rule must keep its 0 for the
        // next target.
        Endpoint to = rule.to;
        if (to.port == 0) to.port = target.port;
        return to;
    }
    return std::nullopt;
}

}  // namespace hxsim::fw
