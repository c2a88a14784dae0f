// Files that another local user may have written where the library and the
// simulator look: device maps and state folders of any shape get a clear
// status or message, never a crash, and are never acted on.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"
#include "osdep/osd_hooks.h"
#include "support/sim_fixture.h"

namespace hxm::stresstest {
namespace {

// Puts `device` into the section unescaped, so NULs and oversized values reach the map file
// exactly as the case spells them.
std::string Section(unsigned port, const std::string& device) {
    return "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port) + "]\nDriver=vna61xx\nInterrupt=dword:11\n" +
           "Device=" + device + "\n\n";
}

// The seed fixes the whole sequence, so a failing case fails with the same bytes on the next run.
// Each generator value gives one byte, its low eight bits.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

TEST(HostileInput, DeviceMapsOfAnyShapeOpenNothing) {
    test::TempDir dir("hxm_hostile");
    std::string manySections;
    // With `i % 200` each port number comes up 15 times, so this map also tests duplicate
    // sections.
    for (unsigned i = 0; i < 3000; ++i) manySections += Section(i % 200, "unix:" + dir.path().string() + "/none.sock");
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"one line of 2 MiB", std::string(2u << 20, 'A')},
        {"a line of 512 KiB in a section", Section(0, "unix:/" + std::string(512u << 10, 'x'))},
        {"3000 sections naming no daemon", manySections},
        {"binary bytes", RandomBytes(64u << 10, 7)},
        {"NULs inside the values", Section(0, std::string("unix:/tmp/a\0b.sock", 18))},
        {"a device that is not a socket", Section(0, "unix:/etc/passwd")},
        {"an endpoint of no known kind", Section(0, "tcp:127.0.0.1:1")},
        {"an empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "devicemap";
        // The unnamed stream is closed at the end of this statement, so the whole map is on disk
        // before the open below. Truncating matters because every case reuses the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        hxm_osd_set_device_map(path.c_str());
        HX_UINT32 handle = 0;
        const HX_UINT32 rc = HXOpenDeviceiSCSI(0, &handle);
        // EXPECT rather than ASSERT lets the remaining maps run and the reset after the loop
        // happen.
        EXPECT_NE(rc, 0u) << "an adapter was opened from this map";
        EXPECT_NE(HXGetErrorStringiSCSI(rc), nullptr);
    }
    hxm_osd_set_device_map(nullptr);
}

// hxsimd started on a state folder whose files someone else wrote: it says
// what is wrong and exits, and serves nothing.
TEST(HostileInput, StateFoldersOfAnyShapeAreRefusedWithAMessage) {
    const struct {
        const char* name;
        const char* file;
        std::string contents;
    } cases[] = {
        {"binary configuration", "config.json", RandomBytes(4096, 11)},
        {"configuration of the wrong shape", "config.json", R"({"ports": 17})"},
        {"a port of no known kind", "config.json", R"({"ports": [{"number": 0, "kind": "toaster"}]})"},
        {"a million ports", "config.json", "{\"ports\": [" + [] {
             std::string s;
             for (int i = 0; i < 1000000; ++i) s += (i ? ",{}" : "{}");
             return s;
         }() + "]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("hxm_hostile_state");
        const auto state = dir.path() / "state";
        std::filesystem::create_directory(state);
        std::filesystem::permissions(state, std::filesystem::perms::owner_all);
        std::ofstream(state / c.file, std::ios::binary) << c.contents;
        // `timeout` turns a daemon that keeps running into exit code 124, and `2>&1` brings its
        // error text into the pipe, which carries standard output alone.
        const std::string command = "timeout 60 '" + std::string(HXM_BINARY_DIR) + "/hxsimd' --state '" + state.string() +
                                    "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        // Called only after reading to end of file; waiting earlier could leave a talkative child
        // blocked on a full pipe.
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_NE(WEXITSTATUS(status), 0) << output;
        // 124 is nonzero too, so the check above would accept a daemon that ran until the timeout.
        EXPECT_NE(WEXITSTATUS(status), 124) << "hxsimd served a folder it should refuse: " << output;
        EXPECT_EQ(output.find("serving"), std::string::npos) << output;
        EXPECT_NE(output.find("hxsimd:"), std::string::npos) << "no message: " << output;
        EXPECT_FALSE(std::filesystem::exists(state / "devicemap"));
    }
}

}  // namespace
}  // namespace hxm::stresstest
