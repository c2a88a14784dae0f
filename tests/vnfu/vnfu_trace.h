// Collects the flash image library's trace lines of the calling thread.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "vnfu/vnfu_log.h"

namespace hxm::test {

class VnfuTraceLines {
public:
    VnfuTraceLines() : previous_(vnfuTraceSink()) {
        Lines().clear();
        vnfuSetTraceSink(&Collect);
    }
    ~VnfuTraceLines() { vnfuSetTraceSink(previous_); }
    VnfuTraceLines(const VnfuTraceLines&) = delete;
    VnfuTraceLines& operator=(const VnfuTraceLines&) = delete;

    const std::vector<std::string>& lines() const { return Lines(); }
    bool Has(const std::string& text) const {
        return std::any_of(Lines().begin(), Lines().end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    void Clear() { Lines().clear(); }
    // A sink for device rows whose lines the collector is to see.
    static void Collect(HX_UINT32, const char* text) { Lines().emplace_back(text); }

private:
    static std::vector<std::string>& Lines() {
        thread_local std::vector<std::string> lines;
        return lines;
    }
    VNFU_TRACE_CALLBACK previous_;
};

}  // namespace hxm::test
