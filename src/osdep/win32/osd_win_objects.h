// Names and access rights of the library's named kernel objects on Windows
// (access mutex, wake-up events, shared-memory areas).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct OsdMutex;

namespace hxm::osd {

// Environment variable whose value is put in front of every object name, so
// that separate groups of processes (test programs) do not share objects.
inline constexpr const char* kObjectNamespaceVariable = "HXM_OBJECT_NAMESPACE";

// The kernel object name for the library's object `name`, in the global
// namespace (seen by every session): "Global\" + $HXM_OBJECT_NAMESPACE +
// name. False when the result is not a usable name (empty, holding a '\',
// longer than MAX_PATH).
bool ObjectName(const char* name, std::string* objectName);

// Security attributes of every named object: not inheritable, full access for
// the local administrators and the system account only. Built once; nullptr
// when the descriptor cannot be built.
SECURITY_ATTRIBUTES* ObjectSecurity();

// True when mutex is the library's access mutex (never creates it).
bool IsAccessMutex(const ::OsdMutex* mutex);

}  // namespace hxm::osd
