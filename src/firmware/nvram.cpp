// Reading adapter NVRAM through the firmware's read-NVRAM mailbox command.
#include <cstdint>
#include <cstring>

#include "firmware/flash_layout.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// On Gen2-or-later adapters the board parameter block is the only NVRAM
// the firmware lets us read this way.
constexpr HX_UINT32 kGen2NvramOffset = 8;

}  // namespace

// Reads size bytes of adapter NVRAM at offset into buffer by running one read-NVRAM mailbox
// command. Handle and model are checked first, so those refusals return without touching the
// access mutex or writing a trace line. Once the mutex is acquired, every outcome goes through
// result to the single return, which keeps the Enter and Exit lines paired. The caller's buffer is
// written only when all mailbox steps succeed.
HX_UINT32 vnutil_GetHBA_NVRAM(HX_UINT32 handle, void* buffer, HX_UINT32 size, HX_UINT32 offset) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (vnutil_IsGen2OrLater(device->hbaModel) && offset != kGen2NvramOffset) return HX_STATUS_MODEL_NOT_SUPPORTED;

    AccessMutexGuard mutex;
    if (const HX_UINT32 rc = mutex.Acquire(); rc != 0) return rc;
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetHBA_NVRAM\n");

    HX_UINT32 result = 0;
    // The length sent to the firmware is a multiple of four: size 5 becomes 8. The sum is done in
    // 64 bits, then cut to 32, so 0xFFFFFFFD and above become 0, which the rounded < size test
    // below refuses.
    const HX_UINT32 rounded = static_cast<HX_UINT32>((static_cast<std::uint64_t>(size) + 3) & ~std::uint64_t{3});
    if (buffer == nullptr || rounded < size) {
        result = HX_STATUS_INVALID_PARAMETER;
    } else {
        MailboxExchange exchange;
        exchange.in[0] = HX_MBX_READ_NVRAM;
        exchange.in[1] = 1;
        exchange.in[3] = offset;
        exchange.in[4] = rounded;
        exchange.readLength = rounded;
        exchange.useFallback = true;
        ScratchBuffer reply(kMailboxSize + static_cast<std::size_t>(rounded));
        if (!reply) {
            result = HX_STATUS_NO_MEMORY;
        } else {
            const MailboxResult mbx = RunMailbox(handle, exchange, reply.data());
            if (mbx.failed == MailboxStep::Set) {
                HXTRACE(handle, HX_TRACE_ERROR, "Error: HXGetHBA_NVRAM, set passthru failed, statusRet = %#x\n",
                        mbx.status);
                HXTRACE(handle, HX_TRACE_ERROR, "HXM: Get NVRAM read mbx failed! statusRet: %x \n", mbx.status);
                result = mbx.status;
            } else if (mbx.failed == MailboxStep::None) {
                // Copies size, not rounded: for size 5 the reply holds 8 bytes, and the 3 extra
                // must not run past the caller's buffer.
                std::memcpy(buffer, reply.data() + kMailboxDataOffset, size);
            } else {
                // The check code appears only in this trace line; the caller gets
                // HX_STATUS_MAILBOX_FAILED instead.
                HXTRACE(handle, HX_TRACE_ERROR, "Error: HXGetHBA_NVRAM, get passthru failed, failureCode = %#x\n",
                        mbx.failed == MailboxStep::Check ? mbx.checkCode : mbx.status);
                // A reply that failed the completion check carries no data.
                result = mbx.failed == MailboxStep::Check ? HX_STATUS_MAILBOX_FAILED : mbx.status;
            }
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetHBA_NVRAM, rc=0x%x\n", result);
    return result;
}

}  // namespace hxm
