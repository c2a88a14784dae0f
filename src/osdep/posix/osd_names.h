// Names and creation of the library's named kernel objects on POSIX: every
// named object (access mutex, wake-up events, shared-memory areas) is a POSIX
// shared-memory object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <time.h>

struct OsdMutex;

namespace hxm::osd {

// Environment variable whose value is put in front of every object name, so
// that separate groups of processes (test programs) do not share objects.
inline constexpr const char* kObjectNamespaceVariable = "HXM_OBJECT_NAMESPACE";

// Permission bits of every named object: owner and group read and write.
inline constexpr unsigned kObjectMode = 0660;

// The shared-memory object name for the library's object `name`:
// "/" + $HXM_OBJECT_NAMESPACE + name. False, with errno set (EINVAL or
// ENAMETOOLONG), when the result is not a name shm_open takes: empty, holding
// a further '/', or longer than NAME_MAX.
bool ObjectName(const char* name, std::string* objectName);

// Opens the named object `name` of `size` bytes whose first 32-bit word is an
// initialisation marker (a std::atomic<uint32_t>). The process that creates
// the object runs init on the zero-filled view (0 or an errno value) and only
// then stores `marker`;
// a process that opens an existing object waits (briefly, in real time) until
// the marker is there, so it never sees a half-initialised object. The view
// stays mapped for the life of the process. nullptr with errno set on failure.
void* OpenPublishedObject(const char* name, std::size_t size, std::uint32_t marker, int (*init)(void* view));

// Whether an existing named object (an open descriptor) may be used: it must
// belong to this process's effective user or to root, and give nothing to
// other users. False with errno EACCES and the reason in *why otherwise.
bool CheckObjectOwner(int fd, std::string* why);

// Why the calling thread's last OpenPublishedObject (or shared-memory open)
// failed, in words for a trace line; empty after a success.
const std::string& LastObjectProblem();
void SetLastObjectProblem(std::string why);

// The absolute time timeoutMs from now on `clock`, for the timed waits of the
// objects.
timespec DeadlineAfter(clockid_t clock, std::uint32_t timeoutMs);

// The export call the calling thread is in: a number that is new each time
// the thread takes the access mutex while not holding it yet (the outermost
// acquisition), kept while it holds it; 0 when it does not hold it.
std::uint64_t CurrentCallGeneration();

// True when mutex is the library's access mutex (never creates it).
bool IsAccessMutex(const ::OsdMutex* mutex);

}  // namespace hxm::osd
