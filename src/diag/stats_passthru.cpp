/*
 * Fetches the firmware's statistics record with one mailbox exchange. The model decides the
 * length, the reply lands in a scratch buffer together with its mailbox part, and the data alone
 * is copied out. That copy comes after every check, so a failed call leaves the caller's buffer
 * untouched.
 */
#include "diag/stats_passthru.h"

#include <cstring>

#include "diag/stats_convert.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/trace.h"

namespace hxm {

HX_UINT32 StatisticsPassthruSize(HX_UINT32 model) {
    return static_cast<HX_UINT32>(model == HX_MODEL_6122 ? kStatsPassthru6122Size : kStatsPassthruOtherSize);
}

HX_UINT32 vnutil_GetStatisticsPassthru(HX_UINT32 handle, HX_UINT32 selector, void* buffer) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetStatisticsPassthru\n");
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (buffer == nullptr) return HX_STATUS_INVALID_PARAMETER;
    const HX_UINT32 size = StatisticsPassthruSize(device->hbaModel);

    ScratchBuffer reply(kMailboxSize + size);
    if (!reply) return HX_STATUS_NO_MEMORY;
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_STATISTICS;
    exchange.in[1] = selector;
    exchange.in[2] = 1;
    // This counts the data only; the scratch buffer is larger by the mailbox part.
    exchange.readLength = size;
    const MailboxResult result = RunMailbox(handle, exchange, reply.data());
    if (result.failed == MailboxStep::Set) {
        // Running out of memory is returned without an error line.
        if (result.status == HX_STATUS_NO_MEMORY) return HX_STATUS_NO_MEMORY;
        // The command never reached the firmware: a get now would return
        // whatever an earlier command left in the mailbox.
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetStatisticsPassthru: set passthru failed, rc = %x\n", result.status);
        return result.status;
    }
    if (result.failed != MailboxStep::None) {
        // A failed get logs its own status; otherwise the reply arrived and its check code is
        // logged. Both return the same general error.
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetStatisticsPassthru: get passthru failed, rc = %x\n",
                result.failed == MailboxStep::Get ? result.status : result.checkCode);
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    std::memcpy(buffer, reply.data() + kMailboxDataOffset, size);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetStatisticsPassthru: ret = %x\n", 0u);
    return 0;
}

}  // namespace hxm
