// Status texts and the version text.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ground/status.h"
#include "ground/status_table.h"
#include "osdep/osd.h"

namespace hxm {

const char* StatusTableText(HX_UINT32 status) {
    const StatusEntry* end = kStatusTable + kStatusTableSize;
    const StatusEntry* it =
        std::lower_bound(kStatusTable, end, status, [](const StatusEntry& e, HX_UINT32 c) { return e.code < c; });
    return (it != end && it->code == status) ? it->text : nullptr;
}

}  // namespace hxm

namespace {

constexpr std::size_t kMessageBufferSize = 256;

// One buffer per thread for the texts that are built per call (OS errors and
// unknown library codes): a text stays valid until the same thread asks for
// another such text.
thread_local char t_messageBuffer[kMessageBufferSize];

}  // namespace

extern "C" HXM_API const char* HXM_CALL HXGetErrorStringiSCSI(HX_UINT32 status) {
    if (status != HX_STATUS_SUCCESS && (status & HX_STATUS_LIBRARY_BIT) == 0) {
        // Cleared first so that a number the system has no text for gives an
        // empty text, not the text of an earlier call.
        t_messageBuffer[0] = '\0';
        OSD_FormatSystemMessage(status, t_messageBuffer, kMessageBufferSize);
        t_messageBuffer[kMessageBufferSize - 1] = '\0';
        return t_messageBuffer;
    }
    if (const char* text = hxm::StatusTableText(status)) return text;
    std::snprintf(t_messageBuffer, kMessageBufferSize, "...Unknown 0x%x...", status);
    return t_messageBuffer;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetVersioniSCSI(char* buffer, HX_UINT32 length) {
    if (buffer != nullptr && length != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%02d.%02d.%02d.%02d VNHXM.DLL %02d IOCTL",
                      static_cast<int>((HX_API_VERSION >> 24) & 0xFF), static_cast<int>((HX_API_VERSION >> 16) & 0xFF),
                      static_cast<int>((HX_API_VERSION >> 8) & 0xFF), static_cast<int>(HX_API_VERSION & 0xFF),
                      static_cast<int>(HX_DRIVER_INTERFACE_VERSION));
        // Copies at most length characters, pads with NULs, and always ends
        // the buffer with a NUL.
        std::strncpy(buffer, text, length);
        buffer[length - 1] = '\0';
    }
    return HX_API_VERSION;
}
