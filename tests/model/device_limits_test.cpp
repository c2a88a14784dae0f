// The model and limit exports read the adapter table only: entries never
// opened, handles at and past the table's end, and the other port of a board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ground/adapter_table.h"
#include "ground/model.h"
#include "support/trace_capture.h"

namespace hxm {
namespace {

// Entries used here start from their free values and are left that way.
class TableEntries : public testing::Test {
protected:
    // A test that touches another entry must add its index here, or its values would leak into
    // later tests in the same process.
    static constexpr HX_UINT32 kUsed[] = {0, 1, 2, 3, 4, 127, 128, 129};
    void SetUp() override {
        for (HX_UINT32 i : kUsed) ResetGlobalDeviceEntry(globalDevice[i]);
    }
    // Runs even after a failed ASSERT, so the entries return to their free values on that path
    // too.
    void TearDown() override { SetUp(); }
};

using DeviceLimits = TableEntries;

TEST_F(DeviceLimits, EntryNeverOpenedReportsAllOnes) {
    HX_DEVICE_LIMITS limits;
    // Zeroed first, so the all-ones values below must have been written by the call.
    std::memset(&limits, 0, sizeof limits);
    ASSERT_EQ(HXGetiDeviceLimits(3, &limits), 0u);
    EXPECT_EQ(limits.MaxFlashDDBsPerPort, kAllOnes);
    EXPECT_EQ(limits.MaxRAMDDBsPerPort, kAllOnes);
    EXPECT_EQ(limits.MaxCHAPPerPort, kAllOnes);
    EXPECT_EQ(limits.NumPhysPorts, kAllOnes);
    EXPECT_EQ(limits.NumIscsiPciFunctions, kAllOnes);

    // Unlike the limits, a free entry's model is an error. The 7 shows that the output is left
    // alone on refusal.
    HX_UINT32 model = 7;
    EXPECT_EQ(HXGetHBAModel(3, &model), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(model, 7u);

    // The fourth output starts at 9 and must come back as 0, whatever the entry holds.
    HX_UINT32 ram = 0, flash = 0, chap = 0, reserved = 9;
    EXPECT_EQ(HXGetMaxDDBsCHAP(3, &ram, &flash, &chap, &reserved), 0u);
    EXPECT_EQ(ram, kAllOnes);
    EXPECT_EQ(flash, kAllOnes);
    EXPECT_EQ(chap, kAllOnes);
    EXPECT_EQ(reserved, 0u);
}

// The entry is filled by hand and its device handle is never set, so success here shows that these
// exports need no open device. The five limits all differ, which exposes any mix-up between
// fields.
TEST_F(DeviceLimits, ReportsWhatTheEntryHoldsWithoutAnOpenDevice) {
    GlobalDevice& d = globalDevice[2];
    d.hbaModel = HX_MODEL_6110;
    d.maxFlashDDBs = 64;
    d.maxRamDDBs = 512;
    d.maxCHAPEntries = 128;
    d.PhysPortCount = 2;
    d.NumIscsiPciFuncs = 4;

    HX_DEVICE_LIMITS limits{};
    ASSERT_EQ(HXGetiDeviceLimits(2, &limits), 0u);
    EXPECT_EQ(limits.MaxFlashDDBsPerPort, 64u);
    EXPECT_EQ(limits.MaxRAMDDBsPerPort, 512u);
    EXPECT_EQ(limits.MaxCHAPPerPort, 128u);
    EXPECT_EQ(limits.NumPhysPorts, 2u);
    EXPECT_EQ(limits.NumIscsiPciFunctions, 4u);

    HX_UINT32 model = 0;
    EXPECT_EQ(HXGetHBAModel(2, &model), 0u);
    EXPECT_EQ(model, HX_MODEL_6110);

    HX_UINT32 ram = 0, flash = 0, chap = 0;
    // The outputs are ordered RAM, flash, CHAP, whereas the limits record is checked flash first;
    // swapping them would exchange 512 and 64.
    EXPECT_EQ(HXGetMaxDDBsCHAP(2, &ram, &flash, &chap, nullptr), 0u);
    EXPECT_EQ(ram, 512u);
    EXPECT_EQ(flash, 64u);
    EXPECT_EQ(chap, 128u);
    // Each output is optional here, while HXGetiDeviceLimits refuses a null record.
    EXPECT_EQ(HXGetMaxDDBsCHAP(2, nullptr, nullptr, nullptr, nullptr), 0u);
}

// Expected status of each export for one handle, kept apart because their upper bounds differ.
struct HandleCase {
    HX_UINT32 handle;
    HX_UINT32 limits;  // HXGetiDeviceLimits
    HX_UINT32 model;   // HXGetHBAModel
    HX_UINT32 counts;  // HXGetMaxDDBsCHAP
};

// The limits accept 128 but not 129, and the counts accept 129 but not 130. The model call gives
// the same status throughout, because 128 and 129 are reset entries without a model; its own bound
// therefore does not show here.
TEST_F(DeviceLimits, HandlesAtAndPastTheEndOfTheTable) {
    const HandleCase cases[] = {
        {128, 0, HX_STATUS_INVALID_HANDLE, 0},
        {129, HX_STATUS_INVALID_PARAMETER, HX_STATUS_INVALID_HANDLE, 0},
        {130, HX_STATUS_INVALID_PARAMETER, HX_STATUS_INVALID_HANDLE, HX_STATUS_INVALID_HANDLE},
        {131, HX_STATUS_INVALID_PARAMETER, HX_STATUS_INVALID_HANDLE, HX_STATUS_INVALID_HANDLE},
        {0xFFFFFFFFu, HX_STATUS_INVALID_PARAMETER, HX_STATUS_INVALID_HANDLE, HX_STATUS_INVALID_HANDLE},
    };
    for (const HandleCase& c : cases) {
        HX_DEVICE_LIMITS limits{};
        HX_UINT32 model = 0, ram = 0;
        EXPECT_EQ(HXGetiDeviceLimits(c.handle, &limits), c.limits) << c.handle;
        EXPECT_EQ(HXGetHBAModel(c.handle, &model), c.model) << c.handle;
        EXPECT_EQ(HXGetMaxDDBsCHAP(c.handle, &ram, nullptr, nullptr, nullptr), c.counts) << c.handle;
    }
}

// The whole list is compared, so order and extra lines count. The status is printed after a fixed
// "x0": success ends as x00, and the refusal 0x20000064 as x020000064. Handle 129 appears as 0x81.
TEST_F(DeviceLimits, TracesEachLimitThenTheStatus) {
    GlobalDevice& d = globalDevice[4];
    d.maxFlashDDBs = 64;
    d.maxRamDDBs = 256;
    d.maxCHAPEntries = 128;
    d.PhysPortCount = 1;
    d.NumIscsiPciFuncs = 1;
    test::TraceCapture trace;
    HX_DEVICE_LIMITS limits{};
    ASSERT_EQ(HXGetiDeviceLimits(4, &limits), 0u);
    EXPECT_EQ(HXGetiDeviceLimits(129, &limits), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "HXGetiDeviceLimits-MaxFlashDDBsPerPort=64\n",
                                 "HXGetiDeviceLimits-MaxRAMDDBsPerPort=256\n",
                                 "HXGetiDeviceLimits-MaxCHAPPerPort=128\n",
                                 "HXGetiDeviceLimits-NumIscsiPciFunctions=1\n",
                                 "HXGetiDeviceLimits-NumPhysPorts=1\n",
                                 "HXGetiDeviceLimits: rc=x00\n",
                                 "HXGetiDeviceLimits: NonValid Device Handle = 0x81\n",
                                 "HXGetiDeviceLimits: rc=x020000064\n",
                             }));
}

TEST_F(DeviceLimits, NullOutputsAreRefused) {
    // With a model set, the entry would otherwise be accepted, so the null pointer is what causes
    // the refusal.
    globalDevice[1].hbaModel = HX_MODEL_6B42;
    EXPECT_EQ(HXGetiDeviceLimits(1, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetHBAModel(1, nullptr), HX_STATUS_INVALID_PARAMETER);
}

// Fake OS handles: the search only tests them for validity.
constexpr OSD_HANDLE kOpen = 4242;

// Marks an entry open and gives it both serial numbers. Each copy stops one byte short of the
// field, so the last byte keeps what the reset in SetUp left there.
void OpenPort(HX_UINT32 entry, const char* serialV2, const char* serial) {
    GlobalDevice& d = globalDevice[entry];
    d.hDevice = kOpen;
    std::strncpy(d.SerialNumV2, serialV2, sizeof d.SerialNumV2 - 1);
    std::strncpy(d.SerialNum, serial, sizeof d.SerialNum - 1);
}

struct OtherPort {
    HX_UINT32 found;
    HX_UINT32 handle;
};
// Finding no other port is still status 0; only the found flag tells. It starts at 9, so a 0 or 1
// must come from the call.
OtherPort FindOther(HX_UINT32 handle) {
    OtherPort p{9, 0};
    EXPECT_EQ(vnutil_GetOtherPortDevice(handle, &p.handle, &p.found), 0u);
    return p;
}

using OtherPortDevice = TableEntries;

// Entry 2 lies between the two ports of the board, so the search must pass over a stranger. It
// must also reach a lower index, from 3 to 1, and never report the port it started from.
TEST_F(OtherPortDevice, BothPortsOfABoardFindEachOther) {
    OpenPort(1, "RFDQ1234K05678", "RFDQ1234");
    OpenPort(2, "OTHERBOARD", "OTHER");
    OpenPort(3, "RFDQ1234K05678", "RFDQ1234");
    EXPECT_EQ(FindOther(1).found, 1u);
    EXPECT_EQ(FindOther(1).handle, 3u);
    EXPECT_EQ(FindOther(3).handle, 1u);
    EXPECT_EQ(FindOther(2).found, 0u);
}

TEST_F(OtherPortDevice, SerialNumberV2DecidesWhenPresent) {
    // Same short serial number, different flash serial numbers: not one board.
    OpenPort(1, "SERIAL-A", "SAME");
    // The short serial numbers are equal on purpose: a search that used them while a flash serial
    // number exists would report entry 2.
    OpenPort(2, "SERIAL-B", "SAME");
    EXPECT_EQ(FindOther(1).found, 0u);
    // A candidate without the flash serial number does not match either.
    OpenPort(3, "", "SAME");
    EXPECT_EQ(FindOther(1).found, 0u);
    // Without one of its own, the port falls back to the short serial number.
    EXPECT_EQ(FindOther(3).found, 1u);
    // The match is one-sided: 1 does not find 3, but 3 finds 1. Entry 2 shares the short serial
    // number as well, and entry 1 is the one reported.
    EXPECT_EQ(FindOther(3).handle, 1u);
}

TEST_F(OtherPortDevice, ClosedPortsAndEmptySerialsNeverMatch) {
    OpenPort(1, "RFDQ", "");
    OpenPort(2, "RFDQ", "");
    // The serial numbers still agree, so the invalid device handle alone rules this entry out.
    globalDevice[2].hDevice = OSD_INVALID_HANDLE;
    EXPECT_EQ(FindOther(1).found, 0u);
    OpenPort(3, "", "");
    OpenPort(4, "", "");
    EXPECT_EQ(FindOther(3).found, 0u);
    // Starting at 7 shows that the found flag is cleared even when the handle itself is refused.
    HX_UINT32 other = 0, found = 7;
    EXPECT_EQ(vnutil_GetOtherPortDevice(kAdapterTableSize, &other, &found), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(found, 0u);
}

}  // namespace
}  // namespace hxm
