// The device table and the region access of the flash image library, over
// rows whose flash is plain buffers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ground/core_alloc.h"
#include "ground/le.h"
#include "vnfu/device_table.h"
#include "vnfu/vnfu_status.h"
#include "fake_device.h"
#include "vnfu_trace.h"

namespace hxm {
namespace {

using test::FakeDeviceTable;
using test::FakeFlash;
using test::VnfuTraceLines;

// Exercises device registration and selection, the trace sink, region buffers and reads, the
// locator check, update statuses and the firmware version lookup. The device table is shared
// between tests, so a test either holds a FakeDeviceTable, which fills and clears it, or resets it
// by hand at both ends. The FakeFlash is passed as the context, and its fields are changed between
// calls to steer the callbacks. Setting failReadNumber to the current reads.size() makes exactly
// the next read fail.
std::vector<HX_UINT8> Bytes(std::size_t size, HX_UINT8 value) { return std::vector<HX_UINT8>(size, value); }

TEST(DeviceTable, RegistrationAddsEachDeviceIdOnceAlsoFromSeveralThreads) {
    vnfuResetDeviceTableForTest();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // Four threads with three IDs make twelve registrations. Each must return 0, so
            // registering a known ID again counts as success while the table stays at three rows.
            for (HX_UINT32 id : {0x6E22u, 0x6E32u, 0x6E42u}) EXPECT_EQ(vnfuRegisterDevice(FakeFlash::Row(id)), 0u);
        });
    }
    // The count is meaningful only after all registrations have finished.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(vnfuDeviceCount(), 3u);
    // Only the device ID is filled in. A row without its callbacks is refused and must not take a
    // place in the table.
    VNFU_DEVICE_ENTRY incomplete;
    incomplete.deviceId = 0x6E44;
    EXPECT_EQ(vnfuRegisterDevice(incomplete), VNFU_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnfuDeviceCount(), 3u);
    vnfuResetDeviceTableForTest();
}

TEST(DeviceTable, UnknownDeviceIdGivesStatus2Everywhere) {
    FakeDeviceTable table;
    FakeFlash flash;
    // The region is present, so a failure below can come only from the device ID.
    flash.AddRegion(0x97, Bytes(64, 0));
    HX_UINT32 size = 0;
    HX_UINT8* buffer = nullptr;
    HX_UINT32 a = 0, b = 0, c = 0;
    for (HX_UINT32 id : {0x6E21u, 0x6E33u, 0x1234u}) {
        EXPECT_EQ(vnfuSelectDevice(id, nullptr), VNFU_STATUS_UNKNOWN_DEVICE);
        EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, id, 0x97, &size, &buffer), VNFU_STATUS_UNKNOWN_DEVICE);
        EXPECT_EQ(vnfuGetAdapterFWVersion(&flash, id, 0x58, &a, &b, &c), VNFU_STATUS_UNKNOWN_DEVICE);
    }
    EXPECT_EQ(buffer, nullptr);
}

TEST(DeviceTable, SelectingARowMakesItsTraceTheSinkOfThatThreadOnly) {
    vnfuResetDeviceTableForTest();
    vnfuRegisterDevice(FakeFlash::Row(0x6E22, &VnfuTraceLines::Collect));
    // Registered last and without a trace, which is what vnfuLastRegisteredTrace() is checked
    // against at the end.
    vnfuRegisterDevice(FakeFlash::Row(0x6E32, nullptr));
    VnfuTraceLines trace;
    ASSERT_EQ(vnfuSelectDevice(0x6E22, nullptr), 0u);
    std::thread other([] {
        // A new thread starts without a sink, even though the main thread has already selected a
        // row with one.
        EXPECT_EQ(vnfuTraceSink(), nullptr);
        vnfuSelectDevice(0x6E32, nullptr);
    });
    other.join();
    // The other thread has since selected a row with no trace; the line must still reach the sink
    // chosen by this thread.
    vnfuLog(VNFU_LOG_INFO, "still here");
    EXPECT_TRUE(trace.Has("still here"));
    EXPECT_EQ(vnfuLastRegisteredTrace(), nullptr);
    vnfuResetDeviceTableForTest();
}

TEST(DeviceTable, LogCutsLongLinesAndLevel5WritesNothing) {
    VnfuTraceLines trace;
    std::string longText(1000, 'x');
    vnfuLog(VNFU_LOG_INFO, "%s", longText.c_str());
    vnfuLog(VNFU_LOG_NONE, "hidden");
    // The hidden line must not be counted, and the next check indexes the first line, so a wrong
    // count has to stop the test.
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].size(), kVnfuLogMaxText);
    {
        // A null sink replaces the collecting one for this block, so the line is dropped and the
        // count stays at 1.
        ScopedVnfuTraceSink none(nullptr);
        vnfuLog(VNFU_LOG_INFO, "nowhere");
    }
    EXPECT_EQ(trace.lines().size(), 1u);
}

TEST(DeviceTable, RegionBufferHasTheLayoutsSizeOrTheRightStatus) {
    FakeDeviceTable table;
    FakeFlash flash;
    // The fill of 0xAB differs from zero so that the checks below can tell a cleared buffer from
    // one loaded with the region's contents.
    flash.AddRegion(0x81, Bytes(1024, 0xAB));
    flash.layoutOrder.push_back(0);  // an empty slot
    HX_UINT32 size = 0;
    HX_UINT8* buffer = nullptr;
    ASSERT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x81, &size, &buffer), 0u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1023], 0);
    // The caller owns the buffer and releases it with CoreFree. Clearing the pointer afterwards
    // lets the last check prove that none of the failing calls set it.
    CoreFree(buffer);
    buffer = nullptr;
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x4F, &size, &buffer), VNFU_STATUS_REGION_NOT_FOUND);
    // Code 0 marks an empty slot in the layout, and the layout holds one here. Asking for it must
    // not match that slot.
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0, &size, &buffer), VNFU_STATUS_REGION_NOT_FOUND);
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x81, nullptr, &buffer), VNFU_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x81, &size, nullptr), VNFU_STATUS_INVALID_PARAMETER);
    flash.failLayout = true;
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x81, &size, &buffer), VNFU_STATUS_UNKNOWN);
    flash.failLayout = false;
    flash.layoutOrder.clear();
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(&flash, 0x6E32, 0x81, &size, &buffer), VNFU_STATUS_REGION_NOT_FOUND);
    EXPECT_EQ(buffer, nullptr);
}

TEST(DeviceTable, ReadingOneRegionByCode) {
    FakeDeviceTable table(&VnfuTraceLines::Collect);
    FakeFlash flash;
    flash.AddRegion(0x4F, Bytes(256, 0x5A));
    VnfuTraceLines trace;
    std::vector<HX_UINT8> buffer(256, 0x11);
    // Absent: 0 and the buffer untouched.
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, buffer.data(), 256, 0x2E), 0u);
    EXPECT_EQ(buffer, Bytes(256, 0x11));
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, buffer.data(), 256, 0x4F), 0u);
    EXPECT_EQ(buffer, Bytes(256, 0x5A));
    EXPECT_TRUE(trace.Has("getHBAOptionROMInfos: Found Region=0x4f Size=0x100 (256)"));
    EXPECT_TRUE(trace.Has("getHBAOptionROMInfos: Retrieve data completed successfully."));
    // A buffer smaller than the region is never overrun.
    std::vector<HX_UINT8> small(255, 0x22);
    // One byte short of the 256-byte region: the read is refused as a whole instead of delivering
    // the first 255 bytes.
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, small.data(), 255, 0x4F), VNFU_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(small, Bytes(255, 0x22));
    // Read numbers start at 0, so the current count is the number of the next read.
    flash.failReadNumber = static_cast<int>(flash.reads.size());
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, buffer.data(), 256, 0x4F), VNFU_STATUS_UNKNOWN);
    EXPECT_TRUE(trace.Has("getHBAOptionROMInfos: Unable to get Region Data!"));
    flash.failLayout = true;
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, buffer.data(), 256, 0x4F), VNFU_STATUS_UNKNOWN);
    flash.failLayout = false;
    flash.layoutOrder.clear();
    // An empty layout gives the flash-read status here, whereas vnfuMakeFlashRegionBuffer reports
    // region not found for the same layout.
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 0, buffer.data(), 256, 0x4F), VNFU_STATUS_FLASH_READ);
    EXPECT_TRUE(trace.Has("getHBAOptionROMInfos: No OptionROM Regions!"));
    EXPECT_EQ(getHBAOptionROMInfos(&flash, 7, buffer.data(), 256, 0x4F), VNFU_STATUS_INVALID_PARAMETER);
}

// Builds a 16-byte locator whose eight little-endian words sum to zero. The first seven add up to
// 0xB6EA modulo 65536, so the last word becomes 0x4916. Changing a byte later means recomputing
// that word.
std::vector<HX_UINT8> Locator() {
    std::vector<HX_UINT8> l = {'V', 'F', 'L', 'T', 0x00, 0x10, 0x3F, 0x00, 1, 2, 3, 4, 5, 6, 0, 0};
    HX_UINT16 sum = 0;
    for (int i = 0; i < 7; ++i) sum = static_cast<HX_UINT16>(sum + LoadLe16(l.data(), 2 * i));
    StoreLe16(l.data(), 14, static_cast<HX_UINT16>(0u - sum));
    return l;
}

TEST(DeviceTable, LocatorNeedsItsSignatureAndAZeroSum) {
    VnfuTraceLines trace;
    std::vector<HX_UINT8> l = Locator();
    EXPECT_TRUE(ValidateFLTLocator(l.data()));
    EXPECT_TRUE(trace.Has("ValidateFLTLocator: FLTDS OK!"));
    // Flipping bit 6 of one byte shifts the word sum by 0x40 or 0x4000, which cannot cancel out.
    // Bytes 0 to 3 are left out because they hold the signature, which has its own message.
    for (std::size_t i = 4; i < 16; ++i) {
        std::vector<HX_UINT8> changed = l;
        changed[i] ^= 0x40;
        EXPECT_FALSE(ValidateFLTLocator(changed.data())) << i;
    }
    EXPECT_TRUE(trace.Has("ValidateFLTLocator: Checksum Failed!"));
    l[3] = 'X';
    EXPECT_FALSE(ValidateFLTLocator(l.data()));
    EXPECT_TRUE(trace.Has("ValidateFLTLocator: Signature Match Failed!"));
    EXPECT_FALSE(ValidateFLTLocator(nullptr));
}

TEST(DeviceTable, RegionUpdateStatusOfEachCode) {
    struct Case {
        HX_UINT32 code;
        HX_UINT32 status;
    };
    // Several codes share a status, such as 0x74 and 0x97 with 24. Codes without an entry fall
    // back to 1, including 178, which is one past 0xB1, and 0x1000, which does not fit a byte.
    for (const Case& c : {Case{0x01, 30}, Case{0x07, 23}, Case{0x14, 33}, Case{0x16, 33}, Case{0x2E, 21},
                          Case{0x4F, 22}, Case{0x70, 20}, Case{0x72, 19}, Case{0x73, 11}, Case{0x74, 24},
                          Case{0x81, 33}, Case{0x97, 24}, Case{0xA2, 23}, Case{0xA3, 34}, Case{0xA4, 31},
                          Case{0xB1, 35}, Case{0x15, 1}, Case{0x65, 1}, Case{0, 1}, Case{178, 1},
                          Case{0x1000, 1}}) {
        EXPECT_EQ(vnfuRegionUpdateStatus(c.code, 0x6E42), c.status) << c.code;
    }
}

TEST(DeviceTable, FirmwareVersionFromTheCallbackOrTheFirmwareRegion) {
    FakeDeviceTable table;
    FakeFlash flash;
    std::vector<HX_UINT8> fw(64, 0);
    // The version sits in the word at offset 4, lowest byte first: 05, 0B, 17 reads as 5, 11, 23.
    StoreLe32(fw.data(), 4, 0x00170B05);  // 5.11.23
    flash.AddRegion(0x97, fw);
    std::vector<HX_UINT8> fwB0(64, 0);
    StoreLe32(fwB0.data(), 4, 0x00020104);
    flash.AddRegion(0x74, fwB0);
    HX_UINT32 a = 0, b = 0, c = 0;
    ASSERT_EQ(vnfuGetAdapterFWVersion(&flash, 0x6E32, 1, &a, &b, &c), 0u);
    // The callback's 5, 6, 2 packs to 50602, distinct from both regions' versions, so the source
    // of the answer is visible.
    EXPECT_EQ(a * 10000 + b * 100 + c, 50602u);  // the callback's
    // The callback now fails, which forces the lookup to read a firmware region.
    flash.hasFirmwareVersion = false;
    struct Case {
        HX_UINT32 deviceId;
        HX_UINT32 revision;
        HX_UINT32 status;
        HX_UINT32 version;  // a*10000 + b*100 + c
    };
    // For 0x6E22 the revision picks the region: 0x58 and 0x5D read 0x97 and give 51123, 0x54 reads
    // 0x74 and gives 40102, and 0x50 has no region. The other two IDs use 0x97.
    for (const Case& k : {Case{0x6E32, 1, 0, 51123}, Case{0x6E42, 7, 0, 51123}, Case{0x6E22, 0x58, 0, 51123},
                          Case{0x6E22, 0x5D, 0, 51123}, Case{0x6E22, 0x54, 0, 40102},
                          Case{0x6E22, 0x50, VNFU_STATUS_REGION_NOT_FOUND, 0}}) {
        // Cleared so that a version left from the previous case cannot pass for this one.
        a = b = c = 0;
        EXPECT_EQ(vnfuGetAdapterFWVersion(&flash, k.deviceId, k.revision, &a, &b, &c), k.status) << k.revision;
        if (k.status == 0) {
            EXPECT_EQ(a * 10000 + b * 100 + c, k.version);
        }
    }
    // Seven bytes are one too few for the word at offset 4, which ends at byte 8.
    flash.regions[0x97].resize(7);
    EXPECT_EQ(vnfuGetAdapterFWVersion(&flash, 0x6E42, 1, &a, &b, &c), VNFU_STATUS_UNKNOWN);
    flash.regions[0x97].resize(64);
    flash.failReadNumber = static_cast<int>(flash.reads.size());
    EXPECT_EQ(vnfuGetAdapterFWVersion(&flash, 0x6E42, 1, &a, &b, &c), VNFU_STATUS_UNKNOWN);
}

}  // namespace
}  // namespace hxm
