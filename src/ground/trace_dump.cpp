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

bool IsPrintable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// One line of the hex dump: offset, 16 byte columns, 16 character columns.
std::string HexDumpLine(const std::uint8_t* data, HX_UINT32 length, HX_UINT32 offset) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "  %04x : ", static_cast<unsigned>(offset));
    std::string line(piece);
    for (HX_UINT32 i = 0; i < kBytesPerLine; ++i) {
        if (offset + i < length) {
            std::snprintf(piece, sizeof piece, " %02x", static_cast<unsigned>(data[offset + i]));
            line += piece;
        } else {
            line += "   ";
        }
    }
    line += "  :  ";
    for (HX_UINT32 i = 0; i < kBytesPerLine; ++i) {
        if (offset + i < length) {
            line += IsPrintable(data[offset + i]) ? static_cast<char>(data[offset + i]) : '.';
        } else {
            line += ' ';
        }
    }
    line += '\n';
    return line;
}

}  // namespace

void HXTraceHexDump(HX_UINT32 /*device*/, HX_UINT32 level, const void* data, HX_UINT32 length) {
    if (HXTraceSkip(level)) return;
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    HXTraceRotate();
    if (data == nullptr) length = 0;
    trace::WriteFormat(trace::kToBoth, "Length Showing = %d\n", static_cast<int>(length));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (HX_UINT32 offset = 0; offset < length; offset += kBytesPerLine) {
        trace::Write(HexDumpLine(bytes, length, offset));
    }
}

void HXTraceDumpBuffer(HX_UINT32 device, HX_UINT32 level, const void* data, HX_UINT32 length) {
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());
    if (length > kDumpLimit) {
        trace::WriteFormat(trace::kToBoth, "Actual Buffer Length %d\n", static_cast<int>(length));
        length = kDumpLimit;
    }
    HXTraceHexDump(device, level, data, length);
}

void HXTraceDumpRequest(HX_UINT32 device, const void* request, HX_UINT32 length) {
    if (request == nullptr || !IsValidHandle(device)) return;
    if (HXTraceSkip(HX_TRACE_DATA)) return;
    std::lock_guard<std::recursive_mutex> lock(trace::Mutex());

    const auto* bytes = static_cast<const std::uint8_t*>(request);
    const std::uint8_t* record = bytes + kRecordOffset;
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

    if (trace::FileOutputOn()) {
        trace::Write(header, trace::kToFile);
        if (recognised) {
            trace::Write(subCodeLine, trace::kToFile);
            trace::Write(namesLine, trace::kToFile);
        }
    }
    if (trace::ConsoleOutputOn()) {
        HXTRACE(device, HX_TRACE_INFO, "%s", header);
        if (recognised) {
            HXTRACE(device, HX_TRACE_INFO, "%s", subCodeLine);
            HXTRACE(device, HX_TRACE_INFO, "%s", namesLine);
        }
    }

    if (!HXTraceDataDumpOn()) return;
    if (recognised) {
        HXTraceDumpBuffer(device, HX_TRACE_DATA, bytes + HX_IOCTL_DATA_OFFSET, length - HX_EXT_IOCTL_SIZE);
    } else {
        HXTraceDumpBuffer(device, HX_TRACE_DATA, record, length);
    }
}

}  // namespace hxm
