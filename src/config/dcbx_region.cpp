/*
 * Translates a port's DCBX settings between the bytes of its flash region and a DCBX_CONFIG, in
 * both directions. Decoding and encoding share the same offset constants and position helpers, so
 * a field is read from the place it is written to. The model decides how far each goes: the mode
 * byte is common, HX_MODEL_6B42 has its own few bytes and stops there, the two later models share
 * flags and group bandwidths, and only HX_MODEL_6D42 continues with the CEE and IEEE fields.
 * Encoding touches only the bits it owns and collects in one flag whether anything changed.
 */
#include "config/dcbx_region.h"

#include <cstddef>
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/trace.h"

namespace hxm {

// These pin the record's layout at build time: adding, resizing or moving a field that shifts one
// of these offsets stops the build instead of silently changing the record callers see.
static_assert(sizeof(DCBX_CONFIG) == 112);
static_assert(offsetof(DCBX_CONFIG, DcbxMode) == 8);
static_assert(offsetof(DCBX_CONFIG, Bandwidth) == 20);
static_assert(offsetof(DCBX_CONFIG, DcbxFlag24) == 24);
static_assert(offsetof(DCBX_CONFIG, GroupBandwidth) == 32);
static_assert(offsetof(DCBX_CONFIG, Priority) == 40);
static_assert(offsetof(DCBX_CONFIG, DcbxFlag48) == 48);
static_assert(offsetof(DCBX_CONFIG, CeeIscsiMask) == 64);
static_assert(offsetof(DCBX_CONFIG, TcForPriority) == 72);
static_assert(offsetof(DCBX_CONFIG, TcBandwidth) == 80);
static_assert(offsetof(DCBX_CONFIG, TcTsa) == 88);
static_assert(offsetof(DCBX_CONFIG, IeeeFcoeMask) == 96);
static_assert(offsetof(DCBX_CONFIG, IeeeIscsiMask) == 108);

namespace {

// Region bytes.
constexpr std::size_t kModeByte = 32;            // bit 4 flag 0, bits 5-6 mode
constexpr std::size_t kFlags6B42 = 78;           // bits 0, 1, 2
constexpr std::size_t kBandwidth6B42 = 86;
constexpr std::size_t kFlagsLater = 338;         // bits 0-2 flags, 3 flag 48, 4-6 priority
constexpr std::size_t kGroupBandwidthLow = 344;  // 344-351, reversed per 4 bytes
constexpr std::size_t kCeeMasks = 380;           // 380-383
constexpr std::size_t kTcForPriority = 388;      // 388-391
constexpr std::size_t kTcBandwidthTsa = 392;     // 392-407
constexpr std::size_t kIeeeMasks = 408;          // 408, 409
constexpr std::size_t kIeeeFlags = 412;          // bits 0-3
constexpr std::size_t kIeeeNumTc = 512;          // 512, 513
constexpr HX_UINT32 kModeMax = 3;
constexpr HX_UINT32 kNoGroup = 8;

// The region byte of GroupBandwidth[k] and of the record's TC byte 80+i.
std::size_t GroupBandwidthByte(unsigned k) { return k < 4 ? 347 - k : 351 - (k - 4); }
// Bytes run backwards within each group of four. Index 0 is byte 392 + 3 = 395, index 3 is 392 and
// index 4 is 399. Indexes 0 to 7 cover the bandwidths in 392-399, 8 to 15 the TSA values in
// 400-407.
std::size_t TcByte(unsigned i) { return kTcBandwidthTsa + 4 * (i / 4) + 3 - (i % 4); }
// TcForPriority[p]: byte 391 holds priorities 0 and 1, 388 priorities 6 and 7;
// the even priority in the high nibble.
std::size_t TcPriorityByte(unsigned p) { return kTcForPriority + 3 - p / 2; }
// Group numbers: priorities 0/1 in byte 373, 2/3 in 372, 4/5 in 379, 6/7 in 378.
std::size_t GroupNumberByte(unsigned p) {
    // Indexed by pairs of priorities: priority 5 gives 5 / 2 = 2 and so byte 379, where Nibble
    // then picks the low half.
    static constexpr std::size_t kBytes[4] = {373, 372, 379, 378};
    return kBytes[p / 2];
}
// The even priority has the high half: from 0x53, priority 0 gets 5 and priority 1 gets 3.
unsigned Nibble(std::uint8_t byte, unsigned p) { return p % 2 == 0 ? byte >> 4 : byte & 0x0F; }

bool Bit(std::uint8_t byte, unsigned bit) { return ((byte >> bit) & 1) != 0; }

// Stores value under mask (shifted), noting a change.
void Put(std::uint8_t& byte, std::uint8_t mask, unsigned shift, unsigned value, bool& changed) {
    // Bits outside the mask survive and value bits beyond it are cut off. Byte 0x9F with mask
    // 0x60, shift 5 and value 2 becomes 0x9F | 0x40 = 0xDF.
    const auto updated = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
    // The flag is only ever set here, not cleared, so one variable can gather the result of a
    // whole run of calls.
    if (updated != byte) {
        byte = updated;
        changed = true;
    }
}
// Any nonzero value counts as 1, so a flag given as 4 still sets its single bit.
void PutFlag(std::uint8_t& byte, unsigned bit, HX_UINT32 value, bool& changed) {
    Put(byte, static_cast<std::uint8_t>(1u << bit), bit, value != 0 ? 1 : 0, changed);
}
// Keeps the low eight bits only: 0x164 is stored as 0x64.
void PutByte(std::uint8_t& byte, HX_UINT32 value, bool& changed) { Put(byte, 0xFF, 0, value & 0xFF, changed); }

bool IsLater(HX_UINT32 model) { return model == HX_MODEL_6C42 || model == HX_MODEL_6D42; }

}  // namespace

// Fields for which the model has no bytes are mostly not written, which is why the record must
// arrive cleared. A model that is none of the three gets just DcbxFlag0, the mode and its maximum.
void DecodeDcbxRegion(HX_UINT32 device, HX_UINT32 model, const std::uint8_t* r, DCBX_CONFIG* c) {
    c->DcbxFlag0 = Bit(r[kModeByte], 4);
    // Bits 5 and 6: a byte of 0x50 has bit 4 set, so DcbxFlag0 is 1, and (0x50 >> 5) & 3 gives
    // mode 2.
    c->DcbxMode = (r[kModeByte] >> 5) & 3;
    c->DcbxModeMax = kModeMax;
    if (model == HX_MODEL_6B42) {
        c->DcbxFlag1 = Bit(r[kFlags6B42], 0);
        c->DcbxFlag24 = Bit(r[kFlags6B42], 1);
        c->DcbxFlag25 = Bit(r[kFlags6B42], 2);
        c->Bandwidth = r[kBandwidth6B42];
        c->RemainingBandwidth = 100 - c->Bandwidth;
        c->DcbxFlag48 = 0;
        return;
    }
    if (!IsLater(model)) return;
    const std::uint8_t flags = r[kFlagsLater];
    c->DcbxFlag1 = Bit(flags, 0);
    c->DcbxFlag24 = Bit(flags, 1);
    c->DcbxFlag25 = Bit(flags, 2);
    c->DcbxFlag48 = Bit(flags, 3);
    // Shares its byte with the four flags: 0x35 sets flags 1 and 25, clears 24 and 48, and gives
    // priority 3.
    c->Priority = (flags >> 4) & 7;
    for (unsigned k = 0; k < 8; ++k) c->GroupBandwidth[k] = r[GroupBandwidthByte(k)];
    unsigned group[8];
    for (unsigned p = 0; p < 8; ++p) {
        group[p] = Nibble(r[GroupNumberByte(p)], p);
        HXTRACE(device, HX_TRACE_INFO, "kxGetDCBXConfig() COSPriorityGroup[%u]=%u\n", p, group[p]);
    }
    // The later models have no bandwidth byte of their own here; it follows from the group that
    // Priority belongs to. With priority 3 and 0x21 in byte 372, the low half gives group 1, so
    // Bandwidth is GroupBandwidth[1], read from byte 346.
    const unsigned g = group[c->Priority & 7];
    // A nibble can hold 8 to 15, which would index past the eight groups. Such a priority has no
    // group bandwidth, and both bandwidth fields keep the value they came with.
    if (g < kNoGroup) {
        c->Bandwidth = c->GroupBandwidth[g];
        c->RemainingBandwidth = 100 - c->Bandwidth;
    }
    if (model != HX_MODEL_6D42) return;
    c->CeeFcoeMask = r[kCeeMasks];
    c->CeePfcMask = r[kCeeMasks + 1];
    c->CeeNumTcPfc = r[kCeeMasks + 2];
    c->CeeIscsiMask = r[kCeeMasks + 3];
    // Priority 5, for example, is in byte 388 + 3 - 2 = 389, low half.
    for (unsigned p = 0; p < 8; ++p) c->TcForPriority[p] = static_cast<HX_UINT8>(Nibble(r[TcPriorityByte(p)], p));
    for (unsigned i = 0; i < 8; ++i) c->TcBandwidth[i] = r[TcByte(i)];
    for (unsigned i = 0; i < 8; ++i) c->TcTsa[i] = r[TcByte(8 + i)];
    c->IeeeFcoeMask = r[kIeeeMasks];
    c->IeeePfcMask = r[kIeeeMasks + 1];
    c->EtsConfigWilling = Bit(r[kIeeeFlags], 0);
    c->PfcConfigWilling = Bit(r[kIeeeFlags], 1);
    c->MakeRecommend = Bit(r[kIeeeFlags], 2);
    c->IeeeDcbxEnabled = Bit(r[kIeeeFlags], 3);
    c->IeeeNumTcPfc = r[kIeeeNumTc];
    c->IeeeIscsiMask = r[kIeeeNumTc + 1];
    HXTRACE(device, HX_TRACE_INFO,
            "CEE DCBx - FCoE Enabled Bit Mask=0x%.2x; PFC Enabled Bit Mask=0x%.2x; Num TC PFCs=%d; iSCSI Enabled Bit "
            "Mask=0x%.2x\n",
            c->CeeFcoeMask, c->CeePfcMask, static_cast<int>(c->CeeNumTcPfc), c->CeeIscsiMask);
    HXTRACE(device, HX_TRACE_INFO,
            "IEEE DCBx Enabled=%d; Make Recommend=%d; PFC ConfigWilling=%d; ETS Config Willing=%d\n",
            c->IeeeDcbxEnabled, c->MakeRecommend, c->PfcConfigWilling, c->EtsConfigWilling);
    HXTRACE(device, HX_TRACE_INFO,
            "IEEE DCBx - FCoE Enabled Bit Mask=0x%.2x; PFC Enabled Bit Mask=0x%.2x; Num TC PFCs=%d; iSCSI Enabled Bit "
            "Mask=0x%.2x\n",
            c->IeeeFcoeMask, c->IeeePfcMask, static_cast<int>(c->IeeeNumTcPfc), c->IeeeIscsiMask);
    for (unsigned p = 0; p < 8; ++p)
        HXTRACE(device, HX_TRACE_INFO, "IEEE Traffic Class for Priority %d=%d\n", static_cast<int>(p),
                c->TcForPriority[p]);
    for (unsigned t = 0; t < 8; ++t)
        HXTRACE(device, HX_TRACE_INFO, "IEEE Traffic Class %d: Bandwidth=%d; TSA Assignment=%d\n",
                static_cast<int>(t), c->TcBandwidth[t], c->TcTsa[t]);
}

// Writes in place, field by field, leaving all other bytes of the region as they are. For the
// later models neither Bandwidth nor the group numbers are written: decoding derives the first
// from the second and GroupBandwidth, so a new bandwidth has to be set in GroupBandwidth.
bool EncodeDcbxRegion(HX_UINT32 model, const DCBX_CONFIG& c, std::uint8_t* r) {
    bool changed = false;
    PutFlag(r[kModeByte], 4, c.DcbxFlag0, changed);
    Put(r[kModeByte], 0x60, 5, c.DcbxMode & 3, changed);
    if (model == HX_MODEL_6B42) {
        PutFlag(r[kFlags6B42], 0, c.DcbxFlag1, changed);
        PutFlag(r[kFlags6B42], 1, c.DcbxFlag24, changed);
        PutFlag(r[kFlags6B42], 2, c.DcbxFlag25, changed);
        PutByte(r[kBandwidth6B42], c.Bandwidth, changed);
        return changed;
    }
    if (!IsLater(model)) return changed;
    // Five fields are merged into this one byte, each under its own mask, and bit 7 keeps its old
    // value.
    std::uint8_t& flags = r[kFlagsLater];
    PutFlag(flags, 0, c.DcbxFlag1, changed);
    PutFlag(flags, 1, c.DcbxFlag24, changed);
    PutFlag(flags, 2, c.DcbxFlag25, changed);
    // Takes the lowest bit of the value, unlike PutFlag: a 2 stores 0 here.
    Put(flags, 0x08, 3, c.DcbxFlag48 & 1, changed);
    Put(flags, 0x70, 4, c.Priority & 7, changed);
    for (unsigned k = 0; k < 8; ++k) PutByte(r[GroupBandwidthByte(k)], c.GroupBandwidth[k], changed);
    if (model != HX_MODEL_6D42) return changed;
    PutByte(r[kCeeMasks], c.CeeFcoeMask, changed);
    PutByte(r[kCeeMasks + 1], c.CeePfcMask, changed);
    PutByte(r[kCeeMasks + 2], c.CeeNumTcPfc, changed);
    PutByte(r[kCeeMasks + 3], c.CeeIscsiMask, changed);
    // Both nibbles are stored as given, so a traffic class can go back to 0.
    for (unsigned p = 0; p < 8; ++p) {
        if (p % 2 == 0) {
            // Two priorities share the byte, so each write is limited to its own half and leaves
            // the neighbour's alone.
            Put(r[TcPriorityByte(p)], 0xF0, 4, c.TcForPriority[p] & 0x0F, changed);
        } else {
            Put(r[TcPriorityByte(p)], 0x0F, 0, c.TcForPriority[p] & 0x0F, changed);
        }
    }
    for (unsigned i = 0; i < 8; ++i) PutByte(r[TcByte(i)], c.TcBandwidth[i], changed);
    for (unsigned i = 0; i < 8; ++i) PutByte(r[TcByte(8 + i)], c.TcTsa[i], changed);
    PutByte(r[kIeeeMasks], c.IeeeFcoeMask, changed);
    PutByte(r[kIeeeMasks + 1], c.IeeePfcMask, changed);
    PutFlag(r[kIeeeFlags], 0, c.EtsConfigWilling, changed);
    PutFlag(r[kIeeeFlags], 1, c.PfcConfigWilling, changed);
    PutFlag(r[kIeeeFlags], 2, c.MakeRecommend, changed);
    PutFlag(r[kIeeeFlags], 3, c.IeeeDcbxEnabled, changed);
    PutByte(r[kIeeeNumTc], c.IeeeNumTcPfc, changed);
    PutByte(r[kIeeeNumTc + 1], c.IeeeIscsiMask, changed);
    return changed;
}

}  // namespace hxm
