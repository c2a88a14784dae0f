// FW_DDB <-> DDB_ENTRY, driven by one table of the fields both records carry.
#include "config/ddb_translate.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ground/adapter_table.h"
#include "ground/le.h"

namespace hxm {
namespace {

using R = DdbRule;

// clang-format off
constexpr DdbField kFields[] = {
    {0x000, 0x000, 0,     2,   R::Copy},      // Options
    {0x002, 0x04E, 0,     2,   R::Copy},
    {0x004, 0x002, 0,     2,   R::Copy},
    {0x006, 0x055, 0,     1,   R::Copy},
    {0x007, 0x056, 0,     1,   R::Copy},
    {0x008, 0x057, 0,     2,   R::Copy},      // CHAP enable / bidirectional bits
    {0x00A, 0x059, 0x05B, 2,   R::Variant},
    {0x00C, 0x05D, 0x05F, 2,   R::Variant},
    {0x00E, 0x061, 0,     2,   R::Copy},
    {0x014, 0x1F2, 0,     2,   R::Copy},
    {0x016, 0x063, 0,     2,   R::Copy},
    {0x018, 0x065, 0,     2,   R::Copy},
    {0x01A, 0x067, 0,     2,   R::Copy},
    {0x01C, 0x069, 0,     2,   R::Copy},
    {0x01E, 0x06B, 0,     2,   R::Copy},
    {0x020, 0x006, 0,     6,   R::Reversed},
    {0x026, 0x004, 0,     2,   R::Copy},
    {0x028, 0x06D, 0x06F, 2,   R::Variant},   // TargetPort
    {0x02A, 0x071, 0,     2,   R::Copy},
    {0x02C, 0x073, 0,     2,   R::Copy},
    {0x02E, 0x1E6, 0,     2,   R::Widen},
    {0x030, 0x09E, 0,     16,  R::Address},
    {0x040, 0x1B2, 0,     32,  R::Full},
    {0x060, 0x075, 0,     32,  R::Full},
    {0x080, 0x1F6, 0,     2,   R::Copy},
    {0x084, 0x1F8, 0,     2,   R::Copy},
    {0x086, 0x095, 0x097, 1,   R::Variant},
    {0x087, 0x09A, 0,     3,   R::Copy},
    {0x0C0, 0x0B2, 0,     224, R::Name},
    {0x1A0, 0x1FA, 0,     16,  R::V6Address},
    {0x1C0, 0x1EE, 0,     2,   R::Copy},      // FlashDDBIndex
    {0x1C2, 0x1F0, 0,     2,   R::Copy},      // CHAPIndex, never changed on the way
    {0x1C4, 0x1F4, 0,     2,   R::Copy},
    {0x1C6, 0x050, 0x052, 1,   R::Variant},
    {0x1C7, 0x051, 0x053, 1,   R::Variant},
};
// clang-format on

constexpr std::size_t kAddrTypeOffset = 16;  // ISCSIIPADDR type word
constexpr std::size_t kIpv4AddrBytes = 4;
// The byte right behind the API name field: 0x0B2 + 224 = 0x192.
constexpr std::size_t kApiNameTerminator = 0x192;

// Names the rules that the skip flag leaves out. V6Address is not among them, so the address at
// firmware offset 0x1A0 moves even when skip is set.
bool IsFull(R rule) { return rule == R::Full || rule == R::Reversed || rule == R::Address || rule == R::Name; }

// Only Variant rows fill in apiV6. The other rows hold 0 there, which is the offset of Options, so
// the rule has to be tested before the IPv6 place is used. For firmware offset 0x028 the result is
// 0x06D for IPv4 and 0x06F for IPv6.
std::size_t ApiOffset(const DdbField& f, bool v6) { return f.rule == R::Variant && v6 ? f.apiV6 : f.api; }

// The two ranges must not overlap. Reversing twice restores the order, so the same helper serves
// both directions.
void Reverse(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

void FirmwareToApi(const DdbField& f, std::uint8_t* api, const std::uint8_t* fw, bool v6) {
    std::uint8_t* dst = api + ApiOffset(f, v6);
    const std::uint8_t* src = fw + f.fw;
    switch (f.rule) {
        case R::Copy:
        case R::Variant:
        case R::Full:
            std::memcpy(dst, src, f.width);
            break;
        case R::Reversed:
            Reverse(src, dst, f.width);
            break;
        case R::Widen:
            // Writes four bytes although the row's width is 2: a firmware value of 0x1234 is
            // stored as 34 12 00 00.
            StoreLe32(dst, 0, LoadLe16(src));
            break;
        case R::Address:
            // All 16 bytes move; for an IPv4 entry only the first 4 are the address.
            std::memcpy(dst, src, f.width);
            // The type word sits outside the 16 address bytes and is derived from the layout
            // chosen for the whole entry.
            StoreLe16(dst, kAddrTypeOffset, v6 ? 1 : 0);
            break;
        case R::Name:
            std::memcpy(dst, src, f.width);
            api[kApiNameTerminator] = 0;
            break;
        case R::V6Address:
            std::memcpy(dst, src, f.width);
            StoreLe16(dst, kAddrTypeOffset, 1);
            break;
    }
}

// The API type words are not written to the firmware entry; for the target address, the DDB_IPV6
// bit in Options carries the family instead.
void ApiToFirmware(const DdbField& f, const std::uint8_t* api, std::uint8_t* fw, bool v6) {
    const std::uint8_t* src = api + ApiOffset(f, v6);
    std::uint8_t* dst = fw + f.fw;
    switch (f.rule) {
        case R::Copy:
        case R::Variant:
        case R::Full:
        // Exactly 224 bytes go out. The API terminator lies just behind them, so a name that fills
        // the field reaches the firmware without a closing zero.
        case R::Name:
        case R::V6Address:
            std::memcpy(dst, src, f.width);
            break;
        case R::Reversed:
            Reverse(src, dst, f.width);
            break;
        case R::Widen:
            break;  // reported by the firmware, never written
        case R::Address:
            std::memcpy(dst, src, f.width);
            // For IPv4 the last 12 of the 16 bytes are cleared, because FirmwareToApi copies all
            // 16 and the API record may hold leftovers there.
            if (!v6) std::memset(dst + kIpv4AddrBytes, 0, f.width - kIpv4AddrBytes);
            break;
    }
}

// Source and destination share one offset, chosen by the source's layout. For a Variant field only
// that family's place is copied, and the other place in dst keeps its old value.
void ApiToApi(const DdbField& f, const std::uint8_t* src, std::uint8_t* dst, bool v6) {
    const std::size_t off = ApiOffset(f, v6);
    switch (f.rule) {
        case R::Copy:
        case R::Variant:
        case R::Full:
        // Both records already hold API byte order, so a plain copy is right and reversing here
        // would corrupt the field.
        case R::Reversed:
            std::memcpy(dst + off, src + off, f.width);
            break;
        case R::Widen:
            // The API side is the widened u32, so the row's width of 2 would copy only half of it.
            std::memcpy(dst + off, src + off, 4);
            break;
        case R::Address:
            // 16 + 2 = 18 bytes: the type is taken from the source record, not derived from v6 as
            // in FirmwareToApi.
            std::memcpy(dst + off, src + off, f.width + 2);  // address and type
            break;
        case R::Name:
            std::memcpy(dst + off, src + off, f.width);
            dst[kApiNameTerminator] = 0;
            break;
        case R::V6Address:
            std::memcpy(dst + off, src + off, f.width);
            StoreLe16(dst + off, kAddrTypeOffset, 1);
            break;
    }
}

}  // namespace

std::span<const DdbField> DdbFieldTable() { return kFields; }

// Both conditions are needed: an entry with DDB_IPV6 set on a model that is not capable still uses
// the IPv4 places.
bool UsesIpv6Places(bool ipv6Capable, HX_UINT16 options) { return ipv6Capable && (options & DDB_IPV6) != 0; }

void DdbFirmwareToApi(bool ipv6Capable, const std::uint8_t* fw, DDB_ENTRY* api, bool skip) {
    // The layout comes from the incoming firmware options, since the API record may still hold
    // those of another entry.
    const bool v6 = UsesIpv6Places(ipv6Capable, LoadLe16(fw, kFwOptions));
    for (const DdbField& f : kFields) {
        if (!(skip && IsFull(f.rule))) FirmwareToApi(f, Bytes(api), fw, v6);
    }
}

// Firmware bytes that no row covers, such as 0x010 to 0x013, keep what the buffer held before the
// call.
void DdbApiToFirmware(bool ipv6Capable, const DDB_ENTRY* api, std::uint8_t* fw, bool skip) {
    const bool v6 = UsesIpv6Places(ipv6Capable, api->Options);
    for (const DdbField& f : kFields) {
        if (!(skip && IsFull(f.rule))) ApiToFirmware(f, Bytes(api), fw, v6);
    }
}

void CopyCarriedDdbFields(bool ipv6Capable, const DDB_ENTRY* src, DDB_ENTRY* dst, bool skip) {
    const bool v6 = UsesIpv6Places(ipv6Capable, src->Options);
    for (const DdbField& f : kFields) {
        if (!(skip && IsFull(f.rule))) ApiToApi(f, Bytes(src), Bytes(dst), v6);
    }
}

// Five exact values are tested, not a range; every other index counts as naming a flash copy.
bool IsNoFlashIndex(HX_UINT16 index) {
    return index == DDB_FLASH_INDEX_NONE_FFFF || index == DDB_FLASH_INDEX_NONE_FFFE ||
           index == DDB_FLASH_INDEX_NONE_FFEE || index == DDB_FLASH_INDEX_NONE_FFFD ||
           index == DDB_FLASH_INDEX_NONE_DDDB;
}

bool IsIpv6CapableModel(HX_UINT32 model) { return model == HX_MODEL_6132 || vnutil_IsGen2OrLater(model); }

HX_UINT32 DdbFailureStatus(HX_UINT8 flags) {
    static constexpr HX_UINT32 kStatus[8] = {
        0,
        HX_STATUS_DDB_LOGOUT_FAILED,          // 1
        HX_STATUS_DDB_SAVE_RAM_FAILED,        // 2
        HX_STATUS_UNUSED_82,                  // 3
        HX_STATUS_DDB_SAVE_FLASH_FAILED,      // 4
        HX_STATUS_GET_PASSTHRU_FAILED,        // 5
        HX_STATUS_DDB_SAVE_RAM_FLASH_FAILED,  // 6
        HX_STATUS_UNUSED_81,                  // 7
    };
    // The failure bits form the index: 0x02 | 0x04 = 6 selects the combined RAM and flash status.
    // The mask keeps the index inside the eight entries, and bits above 0x04 are ignored.
    return kStatus[flags & 7];
}

}  // namespace hxm
