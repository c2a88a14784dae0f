// Files written on request: mode 0600 whatever the umask, an existing file
// emptied and made private, links and non-regular files refused, a missing
// folder reported as ENOENT, every byte written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "support/sim_fixture.h"

namespace hxm::test {
namespace {

namespace fs = std::filesystem;

// Writes files through the OSD output-file calls and checks contents, mode and error codes with
// plain system calls and streams, independently of the code under test. WriteAll runs the normal
// sequence of create, write and close, while the refusal test calls create alone to see its error.
// The tests work inside a temporary folder of their own. Reading is done in binary so that zero
// bytes and bytes above 127 compare exactly.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow a link, so the mode is that of the path itself. The mask drops the file
// type and keeps the permission and special bits.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

bool WriteAll(const fs::path& path, const std::string& text, HX_UINT32* error = nullptr) {
    const OSD_HANDLE f = OSD_CreateOutputFile(path.c_str(), error);
    if (f == OSD_INVALID_HANDLE) return false;
    const bool wrote = OSD_WriteOutputFile(f, text.data(), text.size(), error);
    // The close stands first in the condition so that it also runs after a failed write; the other
    // order would leak the handle.
    return OSD_CloseOutputFile(f) && wrote;
}

TEST(OutputFileTest, NewFileIsPrivateWhateverTheUmask) {
    TempDir dir("hxm_osd_file");
    // A umask of 0 removes no permission bits, so 0600 can only come from the create call. The
    // umask belongs to the whole process and is restored before the first ASSERT, which could
    // leave the test early.
    const mode_t old = umask(0);
    const fs::path path = dir.path() / "dump.bin";
    // The explicit length of 9 is needed because the text starts with a zero byte; without it the
    // string would be empty.
    const bool ok = WriteAll(path, std::string("\x00\x01secret\xff", 9));
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(Contents(path), std::string("\x00\x01secret\xff", 9));
}

TEST(OutputFileTest, ExistingFileIsReplacedAndMadePrivate) {
    TempDir dir("hxm_osd_file");
    const fs::path path = dir.path() / "dump.bin";
    {
        std::ofstream out(path, std::ios::binary);
        // The old content is much longer than the new text, so a file that was not emptied would
        // show leftover x characters after it.
        out << std::string(5000, 'x');
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(WriteAll(path, "new"));
    EXPECT_EQ(Contents(path), "new");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(OutputFileTest, RefusedPathsGiveTheirErrorAndTouchNothing) {
    TempDir dir("hxm_osd_file");
    const fs::path target = dir.path() / "elsewhere";
    {
        std::ofstream out(target, std::ios::binary);
        out << "keep";
    }
    const fs::path link = dir.path() / "link";
    fs::create_symlink(target, link);
    const fs::path fifo = dir.path() / "fifo";
    // The FIFO has no reader, and a plain blocking open for writing would hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        fs::path path;
        HX_UINT32 error;
    } cases[] = {
        {dir.path() / "no-such-folder" / "dump.bin", ENOENT},
        {link, ELOOP},
        {fifo, ENXIO},  // no reader: refused at once instead of waiting
        {dir.path(), EISDIR},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        HX_UINT32 error = 0;
        EXPECT_EQ(OSD_CreateOutputFile(c.path.c_str(), &error), OSD_INVALID_HANDLE) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // Both the path and the error pointer may be null; the call must fail without storing an
    // error.
    EXPECT_EQ(OSD_CreateOutputFile(nullptr, nullptr), OSD_INVALID_HANDLE);
    // The link's target keeps its content, so the refusal came before anything was emptied through
    // the link.
    EXPECT_EQ(Contents(target), "keep");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(OutputFileTest, LargeWritesArriveWholeAndDeleteRemoves) {
    TempDir dir("hxm_osd_file");
    const fs::path path = dir.path() / "big.bin";
    // 3 MiB plus 17 bytes is 3145745, not a multiple of any usual block size, so a final partial
    // write is covered too.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats only after 256 bytes, so a piece written twice or at a shifted place
    // normally shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(WriteAll(path, data));
    EXPECT_EQ(Contents(path), data);
    EXPECT_TRUE(OSD_DeleteFile(path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    // The file is already gone, so the second delete reports failure instead of counting a missing
    // file as success.
    EXPECT_FALSE(OSD_DeleteFile(path.c_str()));
    EXPECT_FALSE(OSD_WriteOutputFile(OSD_INVALID_HANDLE, "x", 1, nullptr));
    EXPECT_FALSE(OSD_CloseOutputFile(OSD_INVALID_HANDLE));
}

}  // namespace
}  // namespace hxm::test
