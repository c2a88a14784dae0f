// The VPD of an adapter as the flash image library rewrites it after an
// update: version keywords rewritten in place (the region's layout never
// changes), the RV checksum kept valid, the keyword that carries an embedded
// package version, and the library's own VPD parser for version reports.
//
// Every routine reads and writes only inside [buffer, buffer + length).
#pragma once

#include "hxm/hxm.h"
#include "vnfu/component_versions.h"

namespace hxm {

// Rewrites the data of a read-only keyword whose length equals dataLength,
// then the RV checksum: 0; 15 (no start or end tag, buffer too small, section
// outside the buffer); 16 (keyword absent or of another length); 13 (no RV).
HX_UINT32 UpdateVpdField(HX_UINT8* buffer, HX_UINT32 length, const char* keyword, const char* data,
                         HX_UINT32 dataLength);

// The first vendor keyword (V plus a letter of "VABCDEFGHIJKLMNOPQRSTUWXYZ")
// whose data begins with "FFV": keyword[0..1] and a terminating zero; 0 or 15.
HX_UINT32 vnfuFindEmbeddedFFVTag(const HX_UINT8* buffer, HX_UINT32 length, char keyword[3]);

// Reads VPD region `region` (0x81, 0x14 or 0x16) of regionSize bytes through
// device row `rowIndex`, rewrites V1, V3, V4, V5 and the package version (RM,
// else V9 on the Kestrel and Osprey families, else the embedded FFV keyword)
// from the versions, and writes the region. The original contents are kept
// until the new contents read back equal; a failed write or a read-back that
// differs puts the original back. 0; 36 (a region code that is no VPD, or a
// read-back that differs); 4; 14 (blank); 13, 15 or 16 (no field to carry
// the package version); the read or write failure; 37 (read-back failed).
// saveBuffer (regionSize bytes), when given, receives the new contents.
HX_UINT32 UpdateHarrierVpdRegion(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                 const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 region, HX_UINT32 regionSize,
                                 HX_UINT8* saveBuffer);
// Region 0x81.
HX_UINT32 UpdateAndRestoreHarrierVPD(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                     const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 regionSize);
// The FC VPD region 0x14 or 0x16.
HX_UINT32 UpdateAndRestoreKestrelVPD(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                     const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 regionSize,
                                     HX_UINT32 region);

// The English description of a keyword (the table the VPD exports use).
const char* vnfuGetVpdTagDescription(const char* keyword);

// Parses VPD bytes into the entry table (identifier as "00", then the
// read-only keywords, at most 30 entries; an "RM" entry made from an embedded
// FFV field when the VPD has neither RM nor V9): 0, or 13 without a start
// or end tag (record cleared).
HX_UINT32 vnfuGetVPDInfoFromBuf(const HX_UINT8* buffer, HX_UINT32 length, HX_VPD_INFO_V2* info);

}  // namespace hxm
