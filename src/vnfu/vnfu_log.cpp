/*
 * Keeps one trace callback per thread and hands it each formatted line synchronously, on the
 * thread that logs.
 */
#include "vnfu/vnfu_log.h"

#include <cstdarg>
#include <cstdio>

namespace hxm {

namespace {
thread_local VNFU_TRACE_CALLBACK g_sink = nullptr;
}

void vnfuSetTraceSink(VNFU_TRACE_CALLBACK sink) { g_sink = sink; }

VNFU_TRACE_CALLBACK vnfuTraceSink() { return g_sink; }

void vnfuLog(HX_UINT32 level, const char* format, ...) {
    VNFU_TRACE_CALLBACK sink = g_sink;
    if (sink == nullptr || level == VNFU_LOG_NONE || format == nullptr) return;
    char text[kVnfuLogMaxText + 1];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative result means formatting failed; the sink then gets an empty line, not undefined
    // bytes.
    if (written < 0) text[0] = '\0';
    sink(level, text);
}

}  // namespace hxm
