// Where the OS layer's failure lines go.
#include <atomic>

#include "osdep/osd.h"

namespace {
std::atomic<OsdLogWriter> g_writer{nullptr};
}

void OSD_SetLogWriter(OsdLogWriter writer) { g_writer.store(writer, std::memory_order_release); }

void OSD_Log(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format, ...) {
    // Loaded once, so the null test and the call see the same writer. A replaced writer may still
    // be running after OSD_SetLogWriter returns, so it must stay callable.
    const OsdLogWriter writer = g_writer.load(std::memory_order_acquire);
    if (writer == nullptr) return;
    std::va_list args;
    va_start(args, format);
    writer(sourceFile, line, level, format, args);
    va_end(args);
}
