// The driver's view of a control request buffer: where the fields of the
// 28-byte control header and the 112-byte driver record lie, and the checks a
// driver makes before it hands a request to the adapter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/driver/device.h"

namespace hxsim {

inline constexpr std::uint32_t kIoctlScsiMiniport = 0x4D008;
inline constexpr std::uint32_t kSignature = 0x56524E4C;
inline constexpr std::uint16_t kMode = 1;
inline constexpr std::uint16_t kVersion = 6;

// Offsets from the start of the buffer.
namespace off {
inline constexpr std::size_t kHeaderLength = 0;
inline constexpr std::size_t kHeaderSignature = 4;
inline constexpr std::size_t kTimeout = 12;
inline constexpr std::size_t kControlCode = 16;
inline constexpr std::size_t kReturnCode = 20;
inline constexpr std::size_t kLength = 24;
inline constexpr std::size_t kRecord = 28;
inline constexpr std::size_t kRecordSignature = kRecord + 0;
inline constexpr std::size_t kMode = kRecord + 8;
inline constexpr std::size_t kVersion = kRecord + 10;
inline constexpr std::size_t kSubCode = kRecord + 12;
inline constexpr std::size_t kInstance = kRecord + 14;
inline constexpr std::size_t kStatus = kRecord + 16;
inline constexpr std::size_t kDetailStatus = kRecord + 20;
inline constexpr std::size_t kParam = kRecord + 24;
inline constexpr std::size_t kReqLen = kRecord + 28;
inline constexpr std::size_t kRespLen = kRecord + 32;
inline constexpr std::size_t kDriverErrorCode = kRecord + 64;
inline constexpr std::size_t kData = 140;
}  // namespace off

inline constexpr std::uint32_t kHeaderSize = 28;
inline constexpr std::uint32_t kRecordSize = 112;

// Outcome of the envelope checks.
struct EnvelopeCheck {
    // Nonzero: the OS call itself fails with this error number (the buffer
    // cannot be a request for this driver at all).
    std::uint32_t osError = 0;
    // Nonzero: the driver answers the request with this Status, without
    // passing it to the adapter.
    std::uint32_t status = 0;
    std::uint32_t dataArea = 0;  // Length - 112
};

// Checks the buffer (inLength bytes of input in a buffer of
// max(inLength, outLength) bytes) and fills the request fields it could read.
// request.port is left as it is.
EnvelopeCheck CheckEnvelope(std::uint32_t ioctlCode, const std::uint8_t* buffer, std::uint32_t inLength,
                            std::uint32_t outLength, Request& request);

}  // namespace hxsim
