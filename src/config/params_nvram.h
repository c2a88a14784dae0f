// Writes of first-series adapter NVRAM fields with the write-NVRAM mailbox
// command, shared by the boot, adapter-parameter and network settings.
#pragma once

#include "firmware/mailbox.h"
#include "ground/adapter_table.h"
#include "hxm/hxm.h"

namespace hxm {

// NVRAM places of the first series.
inline constexpr HX_UINT32 kNvramTcpWindow6110 = 104;
inline constexpr HX_UINT32 kNvramTcpWindow = 150;
inline constexpr HX_UINT32 kNvramHbaParam2 = 148;
inline constexpr HX_UINT32 kNvramHbaParam4 = 154;
inline constexpr HX_UINT32 kNvramAlias = 160;
inline constexpr HX_UINT32 kNvramBootBlock6110 = 0x80;
inline constexpr HX_UINT32 kNvramBootBlock = 0x81B0;
inline constexpr HX_UINT32 kNvramFirstPortMac = 1006;
inline constexpr HX_UINT32 kNvramLinkWordPort0 = 48;
inline constexpr HX_UINT32 kNvramLinkWordPort1 = 80;

// The data area of a field write: the set is 64 bytes of registers and these
// 65 bytes (129 in all), the unused ones 0.
inline constexpr HX_UINT32 kNvramWriteArea = 65;

inline HX_UINT32 TcpWindowNvramOffset(HX_UINT32 model) {
    return model == HX_MODEL_6110 ? kNvramTcpWindow6110 : kNvramTcpWindow;
}
inline HX_UINT32 BootBlockNvramOffset(HX_UINT32 model) {
    return model == HX_MODEL_6110 ? kNvramBootBlock6110 : kNvramBootBlock;
}

// One write-NVRAM exchange of `count` bytes at `offset`: a set of 64 +
// `area` bytes (register 1 = 1, register 3 the offset, register 4 the count,
// the data at 64 and zeros after it), then the 64-byte get. count must not
// exceed area. The caller holds the access mutex.
MailboxResult WriteNvramField(HX_UINT32 handle, HX_UINT32 offset, const void* data, HX_UINT32 count,
                              HX_UINT32 area = kNvramWriteArea);

// What a caller reports for a write: the set's or get's status, or
// HX_STATUS_MAILBOX_FAILED when the firmware did not complete it.
inline HX_UINT32 NvramWriteStatus(const MailboxResult& r) {
    return r.failed == MailboxStep::Check ? HX_STATUS_MAILBOX_FAILED : r.status;
}

}  // namespace hxm
