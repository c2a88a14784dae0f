/*
 * Writes one core-dump block to the trace at data level. The 16 header bytes are printed as they
 * are, while data bytes pass through MaskedBytes, which turns 32 of them at a time into short
 * strings for the format's %s fields. The first 32 bytes appear twice, once on their own and again
 * as row 0 of the full listing.
 */
#include "diag/core_dump_trace.h"

#include "ground/trace.h"

namespace hxm {
namespace {

// Data bytes of the block as they go into the trace: always masked, since
// adapter memory may hold CHAP secrets anywhere.
struct MaskedBytes {
    // Two characters and a terminating zero for each byte.
    char text[32][3];
    explicit MaskedBytes(const std::uint8_t* bytes) {
        for (int i = 0; i < 32; ++i) HXTraceByteText(bytes[i], true, text[i]);
    }
};

}  // namespace

void TraceCoreDumpFirstBlock(HX_UINT32 handle, const std::uint8_t* h, const std::uint8_t* d, std::size_t length) {
    // Leaves before any text is built when the level is off. MaskedBytes always reads 32 bytes, so
    // shorter data is refused.
    if (HXTraceSkip(HX_TRACE_DATA) || length < 32) return;
    HXTRACE(handle, HX_TRACE_DATA,
            "Dump GetMiniDump Structure Prior to Data Buffer In Hex, Then first 32 bytes of Buffer:\n");
    HXTRACE(handle, HX_TRACE_DATA,
            "%.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x  \n", h[0], h[1], h[2], h[3], h[4],
            h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
    const MaskedBytes first(d);
    const auto& f = first.text;
    HXTRACE(handle, HX_TRACE_DATA,
            "Buffer Read #%d,\n %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s\n %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s \n\n", 0,
            f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16],
            f[17], f[18], f[19], f[20], f[21], f[22], f[23], f[24], f[25], f[26], f[27], f[28], f[29], f[30], f[31]);
    // Whole rows only: 16384 bytes give 512 rows, and a shorter tail would be left out.
    for (std::size_t row = 0; row + 32 <= length; row += 32) {
        const MaskedBytes m(d + row);
        const auto& r = m.text;
        HXTRACE(handle, HX_TRACE_DATA,
                "%.5d:  %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s \n",
                static_cast<int>(row), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12],
                r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23], r[24], r[25], r[26], r[27],
                r[28], r[29], r[30], r[31]);
    }
}

}  // namespace hxm
