// System error texts, the last OS error and the queries this system lacks.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "osdep/osd.h"

namespace hxm::test {
namespace {

// Checks that known system errors are turned into text that fits the caller's buffer with its
// terminator: five bytes leave room for four characters.
TEST(SystemMessageTest, KnownErrorsGetTheirTextCutToTheBuffer) {
    char buffer[64];
    OSD_FormatSystemMessage(ENOENT, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, std::strerror(ENOENT));
    char small[5];
    OSD_FormatSystemMessage(ENOENT, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(std::strerror(ENOENT)).substr(0, 4));
}

TEST(SystemMessageTest, UnknownErrorsLeaveTheBufferAsItWas) {
    // The first value is the status code the mutex tests see for an unavailable mutex, not a
    // system error number, so there is no text for it.
    const HX_UINT32 unknown[] = {0x20000088u, 123456u, 0xFFFFFFFFu};
    for (HX_UINT32 error : unknown) {
        char buffer[16] = "untouched";
        // The buffer is left alone, not emptied, so a caller can put a default text there
        // beforehand.
        OSD_FormatSystemMessage(error, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "untouched") << error;
    }
    OSD_FormatSystemMessage(ENOENT, nullptr, 10);  // no buffer: nothing happens
}

TEST(SystemMessageTest, LastErrorIsTheThreadsErrno) {
    errno = EACCES;
    EXPECT_EQ(OSD_LastError(), static_cast<HX_UINT32>(EACCES));
}

TEST(PlatformStubTest, QueriesThisSystemLacksSaySo) {
    char name[32] = "";
    // This query signals failure with all bits set, while the boot time query below returns a
    // status code.
    EXPECT_EQ(OSD_GetVMwareOSDeviceName(1, name), 0xFFFFFFFFu);
    HX_UINT32 bootTime = 0;
    EXPECT_EQ(OSD_GetSystemBootTime(&bootTime), HX_STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace hxm::test
