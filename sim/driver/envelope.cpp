/*
 * Decides whether a raw buffer is a request the device may see, and fills the Request from it. The
 * checks run from the outside in and stop at the first failure: control code, sizes and control
 * header give an OS error, the driver record a Status.
 */
#include "sim/driver/envelope.h"

#include <algorithm>
#include <cerrno>

#include "ground/le.h"

namespace hxsim {

using hxm::LoadLe16;
using hxm::LoadLe32;

EnvelopeCheck CheckEnvelope(std::uint32_t ioctlCode, const std::uint8_t* buffer, std::uint32_t inLength,
                            std::uint32_t outLength, Request& request) {
    EnvelopeCheck check;
    if (ioctlCode != kIoctlScsiMiniport) {
        check.osError = ENOTTY;
        return check;
    }
    // The header and the record must be there to be read and written back.
    if (inLength < off::kData || outLength < off::kData) {
        check.osError = EINVAL;
        return check;
    }
    // Read before the remaining checks, so the journal can show these fields for a refused record
    // too.
    request.command = LoadLe32(buffer, off::kControlCode);
    request.subCode = LoadLe16(buffer, off::kSubCode);
    request.instance = LoadLe16(buffer, off::kInstance);
    request.param = LoadLe32(buffer, off::kParam);
    request.responseCapacity = LoadLe32(buffer, off::kRespLen);

    // What the port driver checks before the request reaches the miniport.
    const std::uint32_t length = LoadLe32(buffer, off::kLength);
    const std::uint64_t bufferSize = std::max(inLength, outLength);
    // Added in 64 bits because a length of 0xFFFFFFF0 plus 28 would wrap to 12 in 32 bits and
    // pass.
    if (LoadLe32(buffer, off::kHeaderLength) != kHeaderSize || LoadLe32(buffer, off::kHeaderSignature) != kSignature ||
        LoadLe32(buffer, off::kHeaderSignature + 4) != 0 || length < kRecordSize ||
        std::uint64_t{kHeaderSize} + length > bufferSize) {
        check.osError = EINVAL;
        return check;
    }
    // Cannot wrap, as length is at least 112 here. A length of 176 leaves 64.
    check.dataArea = length - kRecordSize;

    // What the miniport checks in its own record.
    if (LoadLe32(buffer, off::kRecordSignature) != kSignature || LoadLe32(buffer, off::kRecordSignature + 4) != 0 ||
        LoadLe16(buffer, off::kMode) != kMode) {
        check.status = drv::kInvalidParameter;
        return check;
    }
    if (LoadLe16(buffer, off::kVersion) != kVersion) {
        check.status = drv::kVersionMismatch;
        return check;
    }
    const std::uint32_t reqLen = LoadLe32(buffer, off::kReqLen);
    const std::uint32_t respLen = request.responseCapacity;
    if (reqLen > check.dataArea || std::uint64_t{off::kData} + reqLen > inLength || respLen > check.dataArea ||
        std::uint64_t{off::kData} + respLen > outLength) {
        check.status = drv::kInvalidParameter;
        return check;
    }
    // A view into the caller's buffer, not a copy, set only once reqLen is known to fit.
    request.data = std::span<const std::uint8_t>(buffer + off::kData, reqLen);
    return check;
}

}  // namespace hxsim
