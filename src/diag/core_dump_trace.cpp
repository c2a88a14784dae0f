#include "diag/core_dump_trace.h"

#include "ground/trace.h"

namespace hxm {

void TraceCoreDumpFirstBlock(HX_UINT32 handle, const std::uint8_t* h, const std::uint8_t* d, std::size_t length) {
    if (HXTraceSkip(HX_TRACE_DATA) || length < 32) return;
    HXTRACE(handle, HX_TRACE_DATA,
            "Dump GetMiniDump Structure Prior to Data Buffer In Hex, Then first 32 bytes of Buffer:\n");
    HXTRACE(handle, HX_TRACE_DATA,
            "%.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x  \n", h[0], h[1], h[2], h[3], h[4],
            h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
    HXTRACE(handle, HX_TRACE_DATA,
            "Buffer Read #%d,\n %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x\n "
            "%.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x \n\n",
            0, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15],
            d[16], d[17], d[18], d[19], d[20], d[21], d[22], d[23], d[24], d[25], d[26], d[27], d[28], d[29], d[30],
            d[31]);
    for (std::size_t row = 0; row + 32 <= length; row += 32) {
        const std::uint8_t* r = d + row;
        HXTRACE(handle, HX_TRACE_DATA,
                "%.5d:  %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x "
                "%.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x %.2x%.2x%.2x%.2x \n",
                static_cast<int>(row), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12],
                r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23], r[24], r[25], r[26], r[27],
                r[28], r[29], r[30], r[31]);
    }
}

}  // namespace hxm
