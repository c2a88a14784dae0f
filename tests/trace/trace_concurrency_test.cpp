// Writers on several threads while another thread reconfigures the trace and
// the file rotates under them: no use of a closed file, and no torn lines.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "trace/trace_fixture.h"

namespace {

using hxmtest::OpenAdapter;
using hxmtest::TraceTest;

// Looks at the start only: a line torn by another writer would leave a piece that begins with none
// of these. "  00" covers the hex rows, whose offsets stay below 0100 for the dumps written here.
bool IsWholeLine(const std::string& line) {
    static const char* const kStarts[] = {"[Mon Dec 22 15:55:22 2025:00123] ", "user ", "  00", "Length Showing = ",
                                          "SRB_IO_CONTROL ", "EXT_IOCTL ", "IOCTL CMD: "};
    for (const char* start : kStarts) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

TEST_F(TraceTest, WritersWhileAnotherThreadRotatesAndReconfigures) {
    OpenAdapter adapter(4);
    std::vector<std::uint8_t> request(HX_IOCTL_DATA_OFFSET + 40, 0x11);
    std::string suffix = ".bak";
    std::string name = log_;
    // 2000 is the size at which the file rotates, small enough for the writers to reach it again
    // and again.
    ASSERT_EQ(HXEnableDebugTraceiSCSI(name.data(), suffix.data(), 2000, HX_TRACE_DATA), 0u);

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads already run; the rest outlives
        // them and is shared by reference.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                HXfprintf(4, "w.c", static_cast<HX_UINT32>(t), HX_TRACE_INFO, "writer %d line %d\n", t, i);
                HXfprintfND("w.c", 1, HX_TRACE_ENTER, "Enter: writer %d\n", t);
                HXUserTrace(0, "user %d %d\n", t, i);
                // The length counts what follows the 28-byte header, so the header is taken off
                // the buffer's size.
                hxm::HXTraceDumpRequest(4, request.data(), static_cast<HX_UINT32>(request.size() - 28));
                hxm::HXTraceHexDump(4, HX_TRACE_DATA, request.data(), 20);
            }
        });
    }
    std::thread configurer([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::string n = log_;
            std::string s = suffix;
            // Every fifth round passes no flags at all; the others trace data, flushing only when
            // i divides by 3. Rounds 0 to 4 give flush, no flush, no flush, flush, 0, while the
            // size limit goes through 500, 1000, 1500 and 2000.
            const HX_UINT32 flags = (i % 5 == 4) ? 0u : HX_TRACE_DATA | ((i % 3) ? HX_TRACE_NO_FLUSH : 0u);
            HXEnableDebugTraceiSCSI(n.data(), s.data(), 500 + (i % 4) * 500, flags);
            std::this_thread::yield();
        }
    });
    // The writers end first, so the reconfiguring goes on for as long as they write. stop has to
    // be set before the last join, or that thread would never end.
    for (auto& w : writers) w.join();
    stop.store(true);
    configurer.join();
    Disable();

    for (const std::string& path : {log_, log_ + ".bak"}) {
        const std::string text = ReadFile(path);
        // back() needs at least one character, and a rotation or a reconfiguration can leave a
        // file with nothing in it.
        if (text.empty()) continue;
        EXPECT_EQ(text.back(), '\n') << path;
        for (const std::string& line : Lines(text)) EXPECT_TRUE(IsWholeLine(line)) << path << ": " << line;
    }
}

}  // namespace
