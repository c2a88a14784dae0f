// The driver transport: one driver control request (the 28-byte control
// header, the 112-byte driver record, the data area) sent to the device of an
// adapter-table entry, with the driver's completion turned into a status.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

#include "ground/adapter_table.h"
#include "ground/core_alloc.h"
#include "ground/le.h"
#include "ground/status.h"
#include "ground/trace.h"
#include "hxm/hxm.h"
#include "osdep/osd.h"
#include "transport/transport.h"
#include "transport/status_translate.h"

namespace {

// Offsets in the request buffer.
constexpr std::size_t kHeaderLength = 0;
constexpr std::size_t kHeaderSignature = 4;
constexpr std::size_t kHeaderTimeout = 12;
constexpr std::size_t kHeaderControlCode = 16;
constexpr std::size_t kHeaderLengthField = 24;
// The driver record starts right behind the 28-byte header, and the offsets below are counted from
// the start of the buffer: Status is at 28 + 16 = 44.
constexpr std::size_t kRecord = HX_SRB_IO_CONTROL_SIZE;
constexpr std::size_t kRecordSignature = kRecord + 0;
constexpr std::size_t kRecordMode = kRecord + 8;
constexpr std::size_t kRecordVersion = kRecord + 10;
constexpr std::size_t kRecordSubCode = kRecord + 12;
constexpr std::size_t kRecordInstance = kRecord + 14;
constexpr std::size_t kRecordStatus = kRecord + 16;
constexpr std::size_t kRecordDetailStatus = kRecord + 20;
constexpr std::size_t kRecordParam = kRecord + 24;
constexpr std::size_t kRecordReqLen = kRecord + 28;
constexpr std::size_t kRecordRespLen = kRecord + 32;
constexpr std::size_t kRecordDriverErrorCode = kRecord + 64;
// The data area starts at 28 + 112 = 140.
constexpr std::size_t kData = HX_IOCTL_DATA_OFFSET;

// The buffer is written by offset and not through the structs, so these checks stop the build if a
// checked field moves away from its constant.
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == kHeaderControlCode);
static_assert(offsetof(SRB_IO_CONTROL, Length) == kHeaderLengthField);
static_assert(kRecord + offsetof(EXT_IOCTL, Status) == kRecordStatus);
static_assert(kRecord + offsetof(EXT_IOCTL, RespLen) == kRecordRespLen);
static_assert(kRecord + offsetof(EXT_IOCTL, DriverErrorCode) == kRecordDriverErrorCode);
static_assert(kRecord + HX_EXT_IOCTL_SIZE == kData);

// Raw status numbers as the driver reports them, before translation. They must agree with the
// cases in TranslateStatusWord.
constexpr HX_UINT32 kDriverStatusScsi = 15;
constexpr HX_UINT32 kDriverStatusCopiedTooSmall = 16;
constexpr HX_UINT32 kDriverStatusMailbox = 11;
constexpr HX_UINT32 kScsiCheckCondition = 0x02;
// Requests whose whole buffer fits this many bytes are built on the stack.
constexpr std::size_t kSmallRequest = 2048;

// Memory from CoreAlloc has to go back through CoreFree, so the default delete of unique_ptr would
// not do.
struct CoreDeleter {
    void operator()(std::uint8_t* p) const { hxm::CoreFree(p); }
};
using RequestBuffer = std::unique_ptr<std::uint8_t, CoreDeleter>;

// Clears and fills the 140 bytes ahead of the data area, so fields not set here, Status among
// them, go out as zero. The data area is left to the caller.
void FillEnvelope(std::uint8_t* buffer, HX_UINT32 commandCode, HX_UINT16 subCode, HX_UINT16 instance,
                  HX_UINT32 param, HX_UINT32 requestLength, HX_UINT32 responseCapacity, HX_UINT32 dataArea) {
    std::memset(buffer, 0, kData);
    hxm::StoreLe32(buffer, kHeaderLength, HX_SRB_IO_CONTROL_SIZE);
    hxm::StoreLe32(buffer, kHeaderSignature, HX_IOCTL_SIGNATURE);
    hxm::StoreLe32(buffer, kHeaderTimeout, HX_IOCTL_TIMEOUT_SECONDS);
    hxm::StoreLe32(buffer, kHeaderControlCode, commandCode);
    // Length covers the record and the data area but not the header itself. A 36-byte INQUIRY
    // through the SCSI record has a request of 306 and a response of 342, so the data area is 342
    // and Length is 112 + 342 = 454.
    hxm::StoreLe32(buffer, kHeaderLengthField, HX_EXT_IOCTL_SIZE + dataArea);
    hxm::StoreLe32(buffer, kRecordSignature, HX_IOCTL_SIGNATURE);
    hxm::StoreLe16(buffer, kRecordMode, HX_IOCTL_MODE);
    hxm::StoreLe16(buffer, kRecordVersion, HX_IOCTL_VERSION);
    hxm::StoreLe16(buffer, kRecordSubCode, subCode);
    hxm::StoreLe16(buffer, kRecordInstance, instance);
    hxm::StoreLe32(buffer, kRecordParam, param);
    hxm::StoreLe32(buffer, kRecordReqLen, requestLength);
    hxm::StoreLe32(buffer, kRecordRespLen, responseCapacity);
}

// Copies min(RespLen, capacity) response bytes to the caller; returns the count.
HX_UINT32 CopyResponse(const std::uint8_t* buffer, void* response, HX_UINT32 responseCapacity,
                       HX_UINT32* bytesReturned) {
    // RespLen went out as the capacity and is read again after the call. Taking the smaller value
    // keeps a larger count from the driver from overrunning the caller's buffer.
    const HX_UINT32 count = std::min(hxm::LoadLe32(buffer, kRecordRespLen), responseCapacity);
    // With a capacity of 0 the response may be null, and the count is then 0 as well.
    if (count > 0) std::memcpy(response, buffer + kData, count);
    if (bytesReturned != nullptr) *bytesReturned = count;
    return count;
}

}  // namespace

// Builds the whole request in one private buffer, sends it, and reads the driver's status out of
// the same buffer. There are two layers of failure: the OS call itself, reported as
// HX_STATUS_IOCTL_FAILED, and a status in the record, which is translated. The caller's response
// is written only after the OS call succeeded, and only for driver status 0, 15 or 16.
extern "C" HXM_API HX_UINT32 HXM_CALL SRBWithHeaderDeviceIoControliSCSI(
    HX_UINT32 handle, HX_UINT32 commandCode, HX_UINT16 subCode, void* request, HX_UINT32 requestLength,
    void* response, HX_UINT32 responseCapacity, HX_UINT32* bytesReturned, HX_UINT16 instance, HX_UINT32 param,
    HX_UINT32 checkHandle) {
    // The table index is checked whatever the flag says: the entry is read below.
    if (!hxm::IsTableIndex(handle)) return HX_STATUS_INVALID_HANDLE;
    // The flag is 0 for the scratch entry, which is used while probing and so skips this stricter
    // test.
    if (checkHandle != 0 && !hxm::IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    if ((request == nullptr && requestLength != 0) || (response == nullptr && responseCapacity != 0)) {
        return HX_STATUS_INVALID_PARAMETER;
    }

    // The header's Length and the OS lengths are 32-bit: a data area that does
    // not fit them cannot be sent.
    const HX_UINT32 dataArea = std::max(requestLength, responseCapacity);
    // Leaves room for the 140 bytes in front, so neither the sums below nor the header's Length
    // can wrap. The largest data area accepted is 4294967295 - 140 = 4294967155.
    if (dataArea > std::numeric_limits<HX_UINT32>::max() - kData) return HX_STATUS_NO_MEMORY;
    // Most requests are small (queries, mailbox commands): their buffer is on
    // the stack; the data passthru and larger ones are allocated.
    alignas(8) std::uint8_t small[kSmallRequest];
    // Owns the allocated buffer only and stays empty for small requests; buf points at whichever
    // buffer is in use.
    RequestBuffer buffer;
    std::uint8_t* buf = small;
    // A data area of up to 2048 - 140 = 1908 bytes stays on the stack.
    if (kData + dataArea > sizeof small) {
        buffer.reset(static_cast<std::uint8_t*>(hxm::CoreAlloc(kData + dataArea)));
        if (buffer == nullptr) return HX_STATUS_NO_MEMORY;
        buf = buffer.get();
    }

    FillEnvelope(buf, commandCode, subCode, instance, param, requestLength, responseCapacity, dataArea);
    // The request is copied out before anything is written to the response, so a caller may pass
    // the same memory for both, as the SCSI passthrough does.
    if (requestLength > 0) std::memcpy(buf + kData, request, requestLength);

    if (hxm::trace::On()) {
        HXTRACE(handle, HX_TRACE_DATA, "Input buffer to DeviceIoControl\n");
        hxm::HXTraceDumpRequest(handle, buf, requestLength + HX_EXT_IOCTL_SIZE);
    }

    HX_UINT32 osError = 0;
    // The input length covers only the request bytes, the output length the whole data area, and
    // both include the 140 bytes in front. CopyResponse later sets bytesReturned to the data count
    // alone for the statuses that carry data.
    if (!OSD_DeviceIoControl(hxm::globalDevice[handle].hDevice, HX_IOCTL_SCSI_MINIPORT, buf,
                             requestLength + static_cast<HX_UINT32>(kData), static_cast<HX_UINT32>(kData) + dataArea,
                             bytesReturned, &osError)) {
        HXTRACE(handle, HX_TRACE_ERROR, "DeviceIoControl() failed, Windows Error = %d\n", static_cast<int>(osError));
        // The record is not read on this path, since the OS call did not complete.
        return HX_STATUS_IOCTL_FAILED;
    }

    const HX_UINT32 status = hxm::LoadLe32(buf, kRecordStatus);
    if (status == 0) {
        if (hxm::trace::On()) {
            HXTRACE(handle, HX_TRACE_DATA, "Output buffer from DeviceIoControl\n");
            hxm::HXTraceDumpRequest(handle, buf, responseCapacity + HX_EXT_IOCTL_SIZE);
        }
        CopyResponse(buf, response, responseCapacity, bytesReturned);
        return 0;
    }

    const HX_UINT32 detailStatus = hxm::LoadLe32(buf, kRecordDetailStatus);
    HXTRACE(handle, status == kDriverStatusScsi ? HX_TRACE_INFO : HX_TRACE_ERROR,
            "SRBWithHeaderDeviceIoControliSCSI: ioctl returned error = %#x\n", status);
    // These two statuses still bring data. For a SCSI status it is the returned passthrough
    // record, whose sense bytes OSD_HXSendScsiPassThruiSCSI hands to its caller.
    if (status == kDriverStatusScsi || status == kDriverStatusCopiedTooSmall) {
        const HX_UINT32 copied = CopyResponse(buf, response, responseCapacity, bytesReturned);
        if (status == kDriverStatusScsi && detailStatus == kScsiCheckCondition) {
            HXTRACE(handle, HX_TRACE_ERROR, "Output Sense Data\n");
            hxm::HXTraceDumpBuffer(handle, HX_TRACE_ERROR, response, copied);
        }
    } else if (status == kDriverStatusMailbox) {
        HXTRACE(handle, HX_TRACE_ERROR, "Mailbox Failure\n");
        hxm::HXTraceDumpRequest(handle, buf, HX_EXT_IOCTL_SIZE);
    }
    // The command code and sub-code go along because for some requests a failure is read from
    // DriverErrorCode instead of the status.
    const HX_UINT32 result = hxm::TranslateDriverStatus(status, detailStatus, hxm::LoadLe16(buf, kRecordDriverErrorCode),
                                                        commandCode, subCode);
    // From here on buf may point at freed memory, so everything needed from the record has to be
    // loaded above.
    buffer.reset();
    // The result can be success even here: driver status 15 with a SCSI status of 0 translates to
    // HX_STATUS_SUCCESS and is not traced as an error.
    if (result != 0) HXTRACE(handle, HX_TRACE_ERROR, "ERROR-%s\n", HXGetErrorStringiSCSI(result));
    return result;
}

// Passes 1 as the last argument, so the handle has to be valid and not merely within the table.
HX_UINT32 OSD_Ioctl(HX_UINT32 handle, HX_UINT32 commandCode, HX_UINT16 subCode, void* request, HX_UINT32 requestLength,
                    void* response, HX_UINT32 responseCapacity, HX_UINT32* bytesReturned, HX_UINT16 instance,
                    HX_UINT32 param) {
    return SRBWithHeaderDeviceIoControliSCSI(handle, commandCode, subCode, request, requestLength, response,
                                             responseCapacity, bytesReturned, instance, param, 1);
}

// The request goes to whatever device the scratch entry holds at that moment, so hDevice there
// must be set before the call.
HX_UINT32 OSD_ScanIoctl(HX_UINT32 commandCode, HX_UINT16 subCode, void* request, HX_UINT32 requestLength,
                        void* response, HX_UINT32 responseCapacity, HX_UINT32* bytesReturned, HX_UINT16 instance,
                        HX_UINT32 param) {
    return SRBWithHeaderDeviceIoControliSCSI(hxm::kScratchProbeEntry, commandCode, subCode, request, requestLength,
                                             response, responseCapacity, bytesReturned, instance, param, 0);
}
