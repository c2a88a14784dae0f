// Files the library writes through stdio: what OSD_OpenOutputFile refuses, and that it
// refuses before anything is changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "support/other_user.h"

namespace hxm::test {
namespace {

// Every test gets a new directory under /tmp, and the helpers build paths in it, open them through
// the library and read files back with the standard library. The tests check two things about a
// refused open: which errno value comes out, and that the bytes already in the file are still
// there. A successful open is checked for the permission bits of the new file. The directory and
// its contents are deleted after each test, whatever its outcome.
class OutputStream : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hxm_osd_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const char* leaf) const { return dir_ + "/" + leaf; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Folds the result into one number: 0 when a stream came back, which is closed here, else the
    // reported error. A failure that left the error at 0 would also read as 0 and so miss the
    // non-zero codes the cases expect.
    static HX_UINT32 OpenError(const std::string& path, OsdFileMode mode) {
        HX_UINT32 error = 0;
        std::FILE* file = OSD_OpenOutputFile(path.c_str(), mode, &error);
        if (file != nullptr) std::fclose(file);
        return file != nullptr ? 0 : error;
    }
    std::string dir_;
};

TEST_F(OutputStream, RefusesWhatIsNotAPlainFileOfItsOwnName) {
    std::ofstream(Path("target")) << "kept\n";
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        const char* leaf;
        OsdFileMode mode;
        HX_UINT32 error;
    } cases[] = {
        {"link", OsdFileMode::kTruncate, ELOOP},
        {"link", OsdFileMode::kAppend, ELOOP},
        {"fifo", OsdFileMode::kAppend, ENXIO},  // no reader: refused at once, never waits
        {"folder", OsdFileMode::kTruncate, EISDIR},
        {"target", OsdFileMode::kCreateNew, EEXIST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenError(Path(c.leaf), c.mode), c.error) << c.leaf;
    }
    // The cases reached this file through the link with kTruncate and kAppend and directly with
    // kCreateNew, so unchanged text shows that none of them emptied it.
    EXPECT_EQ(Read(Path("target")), "kept\n");
    HX_UINT32 error = 0;
    EXPECT_EQ(OSD_OpenOutputFile(nullptr, OsdFileMode::kAppend, &error), nullptr);
    EXPECT_EQ(error, static_cast<HX_UINT32>(ENOENT));
}

TEST_F(OutputStream, CreatesOwnerOnlyAndTruncatesOnlyWhatItMayWrite) {
    // With no umask to take bits away, the 0600 checked below has to come from the open itself.
    // The umask belongs to the whole process, hence the 022 set again further down.
    umask(0);
    std::FILE* file = OSD_OpenOutputFile(Path("new").c_str(), OsdFileMode::kTruncate, nullptr);
    ASSERT_NE(file, nullptr);
    std::fputs("dump", file);
    std::fclose(file);
    struct stat st {};
    ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    umask(022);

    // The owner-only half above has already run, so a skip here drops just the part about the
    // other user's file.
    if (!CanActAsOtherUser()) GTEST_SKIP() << "the other user's file needs root";
    // mkdtemp makes the directory 0700, where the other user could not create a file. Mode 01777
    // opens it to everyone.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    ASSERT_EQ(RunAsOtherUser([&] {
                  std::ofstream(Path("theirs")) << "their data\n";
                  return 0;
              }),
              0);
    EXPECT_EQ(OpenError(Path("theirs"), OsdFileMode::kTruncate), static_cast<HX_UINT32>(EACCES));
    HX_UINT32 error = 0;
    EXPECT_EQ(OSD_CreateOutputFile(Path("theirs").c_str(), &error), OSD_INVALID_HANDLE);
    EXPECT_EQ(error, static_cast<HX_UINT32>(EACCES));
    EXPECT_EQ(Read(Path("theirs")), "their data\n") << "refused before it was emptied";
}

}  // namespace
}  // namespace hxm::test
