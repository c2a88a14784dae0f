// Internals shared by the trace files: the lock and the one place that writes
// trace text to the file and to standard output.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

#include "hxm/hxm.h"

namespace hxm::trace {

// Held by every trace operation that touches the file, so that a close or a
// rotation never meets a write of another thread. Recursive: the dumps call
// the line writers.
std::recursive_mutex& Mutex();

// The trace flags word as configured by HXEnableDebugTraceiSCSI.
HX_UINT32 Flags();
inline bool FileOutputOn() { return (Flags() & HX_TRACE_NO_FILE) == 0; }
inline bool ConsoleOutputOn() { return (Flags() & HX_TRACE_CONSOLE) != 0; }

// The adapter handle of the most recent entry line.
HX_UINT32 CurrentDevice();

// Output selection for Write: the file (when file output is on and a file is
// open) and standard output (when console output is on).
inline constexpr unsigned kToFile = 1;
inline constexpr unsigned kToConsole = 2;
inline constexpr unsigned kToBoth = kToFile | kToConsole;

// Writes text unchanged to the selected outputs that are switched on.
// Returns the characters written to the file. Call with Mutex() held.
std::size_t Write(std::string_view text, unsigned outputs = kToBoth);
// printf-style form of Write.
std::size_t WriteFormat(unsigned outputs, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes the file unless HX_TRACE_NO_FLUSH is set. Call with Mutex() held.
void FlushFile();

}  // namespace hxm::trace
