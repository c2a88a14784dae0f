// Trace log: dumps of driver control requests and of data buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "ground/trace_sink.h"

namespace hxm {

namespace {

// Longest part of a buffer that a dump shows.
constexpr HX_UINT32 kDumpLimit = 768;
constexpr HX_UINT32 kBytesPerLine = 16;

// The driver record follows the control header; fields are read at their
// offsetof positions (checked in hxm_ioctl.h), little-endian.
constexpr std::size_t kRecordOffset = HX_SRB_IO_CONTROL_SIZE;

// Fixed ASCII range, space to tilde, whatever the locale. A newline or other control byte
// therefore shows as '.' and cannot break up a dump line.
bool IsPrintable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// One line of the hex dump: offset, 16 byte columns, 16 character columns.
// Bytes inside `secrets` show as "**" and '*'.
std::string HexDumpLine(const std::uint8_t* data, HX_UINT32 length, HX_UINT32 offset, TraceSecretRange secrets) {
    char piece[16];
    // Uses at most 14 of the 16 characters: an offset above 0xFFFF widens the four digits, up to
    // eight.
    std::snprintf(piece, sizeof piece, "  %04x : ", static_cast<unsigned>(offset));
    std::string line(piece);
    for (HX_UINT32 i = 0; i < kBytesPerLine; ++i) {
        if (offset + i < length) {
            char text[3];
            HXTraceByteText(data[offset + i], secrets.Contains(offset + i), text);
            line += ' ';
            line += text;
        } else {
            // A missing byte takes the same three characters as a shown one, so the character
            // columns still line up on a short last line: with 20 bytes, the second line has 4
            // bytes and 12 blanks.
            line += "   ";
        }
    }
    line += "  :  ";
    for (HX_UINT32 i = 0; i < kBytesPerLine; ++i) {
        if (offset + i >= length) {
            line += ' ';
        } else if (secrets.Contains(offset + i)) {
            line += '*';
        } else {
            line += IsPrintable(data[offset + i]) ? static_cast<char>(data[offset + i]) : '.';
        }
    }
    line += '\n';
    return line;
}

// The level filter reads only atomics, so a filtered dump returns without taking the lock.
// Rotation is checked once, before the first line, because trace::Write does not rotate: the lines
// written here stay together in one file.
void HexDump(HX_UINT32 level, const void* data, HX_UINT32 length, TraceSecretRange secrets) {
    if (HXTraceSkip(level)) return;
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    HXTraceRotate();
    // A null buffer counts as empty: the length line shows 0 and the loop below reads nothing.
    if (data == nullptr) length = 0;
    trace::WriteFormat(trace::kToBoth, "Length Showing = %d\n", static_cast<int>(length));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (HX_UINT32 offset = 0; offset < length; offset += kBytesPerLine) {
        trace::Write(HexDumpLine(bytes, length, offset, secrets));
    }
}

// The secret range of the requests being sent; guarded by trace::Mutex().
TraceSecretRange& SecretRange() {
    // Starts as 0..0, which masks nothing. Callers get a reference to the one range shared by all
    // threads, so they must hold the lock for as long as they use it.
    static TraceSecretRange range;
    return range;
}

}  // namespace

TraceSecretRange HXTraceSecretRange() {
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    return SecretRange();
}

void HXTraceSetSecretRange(TraceSecretRange range) {
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    SecretRange() = range;
}

void HXTraceByteText(std::uint8_t byte, bool secret, char out[3]) {
    if (secret) {
        out[0] = out[1] = '*';
        out[2] = '\0';
        return;
    }
    // Two digits and the NUL fill the 3 characters exactly.
    std::snprintf(out, 3, "%02x", static_cast<unsigned>(byte));
}

void HXTraceHexDump(HX_UINT32 /*device*/, HX_UINT32 level, const void* data, HX_UINT32 length) {
    HexDump(level, data, length, {});
}

void HXTraceDumpBufferMasked(HX_UINT32 /*device*/, HX_UINT32 level, const void* data, HX_UINT32 length,
                             TraceSecretRange secrets) {
    // Held across both steps so that no other thread's line lands between the length line and the
    // dump. HexDump locks again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    if (length > kDumpLimit) {
        // A 1000-byte buffer is reported with its real length and then cut to 768 bytes, which
        // gives 48 dump lines.
        trace::WriteFormat(trace::kToBoth, "Actual Buffer Length %d\n", static_cast<int>(length));
        length = kDumpLimit;
    }
    HexDump(level, data, length, secrets);
}

void HXTraceDumpBuffer(HX_UINT32 device, HX_UINT32 level, const void* data, HX_UINT32 length) {
    HXTraceDumpBufferMasked(device, level, data, length, {});
}

// The control header is read whatever length says, so the caller must always supply all of it. The
// lock stays held to the end, which keeps the header lines and the data dump of one request
// together.
void HXTraceDumpRequest(HX_UINT32 device, const void* request, HX_UINT32 length) {
    if (request == nullptr || !IsValidHandle(device)) return;
    if (HXTraceSkip(HX_TRACE_DATA)) return;
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());

    const auto* bytes = static_cast<const std::uint8_t*>(request);
    const std::uint8_t* record = bytes + kRecordOffset;
    // The length test comes first, so the record's fields are read only when the whole record is
    // present. It also keeps the subtraction for the data length below from wrapping.
    const bool recognised = length >= HX_EXT_IOCTL_SIZE && LoadLe32(record, 0) == HX_IOCTL_SIGNATURE &&
                            LoadLe32(record, 4) == 0;

    const HX_UINT32 controlCode = LoadLe32(bytes, offsetof(SRB_IO_CONTROL, ControlCode));
    char header[128];
    std::snprintf(header, sizeof header, "SRB_IO_CONTROL %d, 0x%x, %d, Code 0x%08x, Length %d\n",
                  static_cast<int>(LoadLe32(bytes, offsetof(SRB_IO_CONTROL, HeaderLength))),
                  LoadLe32(bytes, offsetof(SRB_IO_CONTROL, Signature)),
                  static_cast<int>(LoadLe32(bytes, offsetof(SRB_IO_CONTROL, Timeout))), controlCode,
                  static_cast<int>(LoadLe32(bytes, offsetof(SRB_IO_CONTROL, Length))));
    char subCodeLine[96] = {};
    char namesLine[128] = {};
    if (recognised) {
        const HX_UINT32 subCode = LoadLe16(record, offsetof(EXT_IOCTL, SubCode));
        std::snprintf(subCodeLine, sizeof subCodeLine, "EXT_IOCTL SubCode 0x%08x, Instance %d, ReqLen %d\n", subCode,
                      static_cast<int>(LoadLe16(record, offsetof(EXT_IOCTL, Instance))),
                      static_cast<int>(LoadLe32(record, offsetof(EXT_IOCTL, ReqLen))));
        const char* commandName = nullptr;
        const char* subCodeName = nullptr;
        HXTraceIoctlNames(controlCode, subCode, &commandName, &subCodeName);
        std::snprintf(namesLine, sizeof namesLine, "IOCTL CMD: %s / %s\n", commandName, subCodeName);
    }

    // The file gets the bare texts, without the time and source prefix.
    if (trace::FileOutputOn()) {
        trace::Write(header, trace::kToFile);
        if (recognised) {
            trace::Write(subCodeLine, trace::kToFile);
            trace::Write(namesLine, trace::kToFile);
        }
    }
    if (trace::ConsoleOutputOn()) {
        // The line writer adds the prefix and applies the level filter again, now for
        // HX_TRACE_INFO. The built text is passed as an argument, so it is never read as a format.
        HXTRACE(device, HX_TRACE_INFO, "%s", header);
        if (recognised) {
            HXTRACE(device, HX_TRACE_INFO, "%s", subCodeLine);
            HXTRACE(device, HX_TRACE_INFO, "%s", namesLine);
        }
    }

    // With the switch off, the header lines above have still been written; only the bytes are left
    // out.
    if (!HXTraceDataDumpOn()) return;
    const TraceSecretRange secrets = SecretRange();
    if (recognised) {
        // The dump starts at the data part, so the secret range applies as it is. A length of 200
        // leaves 88 data bytes after the 112-byte record.
        HXTraceDumpBufferMasked(device, HX_TRACE_DATA, bytes + HX_IOCTL_DATA_OFFSET, length - HX_EXT_IOCTL_SIZE,
                                secrets);
    } else {
        // The dump starts at the driver record here: the data part's
        // offsets move by the record's size.
        TraceSecretRange shifted = secrets;
        // A range of 8..24 becomes 120..136. An empty range stays empty, and a begin that would
        // wrap is left alone; it lies far beyond the 768 bytes a dump shows.
        if (secrets.begin != secrets.end && secrets.begin <= ~0u - HX_EXT_IOCTL_SIZE) {
            shifted.begin = secrets.begin + HX_EXT_IOCTL_SIZE;
            // The end may already be ~0u, from a guard whose length overflowed. Adding 112 would
            // wrap it to 111, below begin, and nothing would be masked, so it stops at ~0u.
            shifted.end = secrets.end > ~0u - HX_EXT_IOCTL_SIZE ? ~0u : secrets.end + HX_EXT_IOCTL_SIZE;
        }
        HXTraceDumpBufferMasked(device, HX_TRACE_DATA, record, length, shifted);
    }
}

}  // namespace hxm
