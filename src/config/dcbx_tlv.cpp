/*
 * Decodes the DCBX state words and TLV bytes of a firmware reply into the records handed to
 * callers. The feature header parser is the common step: callers use its type to decide whether
 * the data must first be turned round with the 32-bit swap, and the block parser runs it on each
 * of the three single-feature areas. The block parser works from those areas inside the block
 * itself, so they must be filled, in the right byte order, before it is called. Nothing is kept
 * between calls.
 */
#include "config/dcbx_tlv.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {

// The offsets are relied on as well as pinned: AppTLV at 280, PfcTLV at 408 and PgTLV at 536 leave
// 128 bytes for each area, and three blocks of 1008 bytes put CombinedRawData at 3024.
static_assert(sizeof(DCBX_STATUS) == 80);
static_assert(offsetof(DCBX_STATUS, State1Bits24) == 8);
static_assert(offsetof(DCBX_STATUS, State2Bits24) == 16);
static_assert(offsetof(DCBX_STATUS, State1Bits16) == 24);
static_assert(offsetof(DCBX_STATUS, PeerTLVValid) == 44);
static_assert(offsetof(DCBX_STATUS, State1Bit4) == 64);
static_assert(sizeof(DCBX_TLV_PARMS) == 680);
static_assert(offsetof(DCBX_TLV_PARMS, State2Low) == 7);
static_assert(offsetof(DCBX_TLV_PARMS, ReportedBytes) == 12);
static_assert(offsetof(DCBX_TLV_PARMS, State1Low) == 16);
static_assert(offsetof(DCBX_TLV_PARMS, TLVData) == 24);
static_assert(offsetof(DCBX_TLV_PARMS, AppTLV) == 280);
static_assert(offsetof(DCBX_TLV_PARMS, PfcTLV) == 408);
static_assert(offsetof(DCBX_TLV_PARMS, PgTLV) == 536);
static_assert(offsetof(DCBX_TLV_PARMS, SizeTLVData) == 664);
static_assert(offsetof(DCBX_TLV_PARMS, SizePgTLV) == 676);
static_assert(sizeof(DCBX_TLV_BLOCK) == 1008);
static_assert(offsetof(DCBX_TLV_BLOCK, Groups) == 64);
static_assert(offsetof(DCBX_TLV_BLOCK, AppEntries) == 128);
static_assert(offsetof(DCBX_TLV_BLOCK, PfcNumTc) == 256);
static_assert(offsetof(DCBX_TLV_BLOCK, PfcType) == 264);
static_assert(offsetof(DCBX_TLV_BLOCK, AppLength) == 284);
static_assert(offsetof(DCBX_TLV_BLOCK, Valid) == 288);
static_assert(offsetof(DCBX_TLV_BLOCK, AppCount) == 296);
static_assert(offsetof(DCBX_TLV_BLOCK, TLVParmsAndData) == 304);
static_assert(sizeof(DCBX_TLV_DATA) == 4048);
static_assert(offsetof(DCBX_TLV_DATA, Peer) == 1008);
static_assert(offsetof(DCBX_TLV_DATA, Selector0) == 2016);
static_assert(offsetof(DCBX_TLV_DATA, CombinedRawData) == 3024);

namespace {

HX_UINT8 BitOf(HX_UINT32 word, unsigned bit) { return static_cast<HX_UINT8>((word >> bit) & 1); }

}  // namespace

// Reads bytes 0 to 5 without a size, so the caller must provide at least six. Zeroed input is fine
// and yields type 0 and length 0.
DcbxFeatureHeader ParseDcbxFeatureHeader(HX_UINT32 device, const std::uint8_t* b) {
    DcbxFeatureHeader h;
    // Seven bits of type and nine of length share the first two bytes, high part first: 0x05 0x10
    // gives type 2 and length 256 + 16 = 272.
    h.type = b[0] >> 1;
    h.length = (static_cast<HX_UINT32>(b[0] & 1) << 8) | b[1];
    h.opVersion = b[2];
    h.maxVersion = b[3];
    // The top three bits of byte 4: 0xC0 means enabled and willing without error.
    h.enabled = (b[4] & 0x80) != 0;
    h.willing = (b[4] & 0x40) != 0;
    h.error = (b[4] & 0x20) != 0;
    h.subtype = b[5];
    HXTRACE(device, HX_TRACE_DATA, "TLV Feature Header: ");
    HXTRACE(device, HX_TRACE_DATA, "Type= %3d,       Length=%3d: ", static_cast<int>(h.type),
            static_cast<int>(h.length));
    HXTRACE(device, HX_TRACE_DATA, "OpVer= %3d,      MaxVer=%3d: ", static_cast<int>(h.opVersion),
            static_cast<int>(h.maxVersion));
    HXTRACE(device, HX_TRACE_DATA, "IsEnabled= %3d,  IsWilling=%3d: ", h.enabled ? 1 : 0, h.willing ? 1 : 0);
    HXTRACE(device, HX_TRACE_DATA, "SubType= %3d\n", static_cast<int>(h.subtype));
    return h;
}

// Reverses the bytes of each whole 32-bit word in place, 01 02 03 04 becoming 04 03 02 01; a
// second call restores them. One to three bytes left over at the end stay as they are.
HX_UINT32 vnutil_TLVBuffer32bitSwap(HX_UINT32 size, void* buffer) {
    if (buffer == nullptr) return HX_STATUS_INVALID_PARAMETER;
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (HX_UINT32 i = 0; i + 4 <= size; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
    return 0;
}

HX_UINT32 DcbxAppEntryCount(HX_UINT32 length) {
    // Lengths are unsigned: without this a length shorter than the header would wrap and come out
    // as the maximum count instead of 0.
    if (length < kDcbxFeatureHeader) return 0;
    return std::min<HX_UINT32>((length - kDcbxFeatureHeader) / kDcbxAppEntrySize, HX_DCBX_MAX_APP_ENTRIES);
}

// Array element i takes bit 24 + i or 16 + i, lowest bit first. For s1 = 0x01000200,
// State1Bits24[0] and PeerTLVValid are 1 and the other fields taken from s1 are 0.
void DecodeDcbxStatus(HX_UINT32 s1, HX_UINT32 s2, DCBX_STATUS* st) {
    for (unsigned i = 0; i < 8; ++i) {
        st->State1Bits24[i] = BitOf(s1, 24 + i);
        st->State2Bits24[i] = BitOf(s2, 24 + i);
        st->State1Bits16[i] = BitOf(s1, 16 + i);
    }
    st->State1Bit12 = BitOf(s1, 12);
    st->State1Bit11 = BitOf(s1, 11);
    st->State1Bit10 = BitOf(s1, 10);
    st->PeerTLVValid = BitOf(s1, 9);
    st->State1Bit8 = BitOf(s1, 8);
    st->State1Bit7 = BitOf(s1, 7);
    st->State1Bit6 = BitOf(s1, 6);
    st->State1Bit5 = BitOf(s1, 5);
    st->State1Bit4 = BitOf(s1, 4);
}

// Fills the block from the status words and from the single-TLV areas already stored in it. s4 is
// only recorded; it does not limit what is read.
void ParseDcbxBlock(HX_UINT32 device, HX_UINT32 s1, HX_UINT32 s2, HX_UINT32 s4, DCBX_TLV_BLOCK* b) {
    DCBX_TLV_PARMS& p = b->TLVParmsAndData;
    // Highest bit first and without bit 19, so State1High[4] is bit 18. State1Low below also runs
    // downwards, from bit 7 to bit 1.
    static constexpr unsigned kHighBits[7] = {23, 22, 21, 20, 18, 17, 16};
    for (unsigned i = 0; i < 7; ++i) p.State1High[i] = BitOf(s1, kHighBits[i]);
    p.State2Low = static_cast<HX_UINT8>(s2 & 3);
    p.State1Bits8 = (s1 >> 8) & 0xFF;
    p.ReportedBytes = s4;
    for (unsigned i = 0; i < 7; ++i) p.State1Low[i] = BitOf(s1, 7 - i);

    // The single-TLV areas are 128 bytes, cleared before they were filled:
    // every fixed offset below lies inside them whatever the TLVs said.
    const DcbxFeatureHeader pfc = ParseDcbxFeatureHeader(device, p.PfcTLV);
    const DcbxFeatureHeader pg = ParseDcbxFeatureHeader(device, p.PgTLV);
    const DcbxFeatureHeader app = ParseDcbxFeatureHeader(device, p.AppTLV);
    b->PfcType = pfc.type;
    b->PfcLength = pfc.length;
    b->PgType = pg.type;
    b->PgLength = pg.length;
    b->AppType = app.type;
    b->AppLength = app.length;
    b->PfcNumTc = p.PfcTLV[7];
    b->PgNumTc = p.PgTLV[18];

    // Four bytes hold eight group numbers, and the little-endian load puts the low half of byte 6
    // first: 0x21 there means group 1 for priority 0 and group 2 for priority 1.
    const HX_UINT32 groupWord = LoadLe32(p.PgTLV, 6);
    for (unsigned i = 0; i < 8; ++i) {
        b->Priorities[i][0] = static_cast<HX_UINT8>(i);
        b->Priorities[i][1] = static_cast<HX_UINT8>((groupWord >> (4 * i)) & 0xF);
        // This mask is read from the top, priority 0 being bit 7: a byte of 0x10 marks priority 3.
        b->Priorities[i][2] = BitOf(p.PfcTLV[6], 7 - i);
    }
    for (unsigned j = 0; j < 8; ++j) {
        b->Groups[j][0] = static_cast<HX_UINT8>(j);
        b->Groups[j][1] = p.PgTLV[10 + j];
        // Must be cleared before the next loop, which only adds bits to it.
        b->Groups[j][2] = 0;
        b->Groups[j][3] = 0;
    }
    for (unsigned i = 0; i < 8; ++i) {
        // Builds the reverse view, a mask of the priorities in each group: priorities 3 and 4 in
        // group 1 give 0x08 | 0x10 = 0x18. Group numbers from 8 to 15 have no row and are left
        // out.
        const unsigned g = b->Priorities[i][1];
        if (g < 8) b->Groups[g][2] = static_cast<HX_UINT8>(b->Groups[g][2] | (1u << i));
    }

    // The length comes from the TLV and can be as large as 511, so the count is capped at the
    // entries the table can hold.
    const HX_UINT32 count = DcbxAppEntryCount(app.length);
    b->AppCount = static_cast<HX_UINT8>(count);
    for (HX_UINT32 k = 0; k < count; ++k) {
        const std::uint8_t* e = p.AppTLV + kDcbxTlvHeader + kDcbxFeatureHeader + kDcbxAppEntrySize * k;
        HX_UINT8* out = b->AppEntries[k];
        out[0] = static_cast<HX_UINT8>(k);
        out[1] = e[5];
        // The TLV has its 16-bit values high byte first, the output row low byte first: 0x89 0x06
        // is stored as 0x06 0x89.
        StoreLe16(out, 2, LoadBe16(e, 3));
        StoreLe16(out, 4, LoadBe16(e, 0));
        out[6] = e[2] & 3;
        HXTRACE(device, HX_TRACE_DATA, "\nTLV App Feature Data: \n");
        // The selector decides how the protocol number is traced: hexadecimal for selector 0,
        // decimal for the others.
        if (out[6] != 0) {
            HXTRACE(device, HX_TRACE_DATA, "AppProtocolID=      %4d ", LoadBe16(e, 0));
        } else {
            HXTRACE(device, HX_TRACE_DATA, "AppProtocolID=      0x%4.4x ", LoadBe16(e, 0));
        }
        HXTRACE(device, HX_TRACE_DATA, "OUI_ID=             0x%8.8x ", LoadBe16(e, 3));
        HXTRACE(device, HX_TRACE_DATA, "SelectorField=      %3d ", out[6]);
        HXTRACE(device, HX_TRACE_DATA, "UserPriority8021Q=  %3d\n", out[1]);
    }
}

}  // namespace hxm
