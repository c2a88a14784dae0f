// The feature-mask, VMware and not-supported exports.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "hxm/hxm.h"
#include "mutex_probe.h"
#include "support/trace_capture.h"

namespace hxm {
namespace {

using test::TraceCapture;
using ::testing::ElementsAre;

// Leaves the process-wide masks and flag as a test found them.
class ApiFlagsTest : public ::testing::Test {
protected:
    // The masks and the flag outlive each test, so a mask of 0x08 set in one would still be in
    // force in the next. Zero is also their value at load.
    void TearDown() override {
        FeatureMask1.store(0);
        featureMask2.store(0);
        g_isVMwareOS.store(0);
    }
};

TEST_F(ApiFlagsTest, GetReturnsTheMasksLastSet) {
    // The order matters: going from all ones to 0, and from 0x01 to 0, shows that a set replaces
    // the old masks instead of adding bits to them.
    const HX_API_FEATURES cases[] = {
        {0x08, 0x7FF},
        {0xFFFFFFFF, 0x12345678},
        {0, 0x01},
        {0, 0},
    };
    for (const HX_API_FEATURES& set : cases) {
        ASSERT_EQ(HXISetAPIFeatures(&set), 0u);
        // Filled with a value no case uses, so a field the call fails to write can't pass for a
        // match.
        HX_API_FEATURES got{0xDEADBEEF, 0xDEADBEEF};
        ASSERT_EQ(HXIGetAPIFeatures(&got), 0u);
        EXPECT_EQ(got.FeatureMask1, set.FeatureMask1);
        EXPECT_EQ(got.featureMask2, set.featureMask2);
        // The library's switches read the same words.
        EXPECT_EQ(FeatureMask1.load(), set.FeatureMask1);
        EXPECT_EQ(featureMask2.load(), set.featureMask2);
    }
}

TEST_F(ApiFlagsTest, NullRecordIsRefusedWithItsErrorLine) {
    // Nonzero masks are stored first, so that a refused set which cleared them would be noticed.
    const HX_API_FEATURES keep{0x08, 0x40};
    ASSERT_EQ(HXISetAPIFeatures(&keep), 0u);
    {
        // Exactly level 80: with the exact-level switch nothing else is written.
        TraceCapture trace(HX_TRACE_EXACT_LEVEL | HX_TRACE_ERROR);
        EXPECT_EQ(HXIGetAPIFeatures(nullptr), HX_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(HXISetAPIFeatures(nullptr), HX_STATUS_INVALID_PARAMETER);
        EXPECT_THAT(trace.Lines(), ElementsAre("Exit: HXIGetAPIFeatures - INVALID PARAM, Null Input\n",
                                               "Exit: HXISetAPIFeatures - INVALID PARAM, Null Input\n"));
    }
    EXPECT_EQ(FeatureMask1.load(), 0x08u) << "a refused set changes nothing";
    EXPECT_EQ(featureMask2.load(), 0x40u);
}

TEST_F(ApiFlagsTest, InitTracesTheTypeSizes) {
    TraceCapture trace;
    EXPECT_EQ(HXIHXMAPIInit(nullptr), 0u);
    // The last line pins two record sizes, 20 and 300 bytes, so a change to either layout fails
    // here.
    EXPECT_THAT(trace.Lines(), ElementsAre("sizeof(HX_UINT8)=1, sizeof(HX_UINT16)=2, sizeof(HX_UINT32)=4\n",
                                           "sizeof(HX_INT8)=1, sizeof(HX_INT16)=2, sizeof(HX_INT32)=4,  \n",
                                           "sizeof(ISCSIIPADDR)=20, sizeof(DISCOVERED_TARGET)=300 \n"));
}

TEST_F(ApiFlagsTest, AlternateInterfaceFeatureCallsDoNothing) {
    const HX_API_FEATURES set{0x08, 0x10};
    ASSERT_EQ(HXISetAPIFeatures(&set), 0u);
    // Both the record and the masks hold known nonzero values, so a copy in either direction would
    // show.
    HX_UINT32 record[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    EXPECT_EQ(HXILDGetAPIFeatures(record), 0u);
    EXPECT_EQ(HXILDSetAPIFeatures(record), 0u);
    EXPECT_EQ(record[0], 0xAAAAAAAAu);
    EXPECT_EQ(record[1], 0xBBBBBBBBu);
    EXPECT_EQ(FeatureMask1.load(), 0x08u);
    EXPECT_EQ(featureMask2.load(), 0x10u);
}

TEST_F(ApiFlagsTest, VMwareDeviceNameFollowsTheFlag) {
    char name[64] = {};
    EXPECT_EQ(HXIsVMwareOS(), 0u);
    EXPECT_EQ(HXGetVMWareOSDevName(1, name), 0u);

    EXPECT_EQ(HXSetIsVMwareOS(1), 0u);
    EXPECT_EQ(HXIsVMwareOS(), 1u);
    // With the flag set the query returns all ones, where it returned 0 before.
    EXPECT_EQ(HXGetVMWareOSDevName(1, name), 0xFFFFFFFFu);
    EXPECT_TRUE(test::MutexIsFree()) << "the query released the access mutex";

    // Clearing the flag brings back the first answer, so the query reads it on each call and does
    // not remember an earlier state.
    EXPECT_EQ(HXSetIsVMwareOS(0), 0u);
    EXPECT_EQ(HXGetVMWareOSDevName(1, name), 0u);
}

struct NotSupportedCase {
    const char* name;
    // Each lambda binds its own arguments, so exports with different parameters fit one table.
    std::function<HX_UINT32()> call;
    HX_UINT32 expected;
};

TEST_F(ApiFlagsTest, OperationsThisSystemDoesNotOffer) {
    HX_UINT32 bootTime = 0x55555555;
    // Two different statuses are expected: the scan for new targets has the one specific to the
    // operating system, and the other two calls have the general one.
    const NotSupportedCase cases[] = {
        {"HXGetDriverVersionNoIoctl", [] { return HXGetDriverVersionNoIoctl(1); }, HX_STATUS_NOT_SUPPORTED},
        {"HXGetSystemBootTime", [&] { return HXGetSystemBootTime(&bootTime); }, HX_STATUS_NOT_SUPPORTED},
        {"HXScanForNewTgts", [] { return HXScanForNewTgts(); }, HX_STATUS_NOT_SUPPORTED_ON_OS},
    };
    for (const NotSupportedCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(bootTime, 0x55555555u) << "nothing written";
}

}  // namespace
}  // namespace hxm
