// REPORT LUNS, and the LUN scan by INQUIRY that stands in for it when the
// target refuses the command.
#include <algorithm>
#include <array>
#include <cstring>

#include "ground/le.h"
#include "ground/status.h"
#include "ground/trace.h"
#include "scsi/scsi_lun_scan.h"
#include "scsi/scsi_record.h"

namespace hxm {
namespace {

// Asks the target for its LUN list and, when that fails in a way a scan can make up for, builds a
// list of the same layout by probing LUN after LUN. Success, a refusal before sending and a check
// condition with a sense key other than ILLEGAL REQUEST return at once. Other failures reach the
// scan, which sends INQUIRY through the exported function and falls back to the original status
// when it finds nothing.
constexpr HX_UINT32 kScanInquiryLength = 256;
constexpr HX_UINT32 kLunEntrySize = 8;
constexpr HX_UINT32 kLunListHeader = 8;

// Statuses that say the command never reached the target because of the
// call itself: no scan can do better.
bool RefusedBeforeSending(HX_UINT32 status) {
    return status == HX_STATUS_INVALID_PARAMETER || status == HX_STATUS_INVALID_HANDLE ||
           status == HX_STATUS_MUTEX_UNAVAILABLE || status == HX_STATUS_NO_MEMORY;
}

}  // namespace

HX_UINT8 SenseKeyOfAnyFormat(const HX_UINT8* sense) {
    // The top bit is not part of the response code: 0xF0 is read as 0x70.
    const HX_UINT8 code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return sense[1] & 0x0F;  // descriptor format
    return SenseKeyOf(sense);
}

bool InquiryShowsLun(const HX_UINT8* inquiry) {
    // The top three bits of byte 0 are the peripheral qualifier, where 0 means a connected unit.
    // 0x05 passes and 0x7F (qualifier 3) does not. 0x20, qualifier 1 with device type 0, counts
    // only when byte 1 is not zero.
    return (inquiry[0] >> 5) == 0 || (inquiry[0] == 0x20 && inquiry[1] != 0);
}

HX_UINT32 ScanLunsByInquiry(HX_UINT32 handle, const HX_SCSI_ADDRESS& address, HX_UINT8* response,
                            HX_UINT32 responseLength, HX_UINT32 reportStatus) {
    HX_UINT32 written = 0;
    bool truncated = false;
    bool found = false;
    std::array<HX_UINT8, kScanInquiryLength> inquiry;
    for (HX_UINT16 lun = 0; lun < kScanLunCount; ++lun) {
        HX_SCSI_ADDRESS probe{address.Bus, address.Target, lun};
        inquiry.fill(0);
        // No sense buffer is given: a probe that fails just counts as an absent LUN.
        const HX_UINT32 rc = HXSendScsiInquiryCmdiSCSI(handle, &probe, inquiry.data(), kScanInquiryLength, nullptr, 0);
        // These failures concern the call and not the LUN, so further probes are pointless. LUNs
        // already listed are still reported.
        if (rc == HX_STATUS_MUTEX_UNAVAILABLE || rc == HX_STATUS_INVALID_HANDLE) break;
        if (rc != 0 || !InquiryShowsLun(inquiry.data())) continue;
        found = true;
        // The end of the entry about to be written, header included. With two entries written it
        // is 8 + 3 * 8 = 32, so a 31-byte response has no room for the third.
        const std::uint64_t end = kLunListHeader + static_cast<std::uint64_t>(written + 1) * kLunEntrySize;
        if (response == nullptr || end > responseLength) {
            truncated = true;
            continue;
        }
        HX_UINT8* entry = response + kLunListHeader + written * kLunEntrySize;
        std::memset(entry, 0, kLunEntrySize);
        // The LUN goes into the second byte of its eight-byte entry. One byte is enough because
        // the scan stops at 149.
        entry[1] = static_cast<HX_UINT8>(lun);
        ++written;
    }
    if (!found) return reportStatus;
    // The list length counts the entries written, without the header and without LUNs that did not
    // fit: three entries give 24.
    if (response != nullptr && responseLength >= 4) StoreBe32(response, 0, written * kLunEntrySize);
    return truncated ? HX_STATUS_BUFFER_TOO_SMALL : HX_STATUS_DATA_BUILT_BY_API;
}

}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendScsiReportLunsCmdiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                                   HX_UINT8* response, HX_UINT32 responseLength,
                                                                   HX_UINT8* sense, HX_UINT32 senseLength) {
    HX_UINT8 cdb[12] = {kScsiOpReportLuns};
    // Bytes 6 to 9 hold the allocation length, high byte first.
    StoreBe32(cdb, 6, responseLength);
    // The sense key is read from a buffer of our own: the caller's may be
    // missing or shorter than the sense data.
    std::array<HX_UINT8, HX_SCSI_SENSE_LENGTH> ownSense{};
    HX_UINT32 rc = HXSendScsiPassThruiSCSI(handle, address, cdb, sizeof cdb, nullptr, 0, response, responseLength,
                                           ownSense.data(), HX_SCSI_SENSE_LENGTH);
    if (rc == 0) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: HXSendScsiReportLunsCmdiSCSI, scsi passthru successful, rc = %#x\n", rc);
        return 0;
    }
    HXTRACE(handle, HX_TRACE_INFO,
            "Exit: HXSendScsiReportLunsCmdiSCSI, scsi passthru failed, rc = %#x, if not check condition, then manual "
            "scan\n",
            rc);
    // The address is tested here because the scan below dereferences it, whatever status came
    // back.
    if (RefusedBeforeSending(rc) || address == nullptr) return rc;
    if (rc == HX_STATUS_SCSI_CHECK_CONDITION) {
        // The caller's length limits both the copy and the trace: a senseLength of 18 copies and
        // dumps 18 bytes, while the sense key is still read from the full buffer.
        const HX_UINT32 shown = std::min<HX_UINT32>(senseLength, HX_SCSI_SENSE_LENGTH);
        if (sense != nullptr && shown != 0) std::memcpy(sense, ownSense.data(), shown);
        HXTRACE(handle, HX_TRACE_INFO, "*****HXSendScsiReportLunsCmdiSCSI check cond\n");
        HXTraceHexDump(handle, HX_TRACE_DATA, ownSense.data(), shown);
        // ILLEGAL REQUEST is the answer of a target that does not take the command, which the scan
        // can replace. Other keys report a condition the caller has to see.
        if (SenseKeyOfAnyFormat(ownSense.data()) != kSenseKeyIllegalRequest) {
            HXTRACE(handle, HX_TRACE_INFO, "Exit: HXSendScsiReportLunsCmdiSCSI, check condition bad, rc = %#x\n", rc);
            return rc;
        }
    }
    // The failed status goes in as reportStatus, so it survives a scan that finds no LUN.
    rc = ScanLunsByInquiry(handle, *address, response, responseLength, rc);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: HXSendScsiReportLunsCmdiSCSI, rc = %#x\n", rc);
    return rc;
}
