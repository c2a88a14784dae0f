// The frame of an exported operation: the access mutex held through a scoped
// guard, the entry line, argument checks, the exit line and one release on
// every path.
//
// A typical export:
//
//     HX_UINT32 HXSomething(HX_UINT32 h, X* p) {
//         HX_EXPORT_FRAME(f, "HXSomething", h);
//         if (auto rc = f.Begin(); rc) return rc;        // mutex, then "Enter: HXSomething\n"
//         if (!f.CheckPointer(p, "p")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
//         if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
//         HX_UINT32 rc = DoTheWork(h, p);
//         return f.Exit(rc);                              // "Exit: HXSomething, rc = %#x\n"
//     }
//
// Variations:
//   - entry line before the mutex:   f.Enter(); if (auto rc = f.Lock(); rc) return rc;
//   - own entry text:                f.Enter("Enter: HXGetFWBootTime");
//   - own exit line (level 1024):    return f.Exit(rc, "Exit: HXSetDDBEntry: ret = %x\n", rc);
//   - a line at another level, then out without the standard exit line:
//                                    f.Trace(HX_TRACE_ERROR, "...\n", ...); return f.Leave(rc);
//   - own text for a mutex failure:  if (auto rc = f.Lock(); rc) { f.Trace(4, "...\n"); return rc; }
//   - a pause with the mutex free:   f.Unlock(); OSD_Sleep(500); if (auto rc = f.Lock(); rc) ...
//
// Whatever path an export takes, the mutex is released exactly once for each
// successful Lock(): by Exit(), Leave() or Unlock(), or else by the destructor.
// A failed Lock() releases at once (the OS layer leaves an abandoned mutex
// owned by the caller) and leaves the frame not holding the mutex.
//
// Trace lines of the frame carry the source location of the call that writes
// them: the entry line that of HX_EXPORT_FRAME (or of Enter()), exit and other
// lines that of the Exit()/Trace()/Check...() call.
#pragma once


#include "ground/adapter_table.h"
#include "hxm/hxm.h"
#include "osdep/osd.h"

namespace hxm {

// Scoped ownership of the library's access mutex. Re-entrant for its owner:
// an export that calls another export takes it a second time.
class AccessMutexGuard {
public:
    AccessMutexGuard() = default;
    ~AccessMutexGuard() { Release(); }
    AccessMutexGuard(const AccessMutexGuard&) = delete;
    AccessMutexGuard& operator=(const AccessMutexGuard&) = delete;

    // Waits for the mutex. 0 when it is held; otherwise releases at once and
    // returns HX_STATUS_MUTEX_UNAVAILABLE. Calling it while held does nothing
    // and returns 0.
    HX_UINT32 Acquire(HX_UINT32 timeoutMs = kAccessMutexTimeoutMs);
    // Releases the mutex when this guard holds it; otherwise does nothing.
    void Release();
    bool Held() const { return held_; }

private:
    OsdMutex* mutex_ = nullptr;
    bool held_ = false;
};

// The source file and line of a call, taken through default arguments so that
// a function called without it records its caller's location, with every
// compiler the library is built with.
struct SourceWhere {
    struct Caller {};  // keeps texts and numbers from converting to a location
    const char* file;
    HX_UINT32 line;
    constexpr explicit SourceWhere(Caller = {}, const char* f = __builtin_FILE(), HX_UINT32 l = __builtin_LINE())
        : file(f), line(l) {}
};

// A value together with the source location of the call that passed it; the
// frame's variadic trace calls take their first argument this way so that
// their lines carry the caller's line number.
struct Located {
    HX_UINT32 value;
    SourceWhere where;
    // Implicit on purpose: f.Trace(512, ...) records the caller's location.
    constexpr Located(HX_UINT32 v, SourceWhere w = SourceWhere())  // NOLINT
        : value(v), where(w) {}
};

class ExportFrame {
public:
    // name: the export's name for the entry and exit lines (a string literal
    // or other text that outlives the frame). handle: the adapter handle the
    // export was given, or HX_STATUS_INVALID_HANDLE when it takes none (the
    // trace's current device then stands for it).
    ExportFrame(const char* name, HX_UINT32 handle, const char* file, HX_UINT32 line)
        : name_(name), handle_(handle), file_(file), line_(line) {}
    ~ExportFrame() = default;  // the guard releases a mutex still held
    ExportFrame(const ExportFrame&) = delete;
    ExportFrame& operator=(const ExportFrame&) = delete;

    // The usual start: Lock(), then Enter(). 0, or HX_STATUS_MUTEX_UNAVAILABLE
    // (mutex released, no line written).
    HX_UINT32 Begin();

    // Takes the access mutex (180000 ms). 0, or HX_STATUS_MUTEX_UNAVAILABLE
    // with the mutex released (the OS layer has traced the time-out).
    HX_UINT32 Lock();
    // Releases the mutex now, for a pause inside a long operation; Lock()
    // takes it again. Does nothing when the frame does not hold it.
    void Unlock() { guard_.Release(); }
    bool Locked() const { return guard_.Held(); }

    // The entry line "Enter: <name>\n" at level 4, with the handle as the
    // trace's current device.
    void Enter(SourceWhere where = SourceWhere());
    // An entry line of the export's own text, written as it stands.
    void Enter(const char* text, SourceWhere where = SourceWhere());

    // False for a null pointer, after "<name>: Null parameter\n" at level 512,
    // or "<name>: Null parameter <paramName>\n" when paramName is given. The
    // export then returns HX_STATUS_INVALID_PARAMETER.
    bool CheckPointer(const void* pointer, const char* paramName = nullptr,
                      SourceWhere where = SourceWhere());
    // False when the handle is not that of an open adapter (IsValidHandle),
    // after "<name>: Invalid handle %u\n" at level 512. The export then
    // returns HX_STATUS_INVALID_HANDLE.
    bool CheckHandle(SourceWhere where = SourceWhere());

    // The table entry of the handle when it is a valid handle, else nullptr.
    GlobalDevice* Device() const { return IsValidHandle(handle_) ? &globalDevice[handle_] : nullptr; }
    HX_UINT32 Handle() const { return handle_; }
    const char* Name() const { return name_; }

    // One trace line with the frame's handle as device.
    void Trace(Located level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // "Exit: <name>, rc = %#x\n" at level 1024 with status, then the release;
    // returns status.
    HX_UINT32 Exit(HX_UINT32 status, SourceWhere where = SourceWhere());
    // An exit line of the export's own format and arguments at level 1024,
    // then the release; returns status.
    HX_UINT32 Exit(Located status, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The release without an exit line; returns status.
    HX_UINT32 Leave(HX_UINT32 status) {
        guard_.Release();
        return status;
    }

private:
    const char* name_;
    HX_UINT32 handle_;
    const char* file_;
    HX_UINT32 line_;
    AccessMutexGuard guard_;
};

}  // namespace hxm

// Declares the frame `var` of the export `name` for `handle` at this place.
#define HX_EXPORT_FRAME(var, name, handle) ::hxm::ExportFrame var((name), (handle), __FILE__, __LINE__)
