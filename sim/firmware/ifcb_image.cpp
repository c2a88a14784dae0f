/*
 * Builds the factory configuration block and the defaults record as byte images of an adapter's
 * configuration. Both take their option words, port name and link-local address from the same
 * helpers, so they agree although their layouts differ. The factory block is laid down in layers:
 * the pass-through pattern, the common fields, the IPv6 part for models that have one, and last
 * the address states, which are computed from the addresses already in place. Multi-byte numbers
 * are little-endian except the port numbers, which are big-endian.
 */
#include "sim/firmware/ifcb_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ground/le.h"
#include "sim/firmware/models.h"

namespace hxsim::fw {
namespace {

constexpr std::uint16_t kIscsiPort = 3260;
constexpr std::uint16_t kMtu = 1500;

// Writes no terminator: a shorter text ends at the zeros already in the buffer, and a text of full
// width has none. The buffer must reach at + width.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

std::string PortName(const AdapterConfig& c) {
    std::string serial = c.board.serialNumber;
    // The lambda takes unsigned char because tolower is undefined for negative values. A serial
    // AB12 on port 1 makes the name end in ".ab12.1"; the model is used as it stands.
    std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return "iqn.2001-04.com.varnel:" + c.model + "." + serial + "." + std::to_string(c.boardPort);
}

// fe80::/64 with the interface identifier made from the MAC address.
std::array<std::uint8_t, 16> LinkLocal(const AdapterConfig& c) {
    // The modified EUI-64 form: FF FE goes between the two MAC halves and bit 0x02 of the first
    // byte is flipped. MAC 00:11:22:33:44:55 gives fe80::211:22ff:fe33:4455.
    const auto mac = c.Mac();
    return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE,
            mac[3], mac[4], mac[5]};
}

bool AllZero(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::all_of(b.begin() + at, b.begin() + at + n, [](std::uint8_t v) { return v == 0; });
}

// Option words both records start from.
struct OptionWords {
    // Each word is named after its offset in the factory block; the defaults record stores the
    // same words at other offsets.
    std::uint8_t version;
    std::uint16_t w002, w00A, w030, w032, w034, w036, w03C, w03E, w040, w042, w044, w046, w048, w04A;
};
OptionWords Options(const AdapterConfig& c) {
    // Filled by position, so the values must keep the order of the members above.
    return {static_cast<std::uint8_t>(IsGen2OrLater(c.generation()) ? 2 : 1),
            0x0001, 0x0004, 0x4A00, 0x0110, 0x0040, 0x1000, 10, 0x2000,
            0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106};
}

}  // namespace

const std::vector<ByteRange>& PassThroughRanges() {
    // None of these ranges covers an offset that BuildFactoryIfcb sets itself. A field added there
    // must be cut out of this list, or its bytes no longer hold the pattern.
    static const std::vector<ByteRange> kRanges = {
        {0x00C, 0x010}, {0x012, 0x030}, {0x03B, 0x03C}, {0x04C, 0x050}, {0x057, 0x060}, {0x064, 0x070}, {0x074, 0x090},
        {0x0B0, 0x0C8}, {0x0CA, 0x0D4}, {0x1E0, 0x200}, {0x274, 0x300},
    };
    return kRanges;
}

std::uint32_t SimModelCode(const AdapterConfig& config) {
    // The model table decides first; only a model it does not list falls back on its generation.
    // The result 0 is below every model limit.
    if (const ModelInfo* info = FindModel(config.model); info != nullptr) return info->modelCode;
    return IsGen2OrLater(config.generation()) ? 0x6B42 : 0;
}

// Higher than the limit for ACB requests, so a model such as 0x6122 serves the ACB but has no IPv6
// part.
bool CarriesIpv6(const AdapterConfig& config) { return SimModelCode(config) >= 0x6132; }

std::vector<std::uint8_t> BuildFactoryIfcb(const AdapterConfig& c) {
    std::vector<std::uint8_t> b(kIfcbBlockSize, 0);
    // Offset 0x00C, for example, gets 12 * 37 + 11 = 455, cut to the byte 0xC7.
    for (const ByteRange& r : PassThroughRanges())
        for (std::size_t i = r.from; i < r.to; ++i) b[i] = PassThroughByte(i);
    const OptionWords o = Options(c);
    b[0x000] = o.version;
    hxm::StoreLe16(b.data(), 0x002, o.w002);
    hxm::StoreLe16(b.data(), 0x004, 0x0000);
    b[0x006] = 8;
    hxm::StoreLe16(b.data(), 0x008, kMtu);
    hxm::StoreLe16(b.data(), 0x00A, o.w00A);
    hxm::StoreLe16(b.data(), 0x010, 0x0020);
    const std::uint16_t words[] = {o.w030, o.w032, o.w034, o.w036};
    for (std::size_t i = 0; i < 4; ++i) hxm::StoreLe16(b.data(), 0x030 + 2 * i, words[i]);
    b[0x038] = 0x40;
    b[0x039] = 0x01;
    b[0x03A] = 0x02;
    const std::uint16_t more[] = {o.w03C, o.w03E, o.w040, o.w042, o.w044, o.w046, o.w048, o.w04A};
    for (std::size_t i = 0; i < 8; ++i) hxm::StoreLe16(b.data(), 0x03C + 2 * i, more[i]);
    std::memcpy(b.data() + ifcb::kIPAddress, c.ipAddress.data(), 4);
    // Network byte order: 3260 is 0x0CBC, so 0x0C is stored at 0x054 and 0xBC at 0x055.
    hxm::StoreBe16(b.data(), 0x054, kIscsiPort);
    const std::uint8_t mask[] = {255, 255, 255, 0};
    std::memcpy(b.data() + 0x060, mask, 4);
    const std::uint8_t gateway[] = {c.ipAddress[0], c.ipAddress[1], c.ipAddress[2], 1};
    std::memcpy(b.data() + 0x070, gateway, 4);
    PutText(b, 0x090, "hxsim port " + std::to_string(c.boardPort), 32);
    b[0x0C8] = 0x01;
    // Limited to 223 bytes so that 0x1DF stays zero and ends the name before the pattern resumes
    // at 0x1E0.
    PutText(b, ifcb::kName, PortName(c), 223);
    hxm::StoreLe32(b.data(), ifcb::kSignature, kIfcbSignature);

    if (CarriesIpv6(c)) {
        std::memcpy(b.data() + 0x0E0, c.ipAddress.data(), 4);
        hxm::StoreLe16(b.data(), 0x204, 0x0001);
        hxm::StoreLe16(b.data(), 0x208, 0x0003);
        hxm::StoreLe16(b.data(), 0x20A, 0x0010);
        b[0x20C] = 0x02;
        b[0x20D] = 1, b[0x20E] = 2, b[0x20F] = 3;
        const auto ll = LinkLocal(c);
        std::memcpy(b.data() + ifcb::kLinkLocal, ll.data(), ll.size());
        hxm::StoreBe16(b.data(), 0x220, kIscsiPort);
        b[0x225] = 0x40;
        b[0x226] = 0x01;
        hxm::StoreLe32(b.data(), 0x228, 64);
        hxm::StoreLe32(b.data(), 0x22C, 0x00010000);
        const std::uint8_t routable[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, c.ipAddress[2], 0, 0, 0, 0, 0, 0, 0,
                                           static_cast<std::uint8_t>(c.ipAddress[3])};
        std::memcpy(b.data() + ifcb::kRoutable0, routable, 16);
        hxm::StoreLe32(b.data(), 0x250, 30000);
        hxm::StoreLe32(b.data(), 0x254, 1000);
        hxm::StoreLe32(b.data(), 0x258, 3);
        b[0x25C] = 0x01;
        b[0x25D] = 0x40;
        const std::uint8_t router[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(b.data() + 0x260, router, 16);
        hxm::StoreLe32(b.data(), 0x270, 0x00000007);
    }
    // Has to follow all address writes. The second routable address, still zero, comes out as
    // unconfigured.
    UpdateAddressStates(b, CarriesIpv6(c));
    return b;
}

std::vector<std::uint8_t> BuildIfcbDefaults(const AdapterConfig& c) {
    std::vector<std::uint8_t> d(kIfcbDefaultsRecordSize, 0);
    const OptionWords o = Options(c);
    d[0x01] = o.version;
    hxm::StoreLe16(d.data(), 0x02, o.w002);
    hxm::StoreLe16(d.data(), 0x04, o.w00A);
    // IPv4 address, mask, gateway; the fourth address is the IPv6 link-local one.
    std::memcpy(d.data() + 0x08, c.ipAddress.data(), 4);
    const std::uint8_t mask[] = {255, 255, 255, 0};
    // The address slots lie 20 bytes apart (0x08, 0x1C, 0x30, 0x44).
    std::memcpy(d.data() + 0x1C, mask, 4);
    const std::uint8_t gateway[] = {c.ipAddress[0], c.ipAddress[1], c.ipAddress[2], 1};
    std::memcpy(d.data() + 0x30, gateway, 4);
    const auto ll = LinkLocal(c);
    std::memcpy(d.data() + 0x44, ll.data(), ll.size());
    // The type word follows the 16 address bytes of the fourth slot; 1 marks IPv6, and the IPv4
    // slots keep 0.
    hxm::StoreLe16(d.data(), 0x54, 1);
    PutText(d, 0xDC, "hxsim port " + std::to_string(c.boardPort), 32);
    PutText(d, 0xFC, PortName(c), 224);
    // Option-word block (firmware form) at 0x1FC.
    std::uint8_t* p = d.data() + 0x1FC;
    hxm::StoreLe16(p, 0x00, 0x0200);
    hxm::StoreLe16(p, 0x02, 0x0000);
    p[0x06] = 0x11;
    p[0x07] = 0x22;
    hxm::StoreLe16(p, 0x08, o.w030);
    hxm::StoreLe16(p, 0x0A, o.w032);
    hxm::StoreLe16(p, 0x0C, o.w034);
    hxm::StoreLe16(p, 0x0E, o.w036);
    // w03C has no place in this record, so the run starts at w03E and fills 0x10 to 0x1B of the
    // option block.
    const std::uint16_t six[] = {o.w03E, o.w040, o.w042, o.w044, o.w046, o.w048};
    for (std::size_t i = 0; i < 6; ++i) hxm::StoreLe16(p, 0x10 + 2 * i, six[i]);
    hxm::StoreLe16(p, 0x1C, o.w04A);
    hxm::StoreLe16(p, 0x1E, 0x0014);
    PutText(d, 0x1FC + 0x20, "default-option-text", 32);
    return d;
}

// Changes the block in place; with ipv6 set it must reach at least 0x250 bytes.
void UpdateAddressStates(std::vector<std::uint8_t>& b, bool ipv6) {
    // One non-zero byte makes an address valid; its form is not examined.
    auto state = [&](std::size_t at, std::size_t n) { return AllZero(b, at, n) ? kAddressUnconfigured : kAddressValid; };
    b[ifcb::kIPv4State] = state(ifcb::kIPAddress, 4);
    // Without an IPv6 part the other three state bytes keep what they hold.
    if (!ipv6) return;
    b[ifcb::kLinkLocalState] = state(ifcb::kLinkLocal, 16);
    b[ifcb::kRoutable0State] = state(ifcb::kRoutable0, 16);
    b[ifcb::kRoutable1State] = state(ifcb::kRoutable1, 16);
}

}  // namespace hxsim::fw
