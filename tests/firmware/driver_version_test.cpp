// The driver version number of the driver's version text.
#include <string>

#include <gtest/gtest.h>

#include "firmware/mailbox.h"

namespace hxm {
namespace {

TEST(DriverVersion, NumberOfText) {
    const struct {
        const char* text;
        HX_UINT32 expected;
    } cases[] = {
        {"5.01.03.12", 50103},
        {"5.1", 50100},
        {"", 0},
        {nullptr, 0},
        {"6.03.32", 60332},
        {"6.03.32-k\n", 60332},
        {"  6\t3 . 2", 60302},  // runs of separators split once
        {"v6.03.32", 332},      // a field without leading digits counts 0
        {"abc", 0},
        {"5.01.03.12 build 77", 50103},
        // Over-long fields saturate instead of wrapping.
        {"99999999999999999999.1.1", 99999 * 10000 + 101},
        // Only the first 31 characters are read: the third field is cut off here.
        {"0000000000000000000000000001.2.3", 10200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vnutil_GetDriverVersion(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
}  // namespace hxm
