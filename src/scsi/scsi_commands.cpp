// The standard commands the library builds: INQUIRY, READ CAPACITY(10) and
// READ CAPACITY(16).
#include <algorithm>

#include "ground/le.h"
#include "scsi/scsi_record.h"

using namespace hxm;

namespace hxm {

// Each function here fills a zeroed command block on its stack, sets a length in it where the
// command carries one, and hands it with the caller's buffers to HXSendScsiPassThruiSCSI, whose
// status comes back unchanged. Pointers, lengths and the handle are checked there, not here. No
// data-out is passed, so the record always goes out with the inward direction.
HX_UINT32 vnutil_SendScsiReadCapacity16(HX_UINT32 handle, const HX_SCSI_ADDRESS* address, HX_UINT8* response,
                                        HX_UINT32 responseLength, HX_UINT8* sense, HX_UINT32 senseLength) {
    HX_UINT8 cdb[16] = {kScsiOpServiceActionIn16, kScsiSaReadCapacity16};
    // Bytes 10 to 13 hold the allocation length, high byte first: 32 is stored as 00 00 00 20.
    StoreBe32(cdb, 10, responseLength);
    return HXSendScsiPassThruiSCSI(handle, address, cdb, sizeof cdb, nullptr, 0, response, responseLength, sense,
                                   senseLength);
}

}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendScsiInquiryCmdiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                                HX_UINT8* response, HX_UINT32 responseLength,
                                                                HX_UINT8* sense, HX_UINT32 senseLength) {
    HX_UINT8 cdb[6] = {kScsiOpInquiry, 0, 0, 0, 0, 0};
    // The allocation length is a single byte here, so a plain cast of 256 would ask for 0 bytes.
    // With the cap, a 256-byte buffer asks for 36, while the passthrough still gets the full 256
    // as response length.
    cdb[4] = static_cast<HX_UINT8>(std::min(responseLength, kInquiryStandardLength));
    return HXSendScsiPassThruiSCSI(handle, address, cdb, sizeof cdb, nullptr, 0, response, responseLength, sense,
                                   senseLength);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendScsiReadCapacityCmdiSCSI(HX_UINT32 handle,
                                                                     const HX_SCSI_ADDRESS* address,
                                                                     HX_UINT8* response, HX_UINT32 responseLength,
                                                                     HX_UINT8* sense, HX_UINT32 senseLength) {
    // This command has no allocation length field, so responseLength only sizes the data area of
    // the record.
    HX_UINT8 cdb[10] = {kScsiOpReadCapacity10};
    return HXSendScsiPassThruiSCSI(handle, address, cdb, sizeof cdb, nullptr, 0, response, responseLength, sense,
                                   senseLength);
}
