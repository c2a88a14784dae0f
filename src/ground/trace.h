// Trace log: the line writers, the level filter, rotation and the dump helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

extern "C" {
// Writes one prefixed trace line. device 0x20000065 means "no adapter": the
// current device stands for it. Returns the characters written to the file.
HX_UINT32 HXfprintf(HX_UINT32 device, const char* sourceFile, HX_UINT32 line, HX_UINT32 level,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
// The same without a device; format must not be null.
HX_UINT32 HXfprintfND(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}

namespace hxm {

namespace trace {
// False while tracing is off (flags 0): the trace macros then skip the call
// altogether, with one inline check.
extern std::atomic<bool> g_on;
inline bool On() { return g_on.load(std::memory_order_relaxed); }
}  // namespace trace

// True when a line of this level is not to be written.
bool HXTraceSkip(HX_UINT32 level);
// Size check and rotation; called before every line is written.
void HXTraceRotate();
// Dump of a driver control request that starts with the 28-byte control
// header; length counts from the start of the 112-byte driver record.
void HXTraceDumpRequest(HX_UINT32 device, const void* request, HX_UINT32 length);
// Hex dumps, capped at 768 bytes by HXTraceDumpBuffer.
void HXTraceDumpBuffer(HX_UINT32 device, HX_UINT32 level, const void* data, HX_UINT32 length);
void HXTraceHexDump(HX_UINT32 device, HX_UINT32 level, const void* data, HX_UINT32 length);
// Display names of a request; "Unknown" / "Unknown SubCode" when not listed.
void HXTraceIoctlNames(HX_UINT32 commandCode, HX_UINT32 subCode, const char** commandName,
                       const char** subCodeName);

// The data dump switch: while off, request dumps leave out their data part.
void HXTraceSetDataDump(bool on);
bool HXTraceDataDumpOn();

// Turns the data dump off for its lifetime (CHAP transfers) and restores the
// state it found after, so that guards nest: an inner transfer never turns
// the dump back on inside an outer one.
class ScopedDataDumpOff {
public:
    ScopedDataDumpOff() : ScopedDataDumpOff(true) {}
    // Does nothing when `off` is false.
    explicit ScopedDataDumpOff(bool off) : wasOn_(HXTraceDataDumpOn()) {
        if (off) HXTraceSetDataDump(false);
    }
    ~ScopedDataDumpOff() { HXTraceSetDataDump(wasOn_); }
    ScopedDataDumpOff(const ScopedDataDumpOff&) = delete;
    ScopedDataDumpOff& operator=(const ScopedDataDumpOff&) = delete;

private:
    bool wasOn_;
};

// A byte range of the data part of driver requests (counted from the first
// byte after the 112-byte driver record) that holds secrets. While a
// ScopedTraceSecrets is alive, the request and reply dumps show the bytes of
// that range masked ("**" in the hex columns, '*' in the character columns)
// and the other bytes as usual. Guards nest: each restores the range it found.
struct TraceSecretRange {
    HX_UINT32 begin = 0;
    HX_UINT32 end = 0;  // one past the last secret byte; begin == end: none
    bool Contains(HX_UINT32 offset) const { return offset >= begin && offset < end; }
};
TraceSecretRange HXTraceSecretRange();
void HXTraceSetSecretRange(TraceSecretRange range);

class ScopedTraceSecrets {
public:
    ScopedTraceSecrets(HX_UINT32 begin, HX_UINT32 length)
        : previous_(HXTraceSecretRange()) {
        HXTraceSetSecretRange({begin, length > ~begin ? ~0u : begin + length});
    }
    ~ScopedTraceSecrets() { HXTraceSetSecretRange(previous_); }
    ScopedTraceSecrets(const ScopedTraceSecrets&) = delete;
    ScopedTraceSecrets& operator=(const ScopedTraceSecrets&) = delete;

private:
    TraceSecretRange previous_;
};

// HXTraceDumpBuffer with the bytes of `secrets` (offsets into data) masked.
void HXTraceDumpBufferMasked(HX_UINT32 device, HX_UINT32 level, const void* data, HX_UINT32 length,
                             TraceSecretRange secrets);

// Text of one byte for a trace line that shows bytes as "%.2x": its two hex
// digits, or "**" when it is secret. `out` holds at least 3 characters.
void HXTraceByteText(std::uint8_t byte, bool secret, char out[3]);

}  // namespace hxm

// Trace a line from the calling source location. While tracing is off only an
// entry line (level 4) reaches the writer: it records the current device.
#define HXTRACE(device, level, ...)                                                            \
    ((::hxm::trace::On() || (level) == HX_TRACE_ENTER)                                         \
         ? HXfprintf((device), __FILE__, __LINE__, (level), __VA_ARGS__)                       \
         : 0u)
#define HXTRACE_ND(level, ...)                                                                 \
    ((::hxm::trace::On() || (level) == HX_TRACE_ENTER) ? HXfprintfND(__FILE__, __LINE__, (level), __VA_ARGS__) \
                                                        : 0u)
