// The frame of an exported operation.
#include "ground/export_frame.h"

#include <cstdarg>
#include <cstdio>

#include "ground/trace.h"

namespace hxm {

namespace {

// Formats the caller's arguments into a trace line of the given format.
// HXfprintf appends the format to its prefix itself, so the line is built
// here first and handed on as text.
void TraceV(HX_UINT32 device, const SourceWhere& where, HX_UINT32 level, const char* format,
            va_list args) {
    if (HXTraceSkip(level == HX_TRACE_ENTER ? HX_TRACE_INFO : level)) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    HXfprintf(device, where.file, where.line, level, "%s", text);
}

}  // namespace

HX_UINT32 AccessMutexGuard::Acquire(HX_UINT32 timeoutMs) {
    if (held_) return 0;
    mutex_ = OSD_AccessMutex();
    if (mutex_ == nullptr) return HX_STATUS_MUTEX_UNAVAILABLE;  // nothing was taken
    HX_UINT32 rc = LockiHXMAccessMutex(mutex_, timeoutMs);
    if (rc != 0) {
        // A failed wait may still leave the mutex owned (its holder died), so
        // the release follows every attempt.
        UnlockiHXMAccessMutex(mutex_);
        return HX_STATUS_MUTEX_UNAVAILABLE;
    }
    held_ = true;
    return 0;
}

void AccessMutexGuard::Release() {
    if (!held_) return;
    held_ = false;
    UnlockiHXMAccessMutex(mutex_);
}

HX_UINT32 ExportFrame::Begin() {
    if (HX_UINT32 rc = Lock(); rc != 0) return rc;
    HXfprintf(handle_, file_, line_, HX_TRACE_ENTER, "Enter: %s\n", name_);
    return 0;
}

HX_UINT32 ExportFrame::Lock() { return guard_.Acquire(kAccessMutexTimeoutMs); }

void ExportFrame::Enter(SourceWhere where) {
    HXfprintf(handle_, where.file, where.line, HX_TRACE_ENTER, "Enter: %s\n", name_);
}

void ExportFrame::Enter(const char* text, SourceWhere where) {
    HXfprintf(handle_, where.file, where.line, HX_TRACE_ENTER, "%s", text);
}

bool ExportFrame::CheckPointer(const void* pointer, const char* paramName, SourceWhere where) {
    if (pointer != nullptr) return true;
    if (paramName == nullptr)
        HXfprintf(handle_, where.file, where.line, HX_TRACE_WARNING, "%s: Null parameter\n", name_);
    else
        HXfprintf(handle_, where.file, where.line, HX_TRACE_WARNING, "%s: Null parameter %s\n", name_,
                  paramName);
    return false;
}

bool ExportFrame::CheckHandle(SourceWhere where) {
    if (IsValidHandle(handle_)) return true;
    HXfprintf(handle_, where.file, where.line, HX_TRACE_WARNING, "%s: Invalid handle %u\n", name_,
              handle_);
    return false;
}

void ExportFrame::Trace(Located level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(handle_, level.where, level.value, format, args);
    va_end(args);
}

HX_UINT32 ExportFrame::Exit(HX_UINT32 status, SourceWhere where) {
    HXfprintf(handle_, where.file, where.line, HX_TRACE_INFO, "Exit: %s, rc = %#x\n", name_, status);
    return Leave(status);
}

HX_UINT32 ExportFrame::Exit(Located status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(handle_, status.where, HX_TRACE_INFO, format, args);
    va_end(args);
    return Leave(status.value);
}

}  // namespace hxm
