// Firmware mailbox commands: the 64-byte register block sent as a data
// passthru set of type HX_DATA_MAILBOX, the reply read back with a get, and
// the completion check.
#include "firmware/mailbox.h"

#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// Runs one firmware command as a set followed by a get, then judges the reply. The block has eight
// input registers in bytes 0 to 31 and eight output registers in bytes 32 to 63, with data after
// them. Transport errors and firmware errors are kept apart in the result, and the failed step
// tells which one applies.
constexpr unsigned kRegisters = 8;
// The most data one exchange can carry: the 64 form's data size less the registers.
constexpr HX_UINT32 kMaxMailboxData = static_cast<HX_UINT32>(kPassthru64Data - kMailboxSize);

}  // namespace

HX_UINT32 MailboxInRegister(const void* mailbox, unsigned i) {
    return i < kRegisters ? LoadLe32(mailbox, 4 * i) : 0;
}

HX_UINT32 MailboxOutRegister(const void* reply, unsigned i) {
    // Output register 1 is at byte 32 + 4 = 36; an index above 7 reads as 0.
    return i < kRegisters ? LoadLe32(reply, kMailboxOutOffset + 4 * i) : 0;
}

void SetMailboxInRegister(void* mailbox, unsigned i, HX_UINT32 value) {
    if (i < kRegisters) StoreLe32(mailbox, 4 * i, value);
}

HX_UINT32 vnutil_checkPassthruStatus(const void* reply) {
    if (reply == nullptr) {
        HXTRACE_ND(HX_TRACE_ERROR, "Enter: vnutil_checkPassthruStatus, Null input \n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    const HX_UINT32 completion = MailboxOutRegister(reply, 0);
    // These two values are the only successes. A reply left all zero has completion 0 and so
    // counts as failed.
    if (completion == kMbxStatusComplete || completion == kMbxStatusAccepted) return 0;
    HXTRACE_ND(HX_TRACE_ERROR, "Enter: vnutil_checkPassthruStatus, DataPassthru failed, fwReturnCode, retValue = %#x\n",
               completion);
    // Register 1 carries the firmware's failure code; a failed command that left
    // it at 0 is still a failure.
    const HX_UINT32 failureCode = MailboxOutRegister(reply, 1);
    return failureCode != 0 ? failureCode : HX_STATUS_MAILBOX_FAILED;
}

// When only the check fails, status stays 0 and the code is in checkCode, so a caller must look at
// failed or at both.
MailboxResult RunMailbox(HX_UINT32 handle, const MailboxExchange& exchange, void* reply) {
    MailboxResult result;
    const GlobalDevice* device = TableEntry(handle);
    // The length limits also keep the sums with kMailboxSize below from wrapping. A null writeData
    // is fine as long as writeLength is 0.
    if (device == nullptr || reply == nullptr || exchange.writeLength > kMaxMailboxData ||
        exchange.readLength > kMaxMailboxData || (exchange.writeData == nullptr && exchange.writeLength != 0)) {
        result.status = device == nullptr ? HX_STATUS_INVALID_HANDLE : HX_STATUS_INVALID_PARAMETER;
        result.failed = MailboxStep::Set;
        return result;
    }

    const HX_UINT32 setLength = static_cast<HX_UINT32>(kMailboxSize) + exchange.writeLength;
    bool force64 = false;
    {
        // The inner block releases the request before the get starts.
        ScratchBuffer request(setLength);
        if (!request) {
            result.status = HX_STATUS_NO_MEMORY;
            result.failed = MailboxStep::Set;
            return result;
        }
        for (unsigned i = 0; i < kRegisters; ++i) SetMailboxInRegister(request.data(), i, exchange.in[i]);
        if (exchange.writeLength != 0) {
            std::memcpy(request.data() + kMailboxDataOffset, exchange.writeData, exchange.writeLength);
        }
        HX_UINT32 status = SetDataPassthru(handle, HX_DATA_MAILBOX, setLength, 0, 0, request.data());
        if (status != 0 && exchange.useFallback) {
            // Remembered for the get, which must use the same form as the set that went through.
            force64 = true;
            status = SetDataPassthru(handle, HX_DATA_MAILBOX, setLength, 0, 0, request.data(), true);
        }
        // Also true without a resend on Gen2 and later models.
        result.used64 = force64 || vnutil_IsGen2OrLater(device->hbaModel);
        if (status != 0) {
            result.status = status;
            result.failed = MailboxStep::Set;
            return result;
        }
    }

    const HX_UINT32 getLength = static_cast<HX_UINT32>(kMailboxSize) + exchange.readLength;
    // The reply must hold 64 + readLength bytes. It is cleared only once the set has succeeded, so
    // after a failed set it still has the caller's old contents.
    std::memset(reply, 0, getLength);
    const HX_UINT32 status = GetDataPassthru(handle, HX_DATA_MAILBOX, getLength, 0, 0, reply, force64);
    if (status != 0) {
        result.status = status;
        result.failed = MailboxStep::Get;
        return result;
    }
    result.checkCode = vnutil_checkPassthruStatus(reply);
    if (result.checkCode != 0) result.failed = MailboxStep::Check;
    return result;
}

}  // namespace hxm
