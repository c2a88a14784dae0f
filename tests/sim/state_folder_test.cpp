// The simulator's state folder: refused when another user owns it or others
// may write it, leftovers of interrupted writes removed at start, and files
// written owner-only through temporary files that nobody can plant.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/driver/config.h"
#include "sim/driver/driver.h"
#include "sim/driver/state_files.h"
#include "support/other_user.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

using hxm::test::CanActAsOtherUser;
using hxm::test::RunAsOtherUser;
using hxm::test::TempDir;

// A file that cannot be opened reads as an empty string, the same as an empty file, so the tests
// compare against known, non-empty text.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t ModeOf(const std::filesystem::path& path) {
    // lstat looks at a link itself and not at its target. The mask drops the file type and keeps
    // the permission, set-id and sticky bits, so a regular file of mode 0100600 gives 0600. A
    // missing path gives 0.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A process id that no process has: a child that has already ended.
pid_t DeadPid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, so test output is
    // not written twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The wait above matters: until it is reaped, an ended child still holds its process id and
    // would look as if it were running.
    return child;
}

// A root-only file outside the state folder, and a state folder whose temp
// names are taken by links to it.
class PlantedFolder : public testing::Test {
protected:
    void SetUp() override {
        secret_ = dir_.path() / "root-only";
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before the mode changes.
        std::ofstream(secret_) << "secret\n";
        ::chmod(secret_.c_str(), 0600);
        // The folder is only named here. Each test creates it itself, because owner and mode are
        // what the tests vary.
        state_ = dir_.path() / "state";
    }
    // Links under every temporary name an earlier writer of config.json made.
    void PlantLinks() {
        for (int n = 0; n < 4; ++n) {
            const std::string name = "config.json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n);
            ASSERT_EQ(::symlink(secret_.c_str(), (state_ / name).c_str()), 0);
        }
    }
    TempDir dir_;
    std::filesystem::path secret_;
    std::filesystem::path state_;
};

TEST_F(PlantedFolder, FolderOfAnotherUserIsRefusedAndNothingIsWritten) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    // The temporary folder is opened up so that the other user can create the state folder inside
    // it.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(RunAsOtherUser([&] {
                  // mkdir applies the umask to its mode, so the chmod is needed to get 0777 for
                  // certain. Any failed step returns 1, which the comparison with 0 reports.
                  if (::mkdir(state_.c_str(), 0777) != 0 || ::chmod(state_.c_str(), 0777) != 0) return 1;
                  for (int n = 0; n < 4; ++n) {
                      const std::string name = "config.json.tmp." + std::to_string(n);
                      if (::symlink(secret_.c_str(), (state_ / name).c_str()) != 0) return 1;
                  }
                  return ::symlink(secret_.c_str(), (state_ / "config.json").c_str()) == 0 ? 0 : 1;
              }),
              0);
    std::string error;
    EXPECT_EQ(Driver::FromState(state_, std::nullopt, error), nullptr);
    // The message must name the owner, here uid 65534, so this check also tells the refusal apart
    // from one about the folder's mode.
    EXPECT_NE(error.find("belongs to uid 65534"), std::string::npos) << error;

    // The daemon refuses it the same way.
    const std::string command =
        std::string(HXM_BINARY_DIR) + "/hxsimd --state " + state_.string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // system() returns a wait status, and the exit code may be read from it only if the process
    // ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The test runs as root here, and mode 0600 does not stop root from writing through a link.
    // The unchanged text therefore shows that nothing was written that way.
    EXPECT_EQ(Read(secret_), "secret\n");
    EXPECT_TRUE(std::filesystem::is_symlink(state_ / "config.json")) << "the other user's names are left alone";
}

TEST_F(PlantedFolder, OwnFolderOpenToOthersIsRefused) {
    ASSERT_EQ(::mkdir(state_.c_str(), 0700), 0);
    // This is the mode usual for /tmp. The sticky bit keeps others from removing names they do not
    // own, but not from creating new ones, so the folder is refused all the same.
    ASSERT_EQ(::chmod(state_.c_str(), 01777), 0);
    std::string error;
    EXPECT_EQ(Driver::FromState(state_, std::nullopt, error), nullptr);
    EXPECT_NE(error.find("can be written by other users"), std::string::npos) << error;
    // The refusal comes before any write, so no configuration file is left in the folder.
    EXPECT_FALSE(std::filesystem::exists(state_ / kConfigFileName));
}

TEST_F(PlantedFolder, OwnFolderWritesNeverFollowLinksAndAreOwnerOnly) {
    std::string error;
    ASSERT_TRUE(CreateStateDir(state_, error)) << error;
    EXPECT_EQ(ModeOf(state_), 0700u);
    PlantLinks();
    // With an empty umask nothing is masked off, so the 0600 checked below has to come from the
    // writer itself.
    umask(0);
    ASSERT_TRUE(WriteFileAtomically(state_ / kConfigFileName, "{}\n", error)) << error;
    umask(022);
    EXPECT_EQ(Read(secret_), "secret\n");
    EXPECT_EQ(Read(state_ / kConfigFileName), "{}\n");
    // The target must be a regular file of its own. ModeOf does not follow links either, so the
    // mode below is that of the file and not of something it points at.
    EXPECT_FALSE(std::filesystem::is_symlink(state_ / kConfigFileName));
    EXPECT_EQ(ModeOf(state_ / kConfigFileName), 0600u);
}

TEST(StateFolder, LeftoversOfInterruptedWritesGoAtStart) {
    TempDir dir;
    const auto state = dir.path() / "state";
    std::string error;
    ASSERT_TRUE(CreateStateDir(state, error)) << error;
    const auto outside = dir.path() / "outside";
    std::ofstream(outside) << "outside\n";
    const std::string dead = std::to_string(DeadPid());
    // These names share the form name, ".tmp.", process id, suffix, with an id that no longer
    // runs. The suffix may be a counter or letters and digits, and the part in front need not be a
    // known state file.
    const std::string gone[] = {"config.json.tmp." + dead + ".0", "port3.flash.tmp." + dead + ".a1B2c3",
                                "link.tmp." + dead + ".7"};
    // Each name misses one condition: the first has no ".tmp." part, the second names a live
    // process, and the third has no process id after ".tmp.".
    const std::string kept[] = {"port3.flash", "config.json.tmp.1.0" /* pid 1 runs */, "notes.tmp.txt"};
    // 2 << 20 is 2097152 bytes, so a leftover of 2 MiB is covered as well as a short one.
    std::ofstream(state / gone[0]) << std::string(2 << 20, 'x');
    std::ofstream(state / gone[1]) << "half a flash";
    ASSERT_EQ(::symlink(outside.c_str(), (state / gone[2]).c_str()), 0);
    for (const auto& name : kept) std::ofstream(state / name) << "keep\n";

    auto driver = Driver::FromState(state, std::nullopt, error);
    ASSERT_NE(driver, nullptr) << error;
    // symlink_status looks at the name itself. A plain exists() follows links and would report a
    // link with a missing target as gone.
    for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(state / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(state / name)) << name;
    EXPECT_EQ(Read(outside), "outside\n") << "a leftover link is removed, not what it points at";
}

}  // namespace
}  // namespace hxsim
