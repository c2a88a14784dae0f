// READ CAPACITY(10), then READ CAPACITY(16) for logical units beyond 32-bit
// block addresses, with the size in mebibytes.
#include <array>
#include <cstring>
#include <limits>

#include "ground/le.h"
#include "ground/status.h"
#include "ground/trace.h"
#include "scsi/scsi_capacity.h"
#include "scsi/scsi_record.h"

namespace hxm {
namespace {

// Asks a logical unit for its size with the 10-byte command and repeats the question with the
// 16-byte one only when the first reply holds the all-ones address. Either way the last block
// address and block length are stored as reported, and the size in mebibytes is capped at
// kCapacityMbTooLarge. The two conversion functions do no I/O and keep no state. The result is
// cleared before the first command, so a failed command leaves it zero.
constexpr HX_UINT32 kRc10Length = 8;
constexpr HX_UINT32 kRc16Length = 32;
constexpr HX_UINT32 kSenseBufferLength = 320;
constexpr std::uint32_t kRc10Escape = 0xFFFFFFFF;
constexpr std::uint64_t kSmallBlockCount = 1ull << 24;

// The replies are big-endian, so the word at the lower address is the high half.
std::uint64_t LoadBe64(const HX_UINT8* p) {
    return (static_cast<std::uint64_t>(LoadBe32(p, 0)) << 32) | LoadBe32(p, 4);
}

}  // namespace

// The address is widened before 1 is added, or 0xFFFFFFFF would wrap to 0. Example: last address
// 2097151 with 512-byte blocks is 2097152 * 512 = 2^30 bytes, which gives 1024.
std::uint32_t CapacityMbFrom10(std::uint32_t lastLba, std::uint32_t blockLength) {
    // (2^32) * (2^32 - 1) still fits 64 bits.
    const std::uint64_t mb = ((static_cast<std::uint64_t>(lastLba) + 1) * blockLength) >> 20;
    return mb >= kCapacityMbTooLarge ? kCapacityMbTooLarge : static_cast<std::uint32_t>(mb);
}

std::uint64_t CapacityMbCountFrom16(std::uint64_t lastLba, std::uint32_t blockLength) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Adding 1 to this address would wrap to 0 blocks, so the count saturates instead.
    if (lastLba == kMax) return kMax;  // 2^64 blocks
    const std::uint64_t blocks = lastLba + 1;
    // Fewer than 2^24 blocks times a 32-bit length stays below 2^56, so multiplying before the
    // shift cannot overflow and keeps full precision.
    if (blocks < kSmallBlockCount) return (blocks * blockLength) >> 20;
    // The shift by 20 is split into 12 before and 8 after the multiplication to leave headroom.
    // Example: 2^33 blocks of 512 bytes give 2^21 units, then 2^30, then 4194304 MiB. Blocks
    // beyond a multiple of 4096 are not counted.
    const std::uint64_t units = blocks >> 12;
    // The zero test guards the division; a zero length falls through and gives 0.
    if (blockLength != 0 && units > kMax / blockLength) return kMax;
    return (units * blockLength) >> 8;
}

}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendReadMBCapacity(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                           HX_READ_CAPACITY_MB* result) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: HXSendReadMBCapacity\n");
    auto done = [&](HX_UINT32 rc) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: HXSendReadMBCapacity, rc = %#x\n", rc);
        return rc;
    };
    if (result == nullptr) {
        HXTRACE(handle, HX_TRACE_WARNING, "HXSendReadMBCapacity: Null parameter result\n");
        return done(HX_STATUS_INVALID_PARAMETER);
    }
    std::memset(result, 0, sizeof *result);

    std::array<HX_UINT8, kRc10Length> rc10{};
    std::array<HX_UINT8, kSenseBufferLength> sense{};
    HX_UINT32 rc = HXSendScsiReadCapacityCmdiSCSI(handle, address, rc10.data(), kRc10Length, sense.data(),
                                                  kSenseBufferLength);
    // One retry for failures that may pass, such as a unit attention, which a target reports once;
    // a bad parameter or handle would only fail again.
    if (rc != 0 && rc != HX_STATUS_INVALID_PARAMETER && rc != HX_STATUS_INVALID_HANDLE)
        rc = HXSendScsiReadCapacityCmdiSCSI(handle, address, rc10.data(), kRc10Length, sense.data(),
                                            kSenseBufferLength);
    if (rc != 0) {
        if (rc == HX_STATUS_SCSI_CHECK_CONDITION) {
            if (SenseIsFixedFormat(sense.data())) {
                HXTRACE(handle, HX_TRACE_ERROR, "HXSendReadMBCapacity: ReadCapacity Failed, Sense Code %x\n",
                        SenseKeyOf(sense.data()));
            } else {
                HXTRACE(handle, HX_TRACE_ERROR, "HXSendReadMBCapacity: ReadCapacity Failed, unknown reason\n");
            }
        } else {
            HXTRACE(handle, HX_TRACE_ERROR, "HXSendReadMBCapacity: ReadCapacity Failed, rc = %#x\n", rc);
        }
        return done(rc);
    }

    const std::uint32_t lastLba10 = LoadBe32(rc10.data(), 0);
    if (lastLba10 != kRc10Escape) {
        result->LastLBA = lastLba10;
        result->BlockLength = LoadBe32(rc10.data(), 4);
        result->CapacityMB = CapacityMbFrom10(lastLba10, LoadBe32(rc10.data(), 4));
        return done(0);
    }

    HXTRACE(handle, HX_TRACE_INFO, "HXSendReadMBCapacity: ReadCap failed, do ReadCap16\n");
    std::array<HX_UINT8, kRc16Length> rc16{};
    // Keeps sense bytes left by the first command from being taken for those of the second.
    sense.fill(0);
    rc = vnutil_SendScsiReadCapacity16(handle, address, rc16.data(), kRc16Length, sense.data(), kSenseBufferLength);
    if (rc != 0) {
        if (rc == HX_STATUS_SCSI_CHECK_CONDITION) {
            if (SenseIsFixedFormat(sense.data())) {
                HXTRACE(handle, HX_TRACE_ERROR,
                        "Exit: HXSendReadMBCapacity,ReadCapacity16 failed Sense Code 0x%x, asc=0x%x, ascq=0x%x\n",
                        SenseKeyOf(sense.data()), sense[12], sense[13]);
            } else {
                HXTRACE(handle, HX_TRACE_ERROR,
                        "Exit: HXSendReadMBCapacity,ReadCapacity16 failed Unknown reason 0x%x, asc=0x%x, ascq=0x%x\n",
                        SenseKeyOf(sense.data()), sense[12], sense[13]);
            }
        }
        return done(rc);
    }

    HXTRACE(handle, HX_TRACE_INFO, "HXSendReadMBCapacity: ReadCap16 failed, recalculate\n");
    const std::uint64_t lastLba = LoadBe64(rc16.data());
    const std::uint32_t blockLength = LoadBe32(rc16.data(), 8);
    result->LastLBA = lastLba;
    result->BlockLength = blockLength;
    const std::uint64_t count = CapacityMbCountFrom16(lastLba, blockLength);
    // Compared in 64 bits before narrowing, so a saturated count is caught too. The call still
    // returns 0, with the address and block length as reported.
    if (count >= kCapacityMbTooLarge) {
        result->CapacityMB = kCapacityMbTooLarge;
        HXTRACE(handle, HX_TRACE_ERROR, "LUN Size Exceeds Mbytes 32 bit field: %llu\n",
                static_cast<unsigned long long>(count));
    } else {
        result->CapacityMB = static_cast<std::uint32_t>(count);
    }
    return done(0);
}
