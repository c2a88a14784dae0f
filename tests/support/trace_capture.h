// A trace log in a fresh temporary folder, read back by the frame tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hxm/hxm.h"

namespace hxm::test {

// Points the library's trace at trace.log in its own new folder for as long as the object lives.
// The enabling call takes no adapter or handle, so a second capture would redirect the first one's
// trace.
class TraceCapture {
public:
    // flags: HXEnableDebugTraceiSCSI's trace flags (threshold and bits).
    explicit TraceCapture(HX_UINT32 flags = HX_TRACE_LEVEL_MASK) {
        // mkdtemp writes the chosen name over the six X, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "hxm_frame_trace_XXXXXX").string();
        const char* dir = mkdtemp(pattern.data());
        EXPECT_NE(dir, nullptr);
        dir_ = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
        path_ = (std::filesystem::path(dir_) / "trace.log").string();
        EXPECT_EQ(HXEnableDebugTraceiSCSI(path_.data(), nullptr, 0, flags), 0u);
    }
    ~TraceCapture() {
        HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, 0);
        // With an error_code remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Every line as written, prefix included, each with its line end.
    std::vector<std::string> RawLines() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::string> lines;
        std::string text = all.str();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // end moves past the line feed so that the line keeps it; a last line without one runs
            // to the end: "a\nb" gives "a\n" and "b".
            end = end == std::string::npos ? text.size() : end + 1;
            lines.push_back(text.substr(start, end - start));
            start = end;
        }
        return lines;
    }

    // The lines with the "[time:ms] file(line): " prefix removed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const std::string& raw : RawLines()) lines.push_back(StripPrefix(raw));
        return lines;
    }

    // Finds the first "] " and then the first "): " after it: "[t:1] a.c(7): hi" is cut at 11 + 3
    // and leaves "hi". A line without both marks comes back whole.
    static std::string StripPrefix(const std::string& raw) {
        const std::size_t close = raw.find("] ");
        if (raw.empty() || raw[0] != '[' || close == std::string::npos) return raw;
        const std::size_t colon = raw.find("): ", close);
        return colon == std::string::npos ? raw : raw.substr(colon + 3);
    }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace hxm::test
