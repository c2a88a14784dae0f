// Translation of the driver's completion words into library statuses.
#include "ground/status.h"
#include "transport/status_translate.h"

namespace hxm {

namespace {

// Result of a SCSI status byte reported with driver status 15.
HX_UINT32 TranslateScsiStatus(HX_UINT32 scsiStatus) {
    switch (scsiStatus) {
        case 0x00: return HX_STATUS_SUCCESS;
        case 0x02: return HX_STATUS_SCSI_CHECK_CONDITION;
        case 0x04: return HX_STATUS_SCSI_CONDITION_MET;
        case 0x08: return HX_STATUS_SCSI_BUSY;
        case 0x10: return HX_STATUS_SCSI_INTERMEDIATE;
        case 0x14: return HX_STATUS_SCSI_INTERMEDIATE_COND_MET;
        case 0x18: return HX_STATUS_SCSI_RESERVATION_CONFLICT;
        case 0x22: return HX_STATUS_SCSI_COMMAND_TERMINATED;
        case 0x28: return HX_STATUS_SCSI_QUEUE_FULL;
        default: return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
}

HX_UINT32 TranslateStatusWord(HX_UINT32 status, HX_UINT32 detailStatus) {
    switch (status) {
        case 0: return HX_STATUS_SUCCESS;
        case 1: return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        case 2: return HX_STATUS_DEVICE_BUSY;
        case 3: return HX_STATUS_PENDING;
        case 4: return HX_STATUS_SUSPENDED;
        case 5: return HX_STATUS_RETRY_PENDING;
        case 6: return HX_STATUS_INVALID_PARAMETER;
        case 7: return HX_STATUS_DATA_OVERRUN;
        case 8: return HX_STATUS_DATA_UNDERRUN;
        case 9: return HX_STATUS_DEVICE_NOT_FOUND;
        case 10: return HX_STATUS_COPY_FAILED;
        case 11: return HX_STATUS_MAILBOX_FAILED;
        case 12: return HX_STATUS_INVALID_SUBCODE;
        case 13: return HX_STATUS_VERSION_MISMATCH;
        case 15: return TranslateScsiStatus(detailStatus);
        case 16: return HX_STATUS_BUFFER_TOO_SMALL;
        case 19: return HX_STATUS_DRIVER_UNKNOWN_DETAIL;
        case 21: return HX_STATUS_DEVICE_NOT_READY;
        case 22: return HX_STATUS_DEVICE_OFFLINE;
        case 23: return HX_STATUS_HBA_NOT_READY;
        case 24: return HX_STATUS_HBA_QUEUE_FULL;
        case 25: return HX_STATUS_BUFFER_TOO_SMALL;
        case 26: return HX_STATUS_ISNS_NOT_ENABLED;
        default: return HX_STATUS_DRIVER_UNKNOWN_CODE;  // 14, 17, 18, 20, 27 and above
    }
}

// The flash error numbers the driver leaves in DriverErrorCode; they are
// returned as they are and read as OS error numbers.
constexpr HX_UINT16 kFirstFlashError = 10;
constexpr HX_UINT16 kLastFlashError = 13;

}  // namespace

HX_UINT32 TranslateDriverStatus(HX_UINT32 status, HX_UINT32 detailStatus, HX_UINT16 driverErrorCode,
                                HX_UINT32 commandCode, HX_UINT16 subCode) {
    HX_UINT32 result = TranslateStatusWord(status, detailStatus);
    // Every request with sub-code 1 (not only the flash ones) and the
    // firmware copy report failures through DriverErrorCode.
    if (result != HX_STATUS_SUCCESS && (subCode == 1 || commandCode == INT_CC_COPY_FW_FLASH)) {
        result = (driverErrorCode >= kFirstFlashError && driverErrorCode <= kLastFlashError)
                     ? driverErrorCode
                     : HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    return result;
}

}  // namespace hxm
