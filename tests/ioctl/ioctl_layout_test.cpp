// Byte layout of the driver control request: every named field lands at its
// offset with its width, little-endian, and touches no other byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"

namespace {

// Sets one request field at a time, lays header and record into a single byte buffer, and checks
// where the value landed. Each table row pairs an expected offset and width with a setter that
// writes through the real struct member, so the expectation stays independent of the compiler's
// layout. Serialise joins the two structs for both the field test and the signature test, and the
// last test pins the sizes on which that joining depends.
struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    std::function<void(SRB_IO_CONTROL&, EXT_IOCTL&, std::uint32_t)> set;
};

// Offsets within the one request buffer: header at 0, record at 28.
const std::vector<FieldCase>& Fields() {
    // Record rows are written as 28 plus the offset inside the record, so Mode, at 8 in the
    // record, is expected at byte 36. The signatures are byte arrays rather than integers and have
    // their own test.
    static const std::vector<FieldCase> fields = {
        {"HeaderLength", 0, 4, [](SRB_IO_CONTROL& h, EXT_IOCTL&, std::uint32_t v) { h.HeaderLength = v; }},
        {"Timeout", 12, 4, [](SRB_IO_CONTROL& h, EXT_IOCTL&, std::uint32_t v) { h.Timeout = v; }},
        {"ControlCode", 16, 4, [](SRB_IO_CONTROL& h, EXT_IOCTL&, std::uint32_t v) { h.ControlCode = v; }},
        {"ReturnCode", 20, 4, [](SRB_IO_CONTROL& h, EXT_IOCTL&, std::uint32_t v) { h.ReturnCode = v; }},
        {"Length", 24, 4, [](SRB_IO_CONTROL& h, EXT_IOCTL&, std::uint32_t v) { h.Length = v; }},
        {"Mode", 28 + 8, 2, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.Mode = HX_UINT16(v); }},
        {"Version", 28 + 10, 2, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.Version = HX_UINT16(v); }},
        {"SubCode", 28 + 12, 2, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.SubCode = HX_UINT16(v); }},
        {"Instance", 28 + 14, 2,
         [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.Instance = HX_UINT16(v); }},
        {"Status", 28 + 16, 4, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.Status = v; }},
        {"DetailStatus", 28 + 20, 4, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.DetailStatus = v; }},
        {"Param", 28 + 24, 4, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.Param = v; }},
        {"ReqLen", 28 + 28, 4, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.ReqLen = v; }},
        {"RespLen", 28 + 32, 4, [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.RespLen = v; }},
        {"DriverErrorCode", 28 + 64, 2,
         [](SRB_IO_CONTROL&, EXT_IOCTL& r, std::uint32_t v) { r.DriverErrorCode = HX_UINT16(v); }},
    };
    return fields;
}

// The header and the record as they lie in one request buffer.
std::vector<std::uint8_t> Serialise(const SRB_IO_CONTROL& header, const EXT_IOCTL& record) {
    // The buffer starts zeroed and is 140 bytes long: the header fills 0 to 27 and the record 28
    // to 139. Both copies fit exactly only while the structs keep the sizes checked in the Sizes
    // test.
    std::vector<std::uint8_t> bytes(HX_IOCTL_DATA_OFFSET);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + HX_SRB_IO_CONTROL_SIZE, &record, sizeof record);
    return bytes;
}

TEST(IoctlLayout, EachFieldAtItsOffsetAndWidth) {
    for (const FieldCase& field : Fields()) {
        // Names the field in every failure of this pass, since the assertions themselves show only
        // byte numbers and values.
        SCOPED_TRACE(field.name);
        SRB_IO_CONTROL header{};
        EXT_IOCTL record{};
        // The bytes are all different and nonzero, so a swapped order or a stray write shows up.
        // For a two-byte field such as Mode, byte 36 must hold 0xD4 and byte 37 0xC3.
        const std::uint32_t value = field.width == 4 ? 0xA1B2C3D4u : 0xC3D4u;
        field.set(header, record, value);
        const auto bytes = Serialise(header, record);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The range is half-open: Status, at 44 with width 4, covers bytes 44 to 47, and byte
            // 48 must already be zero.
            const bool inField = i >= field.offset && i < field.offset + field.width;
            if (!inField) {
                EXPECT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
        if (field.width == 4) {
            EXPECT_EQ(hxm::LoadLe32(bytes.data(), field.offset), value);
        } else {
            EXPECT_EQ(hxm::LoadLe16(bytes.data(), field.offset), value);
        }
    }
}

TEST(IoctlLayout, SignaturesAtTheStartOfHeaderAndRecord) {
    SRB_IO_CONTROL header{};
    EXT_IOCTL record{};
    // Only the first four signature bytes are written, so the four after them, at 8 and 32 in the
    // buffer, are expected to stay zero.
    hxm::StoreLe32(header.Signature, 0, HX_IOCTL_SIGNATURE);
    hxm::StoreLe32(record.Signature, 0, HX_IOCTL_SIGNATURE);
    const auto bytes = Serialise(header, record);
    EXPECT_EQ(hxm::LoadLe32(bytes.data(), 4), 0x56524E4Cu);
    EXPECT_EQ(hxm::LoadLe32(bytes.data(), 8), 0u);
    EXPECT_EQ(hxm::LoadLe32(bytes.data(), 28), 0x56524E4Cu);
    EXPECT_EQ(hxm::LoadLe32(bytes.data(), 32), 0u);
}

TEST(IoctlLayout, Sizes) {
    EXPECT_EQ(sizeof(SRB_IO_CONTROL), 28u);
    EXPECT_EQ(sizeof(EXT_IOCTL), 112u);
    EXPECT_EQ(HX_IOCTL_DATA_OFFSET, 140u);
    // This is the Windows control code: device type 4 shifted by 16, read and write access 3
    // shifted by 14, and function 0x402 shifted by 2 add up to 0x4D008.
    EXPECT_EQ(HX_IOCTL_SCSI_MINIPORT, 0x4D008u);
}

}  // namespace
