// Fixture for the trace tests: a private folder for the log files, a fixed
// virtual clock, and tracing switched off again after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ground/adapter_table.h"
#include "ground/trace.h"
#include "ground/trace_sink.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"

namespace hxmtest {

// Mon Dec 22 15:55:22.123 2025 UTC.
inline constexpr std::uint64_t kClockMs = 1766418922123ull;
// This is kClockMs as a trace line shows it in UTC; the last time field is its remainder of 123
// milliseconds, padded to five digits.
inline constexpr const char* kPrefixTime = "[Mon Dec 22 15:55:22 2025:00123] ";

class TraceTest : public testing::Test {
protected:
    void SetUp() override {
        // The expected prefix is in UTC, so the zone is pinned before any line is written; tzset
        // makes the C library take up the new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
        hxm_osd_use_virtual_clock(1, kClockMs);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folder.
        std::string leaf = std::string("hxm_trace_") + std::to_string(getpid()) + "_" + info->test_suite_name() +
                           "_" + info->name();
        // Parameterized tests have names such as "SourcePaths/PrefixTest" and "ExactPrefix/0";
        // their slashes would otherwise make nested folders.
        for (char& c : leaf) {
            if (c == '/') c = '_';
        }
        dir_ = std::filesystem::temp_directory_path() / leaf;
        // The log is opened for appending, so a leftover from an earlier run would show up in the
        // contents a test compares.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        log_ = (dir_ / "trace.log").string();
    }

    void TearDown() override {
        // Tracing is global to the process and outlives the fixture; the log is closed here before
        // its folder is removed.
        Disable();
        hxm::HXTraceSetDataDump(true);
        hxm_osd_use_virtual_clock(0, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Configures tracing to the fixture's log file.
    HX_UINT32 Enable(HX_UINT32 flags, const char* suffix = nullptr, HX_INT32 maxSize = 0) {
        // The call takes writable strings, so it gets local copies. A null suffix is passed on as
        // null, not as an empty string.
        std::string name = log_;
        std::string suffixCopy = suffix != nullptr ? suffix : "";
        return HXEnableDebugTraceiSCSI(name.data(), suffix != nullptr ? suffixCopy.data() : nullptr, maxSize, flags);
    }

    static void Disable() { HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, 0); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Closes the log (flushing it) and returns its contents.
    std::string CloseAndRead() {
        Disable();
        return ReadFile(log_);
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path dir_;
    std::string log_;
};

// Makes adapter-table entry `handle` look open for the request dump.
class OpenAdapter {
public:
    // The old hDevice is saved before the body overwrites it, for the destructor to put back;
    // handle must be a valid index into globalDevice.
    explicit OpenAdapter(HX_UINT32 handle) : handle_(handle), saved_(hxm::globalDevice[handle].hDevice) {
        hxm::globalDevice[handle].hDevice = 5;
    }
    ~OpenAdapter() { hxm::globalDevice[handle_].hDevice = saved_; }
    OpenAdapter(const OpenAdapter&) = delete;
    OpenAdapter& operator=(const OpenAdapter&) = delete;

private:
    HX_UINT32 handle_;
    OSD_HANDLE saved_;
};

}  // namespace hxmtest
