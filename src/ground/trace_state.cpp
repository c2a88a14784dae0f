// Trace log: the trace state, its configuration, the level filter, rotation
// and the line writers.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ground/trace.h"
#include "ground/trace_sink.h"
#include "osdep/osd.h"

namespace hxm::trace {

std::atomic<bool> g_on{false};

namespace {

// Longest log file name and backup suffix taken from the caller; longer ones
// are cut (the caller's strings are never written into).
constexpr std::size_t kLogNameLimit = 512;
constexpr std::size_t kLogNameCut = 511;
constexpr std::size_t kSuffixLimit = 79;
constexpr std::size_t kSuffixCut = 78;
// HXUserTrace formats into a buffer of this size.
constexpr std::size_t kUserTextSize = 512;

struct TraceState {
    std::recursive_mutex mutex;
    std::FILE* file = nullptr;  // guarded by mutex
    std::string logName;        // guarded by mutex
    std::string backupName;     // guarded by mutex; empty: no rotation
    HX_INT32 maxSize = 0;       // guarded by mutex; 0 or less: no rotation
    // Read without the lock by the level filter; changed under the lock.
    std::atomic<bool> fileOpen{false};
    std::atomic<HX_UINT32> flags{0};
    std::atomic<HX_UINT32> currentDevice{0};
    std::atomic<bool> dataDumpOff{false};
};

// Lives until the process ends: poll threads may still trace while static
// objects are destroyed at exit.
TraceState& State() {
    static TraceState* state = new TraceState;
    return *state;
}

void SetFlags(TraceState& s, HX_UINT32 flags) {
    s.flags.store(flags);
    g_on.store(flags != 0, std::memory_order_relaxed);
}

void SetFile(TraceState& s, std::FILE* file) {
    s.file = file;
    s.fileOpen.store(file != nullptr);
}

void CloseFile(TraceState& s) {
    if (s.file != nullptr) std::fclose(s.file);
    SetFile(s, nullptr);
}

// The part of a source path after its last directory separator. Both
// separators count: our paths use '/', the library's callers may pass '\'.
const char* BaseName(const char* path) {
    if (path == nullptr) return "";
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') base = p + 1;
    }
    return base;
}

// Appends the caller's text formatted with its arguments.
void AppendFormatted(std::string& out, const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(n) + 1, format, args);
    out.resize(start + static_cast<std::size_t>(n));
}

// One prefixed line: "[<local time>:<ms>] <source base name>(<line>): " and
// the caller's formatted text. The prefix is not read as a format, so a '%'
// in a path or name is written as it stands.
HX_UINT32 WriteLine(HX_UINT32 device, const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format,
                    va_list args) {
    TraceState& s = State();
    if (device == HX_STATUS_INVALID_HANDLE) device = s.currentDevice.load();
    if (level == HX_TRACE_ENTER) {
        level = HX_TRACE_INFO;
        s.currentDevice.store(device);
    }
    if (HXTraceSkip(level)) return 0;

    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    HXTraceRotate();

    char timeText[25] = {};
    HX_UINT32 milliseconds = 0;
    OSD_LocalTimeText(timeText, &milliseconds);
    char prefix[128];
    int prefixLength = std::snprintf(prefix, sizeof prefix, "[%.24s:%05d] ", timeText, static_cast<int>(milliseconds));
    std::string text(prefix, prefixLength > 0 ? static_cast<std::size_t>(prefixLength) : 0);
    text += BaseName(sourceFile);
    std::snprintf(prefix, sizeof prefix, "(%04d): ", static_cast<int>(line));
    text += prefix;
    if (format != nullptr) AppendFormatted(text, format, args);

    std::size_t written = Write(text);
    FlushFile();
    return static_cast<HX_UINT32>(written);
}

}  // namespace

std::recursive_mutex& Mutex() { return State().mutex; }

HX_UINT32 Flags() { return State().flags.load(); }

HX_UINT32 CurrentDevice() { return State().currentDevice.load(); }

std::size_t Write(std::string_view text, unsigned outputs) {
    TraceState& s = State();
    HX_UINT32 flags = s.flags.load();
    std::size_t written = 0;
    if ((outputs & kToFile) != 0 && (flags & HX_TRACE_NO_FILE) == 0 && s.file != nullptr) {
        written = std::fwrite(text.data(), 1, text.size(), s.file);
    }
    if ((outputs & kToConsole) != 0 && (flags & HX_TRACE_CONSOLE) != 0) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return written;
}

std::size_t WriteFormat(unsigned outputs, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    AppendFormatted(text, format, args);
    va_end(args);
    return Write(text, outputs);
}

void FlushFile() {
    TraceState& s = State();
    if (s.file != nullptr && (s.flags.load() & HX_TRACE_NO_FLUSH) == 0) std::fflush(s.file);
}

}  // namespace hxm::trace

namespace hxm {

bool HXTraceSkip(HX_UINT32 level) {
    auto& s = trace::State();
    HX_UINT32 flags = s.flags.load();
    if (!s.fileOpen.load()) {
        const HX_UINT32 consoleOnly = HX_TRACE_NO_FILE | HX_TRACE_CONSOLE;
        if ((flags & consoleOnly) != consoleOnly) return true;
    }
    HX_UINT32 threshold = flags & HX_TRACE_LEVEL_MASK;
    if (level > threshold) return true;
    if ((flags & HX_TRACE_EXACT_LEVEL) != 0 && level != threshold) return true;
    return false;
}

void HXTraceRotate() {
    auto& s = trace::State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.backupName.empty() || s.maxSize <= 0 || s.file == nullptr) return;
    long position = std::ftell(s.file);
    if (position <= static_cast<long>(s.maxSize)) return;
    // One backup generation: the previous backup is replaced.
    trace::CloseFile(s);
    std::remove(s.backupName.c_str());
    std::rename(s.logName.c_str(), s.backupName.c_str());
    // The name is free after the rename; a file that turns up under it in
    // between was put there by someone else and is not written.
    trace::SetFile(s, OSD_OpenOutputFile(s.logName.c_str(), OsdFileMode::kCreateNew, nullptr));
}

void HXTraceSetDataDump(bool on) { trace::State().dataDumpOff.store(!on); }

bool HXTraceDataDumpOn() { return !trace::State().dataDumpOff.load(); }

// The OS layer's failure lines, written as lines without a device.
void WriteOsLine(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format, va_list args) {
    trace::WriteLine(HX_STATUS_INVALID_HANDLE, sourceFile, line, level, format, args);
}

}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXEnableDebugTraceiSCSI(char* logFileName, char* backupSuffix,
                                                              HX_INT32 maxSize, HX_UINT32 flags) {
    using namespace hxm::trace;
    auto& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Tracing is off until configured here, so this is the first moment the
    // OS layer's lines can matter.
    OSD_SetLogWriter(&hxm::WriteOsLine);
    CloseFile(s);
    SetFlags(s, 0);
    if (flags == 0) return 0;
    if ((flags & HX_TRACE_NO_FILE) != 0) {
        // Console-only tracing needs the console bit; without it tracing is off.
        // File name, backup name and size stay as they were.
        if ((flags & HX_TRACE_CONSOLE) != 0) SetFlags(s, flags);
        return 0;
    }
    if (logFileName == nullptr) return 0;

    std::string name(logFileName);
    if (name.size() > kLogNameLimit) name.resize(kLogNameCut);
    // The name kept is the one opened, so rotation renames and reopens the
    // same file.
    s.logName = name;
    HX_UINT32 error = 0;
    std::FILE* file = OSD_OpenOutputFile(s.logName.c_str(), OsdFileMode::kAppend, &error);
    if (file == nullptr) {
        s.logName.clear();
        return error != 0 ? error : HX_STATUS_FILE_ERROR;
    }
    SetFile(s, file);

    if (backupSuffix == nullptr) {
        s.backupName.clear();
        SetFlags(s, flags);
        return 0;
    }
    std::string suffix(backupSuffix);
    if (suffix.size() > kSuffixLimit) suffix.resize(kSuffixCut);
    s.backupName = s.logName + suffix;
    s.maxSize = maxSize;
    SetFlags(s, flags);
    return 0;
}

extern "C" HXM_API HX_UINT32 HXUserTrace(HX_UINT32 /*device*/, const char* format, ...) {
    using namespace hxm::trace;
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    hxm::HXTraceRotate();
    if (format == nullptr) return 0;
    char text[kUserTextSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    std::size_t length = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
    // The formatted text is written as it stands, not used as a format again.
    Write(std::string_view(text, length));
    FlushFile();
    return 0;
}

extern "C" HX_UINT32 HXfprintf(HX_UINT32 device, const char* sourceFile, HX_UINT32 line, HX_UINT32 level,
                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    HX_UINT32 written = hxm::trace::WriteLine(device, sourceFile, line, level, format, args);
    va_end(args);
    return written;
}

extern "C" HX_UINT32 HXfprintfND(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    HX_UINT32 written =
        hxm::trace::WriteLine(HX_STATUS_INVALID_HANDLE, sourceFile, line, level, format, args);
    va_end(args);
    return written;
}
