// The trace file in a folder that other users can write: a link or a file
// that another user put under the trace file's name is never written, and
// the files the trace makes are readable by their owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/other_user.h"
#include "trace/trace_fixture.h"

namespace {

using hxm::test::CanActAsOtherUser;
using hxm::test::RunAsOtherUser;
using hxmtest::TraceTest;

class TraceFileSafety : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // The fixture's folder becomes a shared one, like the system's
        // temporary folder: everyone may write, only owners may remove.
        ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
        private_ = dir_.string() + "_private";
        std::filesystem::create_directories(private_);
        secret_ = private_ + "/root-only";
        std::ofstream(secret_) << "secret\n";
        ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
    }
    void TearDown() override {
        TraceTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(private_, ignored);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::string private_;
    std::string secret_;
};

TEST_F(TraceFileSafety, LinkPlantedByAnotherUserIsNotFollowed) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(RunAsOtherUser([&] { return symlink(secret_.c_str(), log_.c_str()) == 0 ? 0 : 1; }), 0);
    // ELOOP, or EACCES where the system itself protects links in shared folders.
    const HX_UINT32 rc = Enable(HX_TRACE_INFO);
    EXPECT_TRUE(rc == static_cast<HX_UINT32>(ELOOP) || rc == static_cast<HX_UINT32>(EACCES)) << rc;
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "adapter data\n");
    HXUserTrace(0, "more adapter data\n");
    Disable();
    EXPECT_EQ(ReadFile(secret_), "secret\n");
}

TEST_F(TraceFileSafety, FileOfAnotherUserInTheSharedFolderIsNotWritten) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(RunAsOtherUser([&] {
                  std::ofstream(log_) << "theirs\n";
                  return chmod(log_.c_str(), 0666) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(Enable(HX_TRACE_INFO), static_cast<HX_UINT32>(EACCES));
    HXUserTrace(0, "adapter data\n");
    Disable();
    EXPECT_EQ(ReadFile(log_), "theirs\n") << "nothing is appended for the other user to read";
}

TEST_F(TraceFileSafety, NewTraceAndBackupAreOwnerOnly) {
    umask(022);
    ASSERT_EQ(Enable(HX_TRACE_INFO, ".bak", 100), 0u);
    EXPECT_EQ(ModeOf(log_), 0600u);
    for (int i = 0; i < 3; ++i) HXUserTrace(0, "%-98d|\n", i);  // rotates before the third line
    EXPECT_EQ(ModeOf(log_ + ".bak"), 0600u);
    EXPECT_EQ(ModeOf(log_), 0600u);
    EXPECT_EQ(CloseAndRead().substr(0, 2), "2 ");
}

TEST_F(TraceFileSafety, OwnExistingTraceIsAppendedAsBefore) {
    std::ofstream(log_) << "earlier\n";
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    HXUserTrace(0, "later\n");
    EXPECT_EQ(CloseAndRead(), "earlier\nlater\n");
}

}  // namespace
