#include "diag/core_dump_trace.h"

#include <string>

#include "ground/trace.h"

namespace hxm {
namespace {

// The block's bytes as a dump row shows them: groups of four bytes, each
// byte masked ("**"). The block is adapter memory, which holds the CHAP
// secrets somewhere the library cannot tell, so no data byte is shown.
std::string MaskedGroups(std::size_t count, const char* separator) {
    std::string text;
    char byte[3];
    HXTraceByteText(0, true, byte);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0 && i % 4 == 0) text += separator;
        text += byte;
    }
    return text;
}

}  // namespace

void TraceCoreDumpFirstBlock(HX_UINT32 handle, const std::uint8_t* h, const std::uint8_t* /*data*/,
                             std::size_t length) {
    if (HXTraceSkip(HX_TRACE_DATA) || length < 32) return;
    HXTRACE(handle, HX_TRACE_DATA,
            "Dump GetMiniDump Structure Prior to Data Buffer In Hex, Then first 32 bytes of Buffer:\n");
    // The record's header (lengths, offset, flag) holds no adapter memory.
    HXTRACE(handle, HX_TRACE_DATA,
            "%.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x  \n", h[0], h[1], h[2], h[3], h[4],
            h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
    const std::string half = MaskedGroups(16, " ");
    HXTRACE(handle, HX_TRACE_DATA, "Buffer Read #%d,\n %s\n %s \n\n", 0, half.c_str(), half.c_str());
    const std::string row = MaskedGroups(32, " ");
    for (std::size_t at = 0; at + 32 <= length; at += 32) {
        HXTRACE(handle, HX_TRACE_DATA, "%.5d:  %s \n", static_cast<int>(at), row.c_str());
    }
}

}  // namespace hxm
