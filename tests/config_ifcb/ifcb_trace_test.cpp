// The trace lines of the configuration exports, which support staff read.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_ifcb/ifcb_fixture.h"
#include "support/trace_capture.h"

namespace hxm::ifcbtest {
namespace {

// Whether `wanted` occur in this order among lines (each a whole line).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
        // The search resumes where the last match ended, so other lines may stand between the
        // wanted ones. Captured lines keep their line break, hence the one added here.
        at = std::find(at, lines.end(), w + "\n");
        if (at == lines.end()) return false;
        // Stepping past the match makes a repeated entry need a second occurrence: the later
        // "Enter: HXSetInitFW" cannot be met by the first.
        ++at;
    }
    return true;
}

std::string Dump(const std::vector<std::string>& lines) {
    std::string all;
    // No separator is needed, since each captured line brings its own line break.
    for (const auto& l : lines) all += l;
    return all;
}

TEST(IfcbTrace, SaveAndAcbLines) {
    SimAdapter sim(kVne6b42);
    ASSERT_TRUE(sim.ok()) << sim.problem();
    const HX_UINT32 h = sim.handle();
    ISCSI_INIT_FW fw;
    std::memset(&fw, 0, sizeof fw);
    ASSERT_EQ(HXGetInitFWFlash(h, &fw), 0u);
    ISCSI_ACB acb;
    std::memset(&acb, 0, sizeof acb);
    ASSERT_EQ(HXGetACB(h, &acb), 0u);

    // Capturing starts after the two reads, so their trace lines stay out of the result.
    test::TraceCapture trace;
    // A changed field makes the first save a real one that goes through the translation.
    fw.Ifcb054 = 3262;
    ASSERT_EQ(HXSetInitFW(h, &fw), 0u);
    // The record is exactly what was read, so this call takes the path that traces that there is
    // nothing to save.
    ASSERT_EQ(HXSetACB(h, &acb, ACB_APPLY_RUNNING), 0u);
    ASSERT_EQ(HXRestoreDefaultsV2(h, 0x04, 1, 2), 0u);
    std::memset(fw.IPAddress.IPAddress, 0, 16);
    // Clearing both words whole removes the zero-allowed and skip-check bits, so the zero address
    // is refused and the last wanted line is traced.
    fw.ParamSet.Param0D = 0;
    fw.ParamSet.Param13 = 0;
    EXPECT_EQ(HXSetInitFW(h, &fw), HX_STATUS_INVALID_INITFW);

    const auto lines = trace.Lines();
    // The name in the wanted text is taken from the record, because it comes from the simulated
    // adapter and is not fixed here. On a mismatch Dump prints all captured lines, as InOrder
    // tells only that some line was missing or out of order.
    EXPECT_TRUE(InOrder(lines, {
                                   "Enter: HXSetInitFW",
                                   "translatePassthruInitFW() toHXM=0, Device=7",
                                   "translatePassthruInitFW() iSCSI Name=" + std::string(fw.iSCSIName),
                                   "Exit - translatePassthruInitFW()",
                                   "Exit: HXSetInitFW",
                                   "Enter: HXSetACB",
                                   "HXSetACB: not changes, don't save.",
                                   "Enter: HXRestoreDefaultsV2",
                                   "HXRestoreDefaults(): blockMask = 0x4, IFCBMask1 = 0x1, IFCBMask2 = 0x2",
                                   "Harrier: Multiple HXRestoreDefaultsV2: Region=0x4, Mask0=0x1, Mask1=0x2 ret = 0x0",
                                   "Exit: HXRestoreDefaultsV2: ret = 0",
                                   "Enter: HXSetInitFW",
                                   "HXSetInitFW: invalid ip address.",
                               }))
        << Dump(lines);
}

}  // namespace
}  // namespace hxm::ifcbtest
