// The OS layer (module hxmosd): the only code that calls the operating system.
//
// Everything above this header is written against these operations only, so
// the library can run on another system with another implementation of this
// layer. posix/ implements them for Linux. The layer knows nothing of
// adapters: what a port, a request or a record means is decided above it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hxm/hxm.h"

// An OS object handle: a device, a thread or a shared-memory mapping.
using OSD_HANDLE = std::intptr_t;
inline constexpr OSD_HANDLE OSD_INVALID_HANDLE = -1;

// ---- Diagnostics -----------------------------------------------------------

// The layer's failure lines go to a writer that the layer above installs (the
// trace log); until one is installed they are dropped. level is a trace level.
using OsdLogWriter = void (*)(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format,
                              std::va_list args);
void OSD_SetLogWriter(OsdLogWriter writer);
void OSD_Log(const char* sourceFile, HX_UINT32 line, HX_UINT32 level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define OSD_LOG(level, ...) OSD_Log(__FILE__, __LINE__, (level), __VA_ARGS__)

// ---- Access mutex --------------------------------------------------------

inline constexpr const char* kAccessMutexName = "iHXMGT_AccesMutex";
inline constexpr HX_UINT32 kAccessMutexTimeoutMs = 180000;

struct OsdMutex;  // a named, process-shared, recursive mutex

// The library's access mutex, created when the library is loaded.
OsdMutex* OSD_AccessMutex();

// Creates or opens a named mutex, not initially owned. nullptr on failure.
OsdMutex* OSD_CreateMutex(const char* name);

// Waits at most timeoutMs. 0 when acquired; otherwise traces the time-out line
// and returns HX_STATUS_MUTEX_UNAVAILABLE. An abandoned mutex (its holder died)
// counts as a failure but is then owned by the caller and repaired; the
// caller's release frees it.
HX_UINT32 LockiHXMAccessMutex(OsdMutex* mutex, HX_UINT32 timeoutMs);
// Releases one level of ownership. Returns 0; a release by a thread that does
// not own the mutex does nothing.
HX_UINT32 UnlockiHXMAccessMutex(OsdMutex* mutex);

// Access rights of the library's named objects: owner and group read/write.
struct OsdSecurityAttributes {
    unsigned mode;  // permission bits for named objects
};
int OSD_InitSecurityAttributes(OsdSecurityAttributes* attributes);

// ---- Adapter ports and devices -------------------------------------------

inline constexpr HX_UINT32 kMaxScsiPorts = 128;

// Opens the device of a SCSI port; OSD_INVALID_HANDLE on failure, with the OS
// error number in *osError when osError is not null.
OSD_HANDLE OSD_OpenPortHandle(HX_UINT32 port, HX_UINT32* osError);
void OSD_ClosePortHandle(OSD_HANDLE device);

// Sends one control request. The buffer holds inLength bytes of input and has
// room for outLength bytes of output, written in place. Returns false when the
// OS call itself failed, with the OS error number in *osError.
bool OSD_DeviceIoControl(OSD_HANDLE device, HX_UINT32 ioctlCode, void* buffer, HX_UINT32 inLength,
                         HX_UINT32 outLength, HX_UINT32* bytesReturned, HX_UINT32* osError);

// ---- Waiting, threads and time ---------------------------------------------

struct OsdEvent;  // a named, automatically resetting event shared between processes

// Results of a wait, as the system this layer was first written for reports them.
inline constexpr int kOsdWaitSignalled = 0;
inline constexpr int kOsdWaitTimeout = 258;
inline constexpr int kOsdWaitFailed = -1;
inline constexpr HX_UINT32 kOsdWaitForever = 0xFFFFFFFFu;

// Creates or opens the named event; the same name gives the same event for the
// life of the process. nullptr on failure.
OsdEvent* OSD_OpenEvent(const char* name);
// Waits for the event and resets it: kOsdWaitSignalled, kOsdWaitTimeout or kOsdWaitFailed.
int OSD_WaitEvent(OsdEvent* event, HX_UINT32 timeoutMs);
// Signals the event; false when that failed.
bool OSD_SetEvent(OsdEvent* event);

using OsdThreadRoutine = void (*)(void* context);
HX_UINT32 OSD_StartThread(OsdThreadRoutine routine, OSD_HANDLE* thread, void* context);
bool OSD_IsThreadActive(OSD_HANDLE thread);

void OSD_Sleep(HX_UINT32 milliseconds);
// Milliseconds since 1970 (seconds * 1000 + milliseconds). Returns 0.
int OSD_GetTimeMs(std::uint64_t* milliseconds);
bool OSD_TimeElapsed(std::uint64_t startMs, HX_UINT32 ignored, HX_UINT32 interval, HX_UINT32 count);
// "PID=%d;[%.24s:%05d]". Returns 0, or -1 for a null buffer.
int OSD_TimeStampPrefix(char* buffer, std::size_t size);

// The local time as 24 characters, "Tue Dec 22 15:55:22 2026" (English day and
// month names, day of month right-aligned in three), plus the milliseconds.
// text must hold 25 bytes.
void OSD_LocalTimeText(char* text, HX_UINT32* milliseconds);
HX_UINT32 OSD_GetProcessId();
// The local time zone at a moment (ms since 1970): minutes west of UTC and
// whether daylight saving time is in force then (1) or not (0).
void OSD_LocalZone(std::uint64_t milliseconds, HX_INT16* minutesWest, HX_INT16* daylight);

// ---- Shared memory ---------------------------------------------------------

inline constexpr std::size_t kSharedMemorySize = 12823;

HX_UINT32 OSD_CreateSharedMemory(void** view, OSD_HANDLE* mapping, const char* name, HX_UINT32 ignored1,
                                 HX_UINT32 ignored2, bool* created);
void OSD_FreeSharedMemory(void* view, OSD_HANDLE mapping);

// ---- Files written on request (dumps) ----------------------------------------

// Creates the file `path` for writing, or replaces the contents of an
// existing one: mode 0600 (its bytes may be secret), never through a symbolic
// link, not inherited by child processes, a regular file only. An existing
// file is emptied and set to 0600. OSD_INVALID_HANDLE on failure, with the OS
// error number in *osError when osError is not null (ENOENT: a folder of the
// path does not exist; ELOOP: the path names a symbolic link).
OSD_HANDLE OSD_CreateOutputFile(const char* path, HX_UINT32* osError);
// Writes all `length` bytes at the file's end. false when not every byte was
// written, with the OS error number in *osError when osError is not null.
bool OSD_WriteOutputFile(OSD_HANDLE file, const void* data, std::size_t length, HX_UINT32* osError);
// Closes the file; false when the system reports that written bytes were lost.
bool OSD_CloseOutputFile(OSD_HANDLE file);
// Removes the file `path` (not a folder); false when it could not be removed.
bool OSD_DeleteFile(const char* path);

// ---- Registry (the SCSI device map) -----------------------------------------

inline constexpr HX_UINT32 OSD_HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr const char* kScsiPortKeyFormat = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port %d";

// A number that changes whenever the device map as the reads above see it may
// have changed (another file, changed contents). Layers above key what they
// derive from the map (the list of adapter ports) on it. Cheap: within one
// export call the file is checked once.
std::uint64_t OSD_DeviceMapVersion();

// Returns a process-wide 256-byte buffer holding the value, or the default.
const char* OSD_RegReadString(const char* keyPath, HX_UINT32 rootKey, const char* valueName,
                              const char* defaultValue);
HX_UINT32 OSD_RegReadDword(const char* keyPath, HX_UINT32 rootKey, const char* valueName,
                           HX_UINT32 defaultValue);

// ---- Files the library writes ------------------------------------------------

// How OSD_OpenOutputFile treats the file.
enum class OsdFileMode {
    kAppend,     // created when missing, written at its end
    kTruncate,   // created when missing, emptied when it exists
    kCreateNew,  // must not exist yet
};

// Opens a file the library writes (trace log, dumps) for writing in binary
// mode: never through a symbolic link, not inherited by programs the process
// starts, created with mode 0600. An existing file must be a regular file; in
// a folder that other users may write, it must also be this user's own and
// have no other name. nullptr on failure, with the OS error number in
// *osError when osError is not null.
std::FILE* OSD_OpenOutputFile(const char* path, OsdFileMode mode, HX_UINT32* osError);

// ---- Messages and platform stubs ---------------------------------------------

// The system's text for an OS error number, into buffer. Leaves the buffer as
// it was when the system has no text for the number. Thread-safe.
void OSD_FormatSystemMessage(HX_UINT32 error, char* buffer, std::size_t size);
// The last OS error of the calling thread.
HX_UINT32 OSD_LastError();

// The VMware device-name query: not available here, returns 0xFFFFFFFF.
HX_UINT32 OSD_GetVMwareOSDeviceName(HX_UINT32 handle, char* buffer);
// The system boot time: not available here, returns HX_STATUS_NOT_SUPPORTED.
HX_UINT32 OSD_GetSystemBootTime(HX_UINT32* bootTime);
