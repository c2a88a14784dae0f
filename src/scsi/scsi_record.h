// The driver's SCSI passthrough record: the logical unit, the direction, the
// command block and the sense area, followed by the data (data-out on the way
// in, data-in on the way back). The same record is the request and the
// response of EXT_CC_SEND_SCSI_PASSTHRU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"
#include "hxm/hxm_scsi.h"

namespace hxm {

#pragma pack(push, 1)
struct HX_SCSI_PASSTHRU_RECORD {
    HX_UINT16 Bus;
    HX_UINT16 Target;
    HX_UINT16 LUN;
    HX_UINT8 Reserved06[10];
    HX_UINT8 Direction;
    HX_UINT8 CDBLength;
    HX_UINT8 CDB[HX_SCSI_MAX_CDB_LENGTH];
    HX_UINT8 Reserved22[16];
    HX_UINT8 SenseData[HX_SCSI_SENSE_LENGTH];
    // data from offset 306
};
#pragma pack(pop)

inline constexpr std::size_t kScsiRecordHeaderSize = 306;
inline constexpr std::size_t kScsiRecordDataOffset = kScsiRecordHeaderSize;
static_assert(sizeof(HX_SCSI_PASSTHRU_RECORD) == kScsiRecordHeaderSize);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, Target) == 2);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, LUN) == 4);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, Direction) == 16);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, CDBLength) == 17);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, CDB) == 18);
static_assert(offsetof(HX_SCSI_PASSTHRU_RECORD, SenseData) == 50);

inline constexpr HX_UINT8 kScsiDirectionIn = 1;   // data from the target, or none
inline constexpr HX_UINT8 kScsiDirectionOut = 2;  // data to the target

// Operation codes and lengths of the commands the library builds.
inline constexpr HX_UINT8 kScsiOpInquiry = 0x12;
inline constexpr HX_UINT8 kScsiOpReportLuns = 0xA0;
inline constexpr HX_UINT8 kScsiOpReadCapacity10 = 0x25;
inline constexpr HX_UINT8 kScsiOpServiceActionIn16 = 0x9E;
inline constexpr HX_UINT8 kScsiSaReadCapacity16 = 0x10;
inline constexpr HX_UINT32 kInquiryStandardLength = 36;

// Fixed-format sense data (response codes 0x70 and 0x71).
inline constexpr HX_UINT8 kSenseKeyIllegalRequest = 0x05;
inline bool SenseIsFixedFormat(const HX_UINT8* sense) {
    const HX_UINT8 code = sense[0] & 0x7F;
    return code == 0x70 || code == 0x71;
}
inline HX_UINT8 SenseKeyOf(const HX_UINT8* sense) { return sense[2] & 0x0F; }

// Builds and sends the record under the access mutex (the caller may hold it).
HX_UINT32 OSD_HXSendScsiPassThruiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address, const HX_UINT8* cdb,
                                      HX_UINT32 cdbLength, const HX_UINT8* dataOut, HX_UINT32 dataOutLength,
                                      HX_UINT8* response, HX_UINT32 responseLength, HX_UINT8* sense,
                                      HX_UINT32 senseLength);

// The record in the trace (level 1024, no device prefix). dataLength is the
// data-out length before the call and the response length after it.
void vnutil_DumpScsiPassThruRecord(const HX_SCSI_PASSTHRU_RECORD* record, const char* label, bool afterCall,
                                   HX_UINT32 dataLength);

// READ CAPACITY(16) with the caller's buffers.
HX_UINT32 vnutil_SendScsiReadCapacity16(HX_UINT32 handle, const HX_SCSI_ADDRESS* address, HX_UINT8* response,
                                        HX_UINT32 responseLength, HX_UINT8* sense, HX_UINT32 senseLength);

}  // namespace hxm
