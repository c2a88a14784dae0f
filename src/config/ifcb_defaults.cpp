// The firmware's option-word block and defaults record in their API forms.
#include <array>
#include <cstring>

#include "config/ifcb_records.h"
#include "ground/le.h"

namespace hxm {
namespace {

// FW_PARAM_SET offset, PARAM_SET offset, width.
struct ParamMember {
    std::uint8_t fw;
    std::uint8_t api;
    std::uint8_t width;
};
// The API offsets drift away from the firmware ones and some are odd, so members are moved as
// bytes and not through typed pointers. API bytes between the rows, such as 0x04 to 0x08, belong
// to no row and stay untouched in both directions.
constexpr std::array<ParamMember, 17> kParamMembers = {{
    {0x00, 0x00, 2},
    {0x02, 0x02, 2},
    {0x06, 0x09, 1},
    {0x07, 0x0A, 1},
    {0x08, 0x0B, 2},
    {0x0A, 0x0D, 2},
    {0x0C, 0x11, 2},
    {0x0E, 0x15, 2},
    {0x10, 0x17, 2},
    {0x12, 0x19, 2},
    {0x14, 0x1B, 2},
    {0x16, 0x1D, 2},
    {0x18, 0x1F, 2},
    {0x1A, 0x21, 2},
    {0x1C, 0x25, 2},
    {0x1E, 0x27, 2},
    {0x20, 0x29, 32},
}};

// Evaluated at compile time, so a row reaching past either record stops the build. The uint8_t
// members are promoted to int before the addition, so the sums cannot wrap at 256.
constexpr bool MembersFit() {
    for (const ParamMember& m : kParamMembers) {
        if (m.fw + m.width > kFwParamSetSize || m.api + m.width > sizeof(PARAM_SET)) return false;
    }
    return true;
}
static_assert(MembersFit());

// IFCB_DEFAULTS places.
constexpr std::size_t kDefVersion = 0x01;
constexpr std::size_t kDefIfcb002 = 0x02;
constexpr std::size_t kDefIfcb00A = 0x04;
constexpr std::size_t kDefText = 0xDC;
constexpr std::size_t kDefTextSize = 32;
constexpr std::size_t kDefAddressSize = 0x14;  // 16 address bytes + u16 type + 2
struct DefaultsAddress {
    std::size_t from;  // address bytes; the type word follows at +16
    std::size_t to;    // ISCSIIPADDR in ISCSI_INIT_FW
};
// The sources lie 0x14 apart, and the last one ends at 0x44 + 0x14 = 0x58, ahead of the text at
// 0xDC.
constexpr std::array<DefaultsAddress, 4> kDefAddresses = {{
    {0x08, offsetof(ISCSI_INIT_FW, IPAddress)},
    {0x1C, offsetof(ISCSI_INIT_FW, SubnetMask)},
    {0x30, offsetof(ISCSI_INIT_FW, Ifcb070)},
    {0x44, offsetof(ISCSI_INIT_FW, DefaultsAddress4)},
}};
static_assert(kDefAddresses[3].from + kDefAddressSize <= kDefText);
static_assert(kDefaultsParamSet + kFwParamSetSize <= kIfcbDefaultsSize);

constexpr std::size_t kInitFwNameAt = offsetof(ISCSI_INIT_FW, iSCSIName);

// strncpy: at most n bytes, stopping after a zero, the rest of n zeroed.
void CopyBoundedString(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    // A source with no zero in its first n bytes fills the destination completely and gets no
    // terminator.
    std::size_t i = 0;
    for (; i < n && from[i] != 0; ++i) to[i] = from[i];
    for (; i < n; ++i) to[i] = 0;
}

}  // namespace

void ParamSetFromFw(const std::uint8_t* fw, PARAM_SET* api) {
    auto* out = reinterpret_cast<std::uint8_t*>(api);
    for (const ParamMember& m : kParamMembers) std::memcpy(out + m.api, fw + m.fw, m.width);
}

// Uses the same table as ParamSetFromFw with the sides swapped, so a new row takes effect in both
// directions.
void ParamSetToFw(const PARAM_SET* api, std::uint8_t* fw) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(api);
    for (const ParamMember& m : kParamMembers) std::memcpy(fw + m.fw, in + m.api, m.width);
}

void DefaultsToInitFw(const std::uint8_t* defaults, ISCSI_INIT_FW* fw) {
    auto* out = reinterpret_cast<std::uint8_t*>(fw);
    out[offsetof(ISCSI_INIT_FW, Version)] = defaults[kDefVersion];
    StoreLe16(out, offsetof(ISCSI_INIT_FW, Ifcb002), LoadLe16(defaults, kDefIfcb002));
    StoreLe16(out, offsetof(ISCSI_INIT_FW, Ifcb00A), LoadLe16(defaults, kDefIfcb00A));
    for (const DefaultsAddress& a : kDefAddresses) {
        // Each address's own type word decides how many of its bytes count.
        const std::uint16_t type = LoadLe16(defaults, a.from + 16);
        // The type is stored unchanged. With type 0 only 4 address bytes are copied, and the other
        // 12 in the output keep their earlier content.
        StoreLe16(out, a.to + offsetof(ISCSIIPADDR, Type), type);
        std::memcpy(out + a.to, defaults + a.from, type != 0 ? 16 : 4);
    }
    CopyBoundedString(out + offsetof(ISCSI_INIT_FW, Ifcb090), defaults + kDefText, kDefTextSize);
    CopyBoundedString(out + kInitFwNameAt, defaults + kDefaultsName, kIfcbNameSize);
    // Closes a name that uses all kIfcbNameSize bytes, which the bounded copy leaves without a
    // zero.
    out[kInitFwNameAt + kIfcbNameSize] = 0;
    ParamSetFromFw(defaults + kDefaultsParamSet, &fw->ParamSet);
    // Fixed values the defaults record does not hold.
    StoreLe16(out, offsetof(ISCSI_INIT_FW, Ifcb008), 1500);
    out[offsetof(ISCSI_INIT_FW, Ifcb006)] = 8;
    out[offsetof(ISCSI_INIT_FW, Ifcb0C9)] = 0;
    // Must come after ParamSetFromFw, so that nothing copied from the defaults can replace the 10.
    StoreLe16(out, offsetof(ISCSI_INIT_FW, ParamSet) + offsetof(PARAM_SET, Param27), 10);  // Ifcb03C
}

}  // namespace hxm
