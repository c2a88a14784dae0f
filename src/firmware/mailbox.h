// Firmware mailbox commands sent through the data passthru, and their check.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 HX_MBX_GET_FW_BOOT_TIME = 0x09;
inline constexpr HX_UINT32 HX_MBX_GET_STATISTICS = 0x1E;
inline constexpr HX_UINT32 HX_MBX_FREE_DDB = 0x31;
inline constexpr HX_UINT32 HX_MBX_LOGOUT = 0x56;
inline constexpr HX_UINT32 HX_MBX_SET_DDB = 0x63;
inline constexpr HX_UINT32 HX_MBX_GET_DDB = 0x64;
inline constexpr HX_UINT32 HX_MBX_GET_FW_STATE = 0x69;
inline constexpr HX_UINT32 HX_MBX_GET_DEFAULT_DDB = 0x6B;
inline constexpr HX_UINT32 HX_MBX_LOOPBACK = 0x75;
inline constexpr HX_UINT32 HX_MBX_READ_NVRAM = 0x78;
inline constexpr HX_UINT32 HX_MBX_WRITE_NVRAM = 0x79;

inline constexpr HX_UINT32 kMbxStatusComplete = 0x4000;
inline constexpr HX_UINT32 kMbxStatusAccepted = 0x1000;

inline constexpr std::size_t kMailboxSize = 64;        // sixteen 32-bit registers
inline constexpr std::size_t kMailboxOutOffset = 32;   // output register 0 (completion status)
inline constexpr std::size_t kMailboxDataOffset = 64;  // data of commands that read or write

// Reads input register i (0..7) / output register i (0..7) of a 64-byte block.
HX_UINT32 MailboxInRegister(const void* mailbox, unsigned i);
HX_UINT32 MailboxOutRegister(const void* reply, unsigned i);
void SetMailboxInRegister(void* mailbox, unsigned i, HX_UINT32 value);

// 0 when the completion status is 0x4000 or 0x1000; otherwise output register 1.
HX_UINT32 vnutil_checkPassthruStatus(const void* reply);

// One mailbox exchange: set (64 bytes of registers, plus writeData appended at
// 64), then get of 64 + readLength bytes into reply (which must hold that many).
// useFallback: when the set fails, send it again in the 64 form and do the get
// in the form of the set that succeeded. Returns the set's or get's status;
// *checkCode (if not null) receives vnutil_checkPassthruStatus of the reply.
struct MailboxExchange {
    HX_UINT32 in[8] = {};
    const void* writeData = nullptr;
    HX_UINT32 writeLength = 0;
    HX_UINT32 readLength = 0;
    bool useFallback = false;
};
// Which step failed, so callers can write their own trace lines.
enum class MailboxStep { None, Set, Get, Check };
struct MailboxResult {
    HX_UINT32 status = 0;     // transport status of the failed step, or 0
    HX_UINT32 checkCode = 0;  // vnutil_checkPassthruStatus of the reply
    MailboxStep failed = MailboxStep::None;
    bool used64 = false;      // the form the exchange ended up in
};
MailboxResult RunMailbox(HX_UINT32 handle, const MailboxExchange& exchange, void* reply);

// The driver version number of a version text: a*10000 + b*100 + c.
HX_UINT32 vnutil_GetDriverVersion(const char* text);

}  // namespace hxm
