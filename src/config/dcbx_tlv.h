// DCBX feature TLVs as the third-series firmware reports them, and their
// decoding into DCBX_TLV_BLOCK. Pure functions on bytes (tracing aside).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

// Feature types.
inline constexpr HX_UINT32 kDcbxTypePriorityGroup = 2;
inline constexpr HX_UINT32 kDcbxTypePfc = 3;
inline constexpr HX_UINT32 kDcbxTypeApp = 4;
// The 2-byte TLV header and the 4-byte feature header before the feature data.
inline constexpr std::size_t kDcbxTlvHeader = 2;
inline constexpr std::size_t kDcbxFeatureHeader = 4;
inline constexpr std::size_t kDcbxAppEntrySize = 6;

struct DcbxFeatureHeader {
    HX_UINT32 type = 0;
    HX_UINT32 length = 0;  // bytes after the 2-byte TLV header
    HX_UINT32 opVersion = 0;
    HX_UINT32 maxVersion = 0;
    bool enabled = false;
    bool willing = false;
    bool error = false;
    HX_UINT32 subtype = 0;
};

// The header of the 6 bytes at b (traced through device).
DcbxFeatureHeader ParseDcbxFeatureHeader(HX_UINT32 device, const std::uint8_t* b);

// Reverses the bytes of every whole 32-bit word of buffer; a trailing part
// shorter than 4 bytes stays as it is. HX_STATUS_INVALID_PARAMETER for null.
HX_UINT32 vnutil_TLVBuffer32bitSwap(HX_UINT32 size, void* buffer);

// Number of application entries in an application TLV of this length: the
// length counts the feature header and 6 bytes per entry; at most 8.
HX_UINT32 DcbxAppEntryCount(HX_UINT32 length);

// Fills the block's tables from its TLVParmsAndData (whose single-TLV areas
// hold the view's priority-group, PFC and application TLVs) and the state
// words of the view's full request.
void ParseDcbxBlock(HX_UINT32 device, HX_UINT32 sts1, HX_UINT32 sts2, HX_UINT32 sts4, DCBX_TLV_BLOCK* block);

// DCBX_STATUS from the two state words of the state request.
void DecodeDcbxStatus(HX_UINT32 sts1, HX_UINT32 sts2, DCBX_STATUS* status);

}  // namespace hxm
