// Port boot information read through a device row over plain buffers: the
// flags word per port, the boot mode bound, out-of-range ports, the Harrier
// FCoE NVRAM regions, short regions and failed reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_device.h"
#include "ground/le.h"
#include "vnfu/port_boot_info.h"
#include "vnfu/vnfu_status.h"
#include "vnfu_trace.h"

namespace hxm {
namespace {

using test::FakeDeviceTable;
using test::FakeFlash;
using test::VnfuTraceLines;

// The two devices differ in the number of reads: Harrier takes a second one for the FCoE flag,
// Kestrel stops after the parameters region.
constexpr HX_UINT32 kHarrier = 0x6E22;
constexpr HX_UINT32 kKestrel = 0x6E32;

// Each port owns a block of 1024 bytes with its flags word at 0x3B0 inside it, so port 2 is stored
// at 0x800 + 0x3B0 = 0xBB0. The size must cover the last port given, because the store is not
// checked here.
std::vector<HX_UINT8> ParamsRegion(std::vector<HX_UINT16> flags, std::size_t size = 0x10000) {
    std::vector<HX_UINT8> r(size, 0xFF);
    for (std::size_t p = 0; p < flags.size(); ++p) StoreLe16(r.data(), p * 1024 + 0x3B0, flags[p]);
    return r;
}
// The host word takes bytes 0x100 and 0x101. A smaller region stays filled with 0xFF, which lets a
// test build one that ends in the middle of the word.
std::vector<HX_UINT8> FcoeNvram(HX_UINT16 host, std::size_t size = 0x4000) {
    std::vector<HX_UINT8> r(size, 0xFF);
    if (size >= 0x102) StoreLe16(r.data(), 0x100, host);
    return r;
}

// One lookup with its expected fields. A null trace means that no line is checked, not that none
// may appear.
struct Case {
    const char* what;
    HX_UINT32 deviceId;
    HX_UINT32 port;
    HX_UINT32 flags;
    HX_UINT8 mode;
    HX_UINT8 fcoe;
    const char* trace;
};

TEST(PortBootInfo, FlagsModeAndFcoeFlagPerPort) {
    FakeDeviceTable table(&VnfuTraceLines::Collect);
    FakeFlash flash;
    // The boot mode is expected from the high byte of the flags: 0x0103 gives 1 and 0x0200 gives
    // 2, while 0x0500 would give 5 and is held at 4.
    flash.AddRegion(0x65, ParamsRegion({0x0103, 0x0500, 0x0200, 0x0000}));
    // The two regions hold different host words, so the flag shows which one was used: 0x0008 must
    // give 1 and 0x0001 must give 0.
    flash.AddRegion(0x15, FcoeNvram(0x0008));
    flash.AddRegion(0x17, FcoeNvram(0x0001));
    const Case cases[] = {
        {"port 0", kHarrier, 0, 0x0103, 1, 1, nullptr},
        {"mode above 4", kHarrier, 1, 0x0500, 4, 0, "invalid mode - pBootInfo->ISCSIFlags = 0x0500"},
        {"port 2 reads region 0x17 too", kHarrier, 2, 0x0200, 2, 0, nullptr},
        {"port out of range", kHarrier, 7, 0xFF00, 4, 0, "physicalPort value out of range 0..3"},
        {"Kestrel has no FCoE flag", kKestrel, 0, 0x0103, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VnfuTraceLines lines;
        // The flash is shared by all cases, so the list of reads is emptied to let the count below
        // belong to this case.
        flash.reads.clear();
        VNFU_PORT_BOOT_INFO info;
        // The 0xEE fill exposes a field that the call leaves unwritten, the reserved bytes
        // included.
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(vnfuGetPortBootInfo(&flash, c.deviceId, c.port, &info), VNFU_STATUS_SUCCESS);
        EXPECT_EQ(info.ISCSIFlags, c.flags);
        EXPECT_EQ(info.ISCSIBootMode, c.mode);
        EXPECT_EQ(info.FCoEBootFlag, c.fcoe);
        for (HX_UINT8 b : info.Reserved) ASSERT_EQ(b, 0);
        if (c.trace != nullptr) {
            EXPECT_TRUE(lines.Has(c.trace)) << c.trace;
        }
        // Port 0 uses region 0x15 and the other ports 0x17. That holds for the out-of-range port 7
        // as well, which still succeeds with flags 0xFF00.
        if (c.deviceId == kHarrier) {
            ASSERT_EQ(flash.reads.size(), 2u);
            EXPECT_EQ(flash.reads[1], c.port == 0 ? 0x15u : 0x17u);
        } else {
            EXPECT_EQ(flash.reads, std::vector<HX_UINT32>{0x65});
        }
    }
}

TEST(PortBootInfo, ShortRegionsAndFailures) {
    FakeDeviceTable table;
    VNFU_PORT_BOOT_INFO info;
    {
        // A parameters region without port 3's block, an NVRAM region of 0x101 bytes.
        FakeFlash flash;
        // 0xC00 bytes are exactly three blocks of 1024, so port 3's word at 0xFB0 lies outside.
        // The call still succeeds and reports flags of 0.
        flash.AddRegion(0x65, ParamsRegion({0x0101, 0x0101, 0x0101}, 0xC00));
        flash.AddRegion(0x17, FcoeNvram(0x0008, 0x101));
        EXPECT_EQ(vnfuGetPortBootInfo(&flash, kHarrier, 3, &info), VNFU_STATUS_SUCCESS);
        EXPECT_EQ(info.ISCSIFlags, 0u);
        EXPECT_EQ(info.FCoEBootFlag, 0);
        // Port 2's word at 0xBB0 lies inside the same short region, so it is read as usual.
        EXPECT_EQ(vnfuGetPortBootInfo(&flash, kHarrier, 2, &info), VNFU_STATUS_SUCCESS);
        EXPECT_EQ(info.ISCSIFlags, 0x0101u);
    }
    {
        // On Harrier a failed parameters read still reads the FCoE flag.
        FakeFlash flash;
        flash.AddRegion(0x65, ParamsRegion({0x0101}));
        flash.AddRegion(0x15, FcoeNvram(0x0008));
        // Reads are counted from 0, so this fails the first one, the parameters region.
        flash.failReadNumber = 0;
        EXPECT_EQ(vnfuGetPortBootInfo(&flash, kHarrier, 0, &info), 1u);
        EXPECT_EQ(info.FCoEBootFlag, 1);
        // Clearing the list ties the count below to the Kestrel call. The failed read is itself
        // listed, so a size of 1 means that nothing was read after it.
        flash.reads.clear();
        flash.failReadNumber = 0;
        EXPECT_EQ(vnfuGetPortBootInfo(&flash, kKestrel, 0, &info), 1u);
        EXPECT_EQ(flash.reads.size(), 1u);
    }
    {
        FakeFlash flash;  // no parameters region in the layout
        flash.AddRegion(0x15, FcoeNvram(0x0008));
        // The FCoE region is present, yet the missing parameters region decides the status.
        EXPECT_EQ(vnfuGetPortBootInfo(&flash, kHarrier, 0, &info), VNFU_STATUS_REGION_NOT_FOUND);
    }
    FakeFlash flash;
    // A missing result structure and a device ID without a row in the table are each refused with
    // a status of their own.
    EXPECT_EQ(vnfuGetPortBootInfo(&flash, kHarrier, 0, nullptr), VNFU_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnfuGetPortBootInfo(&flash, 0x1234, 0, &info), VNFU_STATUS_UNKNOWN_DEVICE);
}

}  // namespace
}  // namespace hxm
