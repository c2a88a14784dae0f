// The system's texts for OS error numbers, and the last OS error.
#include <windows.h>

#include <cstring>

#include "osdep/osd.h"

void OSD_FormatSystemMessage(HX_UINT32 error, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        error, 0, text, sizeof text, nullptr);
    // No text for the number: the buffer stays as it is.
    if (length == 0 || text[0] == '\0') return;
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
}

HX_UINT32 OSD_LastError() { return static_cast<HX_UINT32>(GetLastError()); }
