/*
 * Pads a field's bytes with zeros to the data area and runs them as one write-NVRAM mailbox
 * exchange.
 */
#include "config/params_nvram.h"

#include <cstdint>
#include <cstring>
#include <vector>


namespace hxm {

MailboxResult WriteNvramField(HX_UINT32 handle, HX_UINT32 offset, const void* data, HX_UINT32 count,
                              HX_UINT32 area) {
    // Reported as a failed set, so callers handle it like any other and nothing is sent.
    if (data == nullptr || count > area) {
        MailboxResult bad;
        bad.status = HX_STATUS_INVALID_PARAMETER;
        bad.failed = MailboxStep::Set;
        return bad;
    }
    std::vector<std::uint8_t> payload(area, 0);
    std::memcpy(payload.data(), data, count);
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_WRITE_NVRAM;
    exchange.in[1] = 1;
    exchange.in[3] = offset;
    exchange.in[4] = count;
    // Only a pointer, so payload must live until RunMailbox returns.
    exchange.writeData = payload.data();
    exchange.writeLength = area;
    std::uint8_t reply[kMailboxSize] = {};
    return RunMailbox(handle, exchange, reply);
}

}  // namespace hxm
