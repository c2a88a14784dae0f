// The flash image library's trace: every line goes to the trace callback of
// the device row that the current operation selected. The library never
// writes to the trace log itself.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// Levels passed to a trace callback.
inline constexpr HX_UINT32 VNFU_LOG_FLOW = 0;
inline constexpr HX_UINT32 VNFU_LOG_WARNING = 1;
inline constexpr HX_UINT32 VNFU_LOG_FAILURE = 2;
inline constexpr HX_UINT32 VNFU_LOG_ERROR = 3;
inline constexpr HX_UINT32 VNFU_LOG_INFO = 4;
inline constexpr HX_UINT32 VNFU_LOG_NONE = 5;  // written nowhere

// Longest line passed to a sink (the rest is cut).
inline constexpr unsigned kVnfuLogMaxText = 255;

using VNFU_TRACE_CALLBACK = void (*)(HX_UINT32 level, const char* text);

// The sink of the calling thread: each thread that runs a library operation
// has its own, so operations on several threads never swap each other's sink.
void vnfuSetTraceSink(VNFU_TRACE_CALLBACK sink);
VNFU_TRACE_CALLBACK vnfuTraceSink();

// Formats at most kVnfuLogMaxText characters and passes them to the sink;
// level 5 and an unset sink write nothing.
void vnfuLog(HX_UINT32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the calling thread's sink for its lifetime and puts the previous one
// back after (tests and callers that switch sinks for one call).
class ScopedVnfuTraceSink {
public:
    explicit ScopedVnfuTraceSink(VNFU_TRACE_CALLBACK sink) : previous_(vnfuTraceSink()) { vnfuSetTraceSink(sink); }
    ~ScopedVnfuTraceSink() { vnfuSetTraceSink(previous_); }
    ScopedVnfuTraceSink(const ScopedVnfuTraceSink&) = delete;
    ScopedVnfuTraceSink& operator=(const ScopedVnfuTraceSink&) = delete;

private:
    VNFU_TRACE_CALLBACK previous_;
};

}  // namespace hxm
