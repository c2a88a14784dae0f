// The DCBX settings of a port as its DCBX flash region holds them, and the
// translation between the region's bytes and DCBX_CONFIG for each model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

// The region must hold at least this many bytes to be read or written.
inline constexpr std::size_t kDcbxRegionMinSize = 1024;

// The port's DCBX region from the flash layout cache: slot 13, 31, 32 or 33
// for ports 0 to 3. HX_STATUS_MODEL_NOT_SUPPORTED before the second series,
// HX_STATUS_INVALID_PARAMETER for another port number, the lookup's status,
// or HX_STATUS_FU_REGION_NOT_FOUND when the layout has no such region.
HX_UINT32 vnutil_GetDCBXPortRegion(HX_UINT32 handle, HX_UINT8* regionCode, HX_UINT32* size, HX_UINT32* start);

// Fills record (already cleared) from a region of at least
// kDcbxRegionMinSize bytes for the model; traces through device.
void DecodeDcbxRegion(HX_UINT32 device, HX_UINT32 model, const std::uint8_t* region, DCBX_CONFIG* record);
// Puts the record's fields into the region; true when a byte changed.
bool EncodeDcbxRegion(HX_UINT32 model, const DCBX_CONFIG& record, std::uint8_t* region);

// The internal read and write of the port's settings (caller holds the mutex).
HX_UINT32 vnutil_GetDCBXFlashConfig(HX_UINT32 handle, DCBX_CONFIG* record);
HX_UINT32 vnutil_SetDCBXFlashConfig(HX_UINT32 handle, const DCBX_CONFIG* record);

}  // namespace hxm
