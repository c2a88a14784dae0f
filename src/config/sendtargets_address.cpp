// Text forms of the addresses in a TargetAddress value.
#include <cstring>
#include <vector>

#include "config/sendtargets_parse.h"

namespace hxm {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit, which the caller tests for.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseIpv4Text(std::string_view text, HX_UINT8 (&out)[4]) {
    HX_UINT8 parts[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (at < text.size() && IsDigit(text[at])) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            // Testing after each digit keeps value at 255 or less before the next multiplication,
            // so a long run of digits cannot overflow.
            if (value > 255) return false;
            ++at;
            ++digits;
        }
        if (digits == 0) return false;
        parts[i] = static_cast<HX_UINT8>(value);
    }
    if (at != text.size()) return false;
    std::memcpy(out, parts, 4);
    return true;
}

// Collects the groups on either side of "::" separately, then sets the first list at the left end
// and the second at the right, with zeros between. out is written only on success.
bool ParseIpv6Text(std::string_view text, HX_UINT8 (&out)[16]) {
    if (text.empty() || text.size() > kSendTargetsMaxIpv6Text) return false;
    std::vector<HX_UINT16> head, tail;  // groups before and after "::"
    bool compressed = false;
    std::vector<HX_UINT16>* groups = &head;
    std::size_t at = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        groups = &tail;
        at = 2;
        // "::" alone is the all-zero address.
        if (at == text.size()) {
            std::memset(out, 0, 16);
            return true;
        }
    } else if (text[0] == ':') {
        return false;
    }
    while (at < text.size()) {
        // One piece: hex digits, or the dotted IPv4 tail.
        std::size_t end = at;
        while (end < text.size() && text[end] != ':') ++end;
        const std::string_view piece = text.substr(at, end - at);
        if (piece.find('.') != std::string_view::npos) {
            HX_UINT8 v4[4];
            if (end != text.size() || !ParseIpv4Text(piece, v4)) return false;
            groups->push_back(static_cast<HX_UINT16>((v4[0] << 8) | v4[1]));
            groups->push_back(static_cast<HX_UINT16>((v4[2] << 8) | v4[3]));
            at = end;
            break;
        }
        // At most four hex digits, so the value fits in 16 bits.
        if (piece.empty() || piece.size() > 4) return false;
        unsigned value = 0;
        for (char c : piece) {
            const int v = HexValue(c);
            if (v < 0) return false;
            value = value * 16 + static_cast<unsigned>(v);
        }
        groups->push_back(static_cast<HX_UINT16>(value));
        if (head.size() + tail.size() > 8) return false;
        at = end;
        if (at == text.size()) break;
        ++at;  // the colon
        if (at < text.size() && text[at] == ':') {
            if (compressed) return false;  // "::" only once
            compressed = true;
            groups = &tail;
            ++at;
            // An address may end in "::", leaving tail empty.
            if (at == text.size()) break;
        } else if (at == text.size()) {
            return false;  // a trailing single colon
        }
    }
    const std::size_t total = head.size() + tail.size();
    // "::" has to stand for at least one group, so at most 7 may be written out; without it
    // exactly 8 are needed. This also catches an excess from the dotted part.
    if (compressed ? total > 7 : total != 8) return false;
    HX_UINT16 all[8] = {};
    for (std::size_t i = 0; i < head.size(); ++i) all[i] = head[i];
    // For "fe80::1" head puts 0xFE80 in group 0 and tail puts 1 in group 7.
    for (std::size_t i = 0; i < tail.size(); ++i) all[8 - tail.size() + i] = tail[i];
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<HX_UINT8>(all[i] >> 8);
        out[2 * i + 1] = static_cast<HX_UINT8>(all[i]);
    }
    return true;
}

}  // namespace hxm
