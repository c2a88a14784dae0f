// Files the library writes: dumps of adapter memory and flash, and the trace
// log. Both may hold secrets, so they are created with an access list that
// gives the creating user alone access, are never opened through a reparse
// point (a symbolic link or junction planted under the name), are not
// inherited by programs the process starts, and must be ordinary disk files.
// The C streams are binary: line ends are written exactly as given.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <cstdio>
#include <string>

#include "osdep/osd.h"

namespace {

void SetError(HX_UINT32* osError, DWORD error) {
    if (osError != nullptr) *osError = static_cast<HX_UINT32>(error);
}

// "D:P(A;;FA;;;<user's SID>)": full access for the process's user only.
bool OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR* descriptor) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD length = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) != 0;
    CloseHandle(token);
    if (!got) return false;
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return false;
    const std::string sddl = std::string("D:P(A;;FA;;;") + sid + ")";
    LocalFree(sid);
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, descriptor,
                                                                nullptr) != 0;
}

// Opens (creating when `disposition` allows) the file for writing. The file
// it opened must be an ordinary disk file reached without a reparse point;
// nothing is emptied before that is known.
HANDLE OpenChecked(const char* path, DWORD access, DWORD disposition, DWORD* error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!OwnerOnlyDescriptor(&descriptor)) {
        *error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE file = CreateFileA(path, access, FILE_SHARE_READ, &security, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    *error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(file);
        *error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool Truncate(HANDLE file) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

OSD_HANDLE OSD_CreateOutputFile(const char* path, HX_UINT32* osError) {
    if (path == nullptr || path[0] == '\0') {
        SetError(osError, ERROR_PATH_NOT_FOUND);
        return OSD_INVALID_HANDLE;
    }
    DWORD error = 0;
    HANDLE file = OpenChecked(path, GENERIC_WRITE, OPEN_ALWAYS, &error);
    if (file != INVALID_HANDLE_VALUE && !Truncate(file)) {
        error = GetLastError();
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    SetError(osError, error);
    return file == INVALID_HANDLE_VALUE ? OSD_INVALID_HANDLE : reinterpret_cast<OSD_HANDLE>(file);
}

bool OSD_WriteOutputFile(OSD_HANDLE file, const void* data, std::size_t length, HX_UINT32* osError) {
    if (file == OSD_INVALID_HANDLE || (data == nullptr && length != 0)) {
        SetError(osError, ERROR_INVALID_HANDLE);
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), p, chunk, &written, nullptr)) {
            SetError(osError, GetLastError());
            return false;
        }
        if (written == 0) {
            SetError(osError, ERROR_WRITE_FAULT);
            return false;
        }
        p += written;
        length -= written;
    }
    SetError(osError, 0);
    return true;
}

bool OSD_CloseOutputFile(OSD_HANDLE file) {
    if (file == OSD_INVALID_HANDLE) return false;
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

bool OSD_DeleteFile(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

std::FILE* OSD_OpenOutputFile(const char* path, OsdFileMode mode, HX_UINT32* osError) {
    if (path == nullptr || *path == '\0') {
        SetError(osError, ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    const DWORD disposition = mode == OsdFileMode::kCreateNew ? CREATE_NEW : OPEN_ALWAYS;
    DWORD access = GENERIC_WRITE;
    if (mode == OsdFileMode::kAppend) access = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    DWORD error = 0;
    HANDLE file = OpenChecked(path, access, disposition, &error);
    if (file == INVALID_HANDLE_VALUE) {
        SetError(osError, error);
        return nullptr;
    }
    if (mode == OsdFileMode::kTruncate && !Truncate(file)) {
        error = GetLastError();
        CloseHandle(file);
        SetError(osError, error);
        return nullptr;
    }
    const int flags = _O_BINARY | _O_WRONLY | (mode == OsdFileMode::kAppend ? _O_APPEND : 0);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        CloseHandle(file);
        SetError(osError, ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode == OsdFileMode::kAppend ? "ab" : "wb");
    if (stream == nullptr) {
        _close(fd);
        SetError(osError, ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    // Appending starts at the end, and the position says so (the trace's
    // rotation reads it).
    if (mode == OsdFileMode::kAppend) std::fseek(stream, 0, SEEK_END);
    SetError(osError, 0);
    return stream;
}
