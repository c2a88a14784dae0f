// Any SCSI command block to a logical unit behind the adapter, through the
// driver's passthrough request.
#include <algorithm>
#include <cstring>

#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/status.h"
#include "ground/trace.h"
#include "scsi/scsi_record.h"
#include "transport/transport.h"

namespace hxm {

// Sends a command block in one buffer that is both request and response: the record header with
// the data behind it. The exported function takes the lock and checks pointers, lengths and the
// handle, then calls this one, which relies on those checks and repeats none of them. Control then
// passes to OSD_Ioctl, and the status decides what the caller gets back: data on success, sense
// bytes on a check condition, nothing otherwise.
HX_UINT32 OSD_HXSendScsiPassThruiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address, const HX_UINT8* cdb,
                                      HX_UINT32 cdbLength, const HX_UINT8* dataOut, HX_UINT32 dataOutLength,
                                      HX_UINT8* response, HX_UINT32 responseLength, HX_UINT8* sense,
                                      HX_UINT32 senseLength) {
    // Data-out bytes go only when there are some to send.
    const bool out = dataOut != nullptr && dataOutLength != 0;
    // The length is cleared as well because it also sets the buffer size and the request length
    // below. A null dataOut with length 512 thus sends the bare 306-byte record.
    if (!out) dataOutLength = 0;
    // Room for the larger direction is enough since both share the area: 512 bytes out and 36 in
    // need 306 + 512 = 818.
    ScratchBuffer buffer(kScsiRecordHeaderSize + std::max(dataOutLength, responseLength));
    if (!buffer) return HX_STATUS_NO_MEMORY;
    auto* record = reinterpret_cast<HX_SCSI_PASSTHRU_RECORD*>(buffer.data());

    record->Bus = address->Bus;
    record->Target = address->Target;
    record->LUN = address->LUN;
    record->CDBLength = static_cast<HX_UINT8>(cdbLength & 0xFF);
    // The field holds 16 bytes, so a longer cdbLength would run into the fields behind it.
    std::memcpy(record->CDB, cdb, cdbLength);
    record->Direction = out ? kScsiDirectionOut : kScsiDirectionIn;
    if (out) std::memcpy(buffer.data() + kScsiRecordDataOffset, dataOut, dataOutLength);

    vnutil_DumpScsiPassThruRecord(record, "Before SCSI Call", false, dataOutLength);
    HX_UINT32 returned = 0;
    // Both lengths count the record header, not just the data. The returned record overwrites the
    // request in the same buffer, so the dump before the call has to come first.
    const HX_UINT32 status =
        OSD_Ioctl(handle, EXT_CC_SEND_SCSI_PASSTHRU, 0, buffer.data(),
                  static_cast<HX_UINT32>(kScsiRecordHeaderSize) + dataOutLength, buffer.data(),
                  static_cast<HX_UINT32>(kScsiRecordHeaderSize) + responseLength, &returned, 0, 0);
    vnutil_DumpScsiPassThruRecord(record, "After SCSI Call", true, responseLength);
    if (status != 0) HXTRACE(handle, HX_TRACE_ERROR, "OSD_ioctl() failed with status 0x%x\n", status);

    if (status == HX_STATUS_SUCCESS) {
        if (response != nullptr && responseLength != 0)
            std::memcpy(response, buffer.data() + kScsiRecordDataOffset, responseLength);
    } else if (status == HX_STATUS_SCSI_CHECK_CONDITION) {
        // The transport copies the response back for SCSI statuses too, which is how the sense
        // bytes reach this record. A shorter caller buffer gets only the leading bytes.
        if (sense != nullptr && senseLength != 0)
            std::memcpy(sense, record->SenseData, std::min<HX_UINT32>(senseLength, HX_SCSI_SENSE_LENGTH));
    }
    return status;
}

}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendScsiPassThruiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                              const HX_UINT8* cdb, HX_UINT32 cdbLength,
                                                              const HX_UINT8* dataOut, HX_UINT32 dataOutLength,
                                                              HX_UINT8* response, HX_UINT32 responseLength,
                                                              HX_UINT8* sense, HX_UINT32 senseLength) {
    HX_EXPORT_FRAME(f, "HXSendScsiPassThruiSCSI", handle);
    f.Enter();
    // When the lock cannot be had, its status is returned as it is, without the exit trace of the
    // refusals below.
    if (auto rc = f.Lock(); rc) return rc;
    auto refuse = [&](HX_UINT32 rc) { return f.Exit(rc, "HXSendScsiPassThru() returned 0x%x\n", rc); };
    // Both pointers are dereferenced without a test further down. The response and sense buffers
    // may be null; they are then simply not filled.
    if (!f.CheckPointer(address, "address") || !f.CheckPointer(cdb, "cdb")) return refuse(HX_STATUS_INVALID_PARAMETER);
    if (cdbLength > HX_SCSI_MAX_CDB_LENGTH) {
        f.Trace(HX_TRACE_WARNING, "HXSendScsiPassThruiSCSI: CDB length %u is above %u\n", cdbLength,
                HX_SCSI_MAX_CDB_LENGTH);
        return refuse(HX_STATUS_INVALID_PARAMETER);
    }
    // The record's size must not wrap and must fit the driver's data area.
    if (dataOutLength > HX_SCSI_MAX_DATA_LENGTH || responseLength > HX_SCSI_MAX_DATA_LENGTH) {
        f.Trace(HX_TRACE_WARNING, "HXSendScsiPassThruiSCSI: data length %u / %u is above %u\n", dataOutLength,
                responseLength, HX_SCSI_MAX_DATA_LENGTH);
        return refuse(HX_STATUS_INVALID_PARAMETER);
    }
    // The handle is checked last, so a call with both a bad length and a bad handle reports the
    // invalid parameter.
    if (!f.CheckHandle()) return refuse(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 rc = OSD_HXSendScsiPassThruiSCSI(handle, address, cdb, cdbLength, dataOut, dataOutLength,
                                                     response, responseLength, sense, senseLength);
    return f.Exit(rc, "HXSendScsiPassThru() returned 0x%x\n", rc);
}
