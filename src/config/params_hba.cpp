// Adapter-level parameters: the TCP window and two adapter words of the
// first series (NVRAM) and the adapter alias (NVRAM, or the iSCSI
// parameters region of the later series).
#include <cstdint>
#include <cstring>

#include "config/boot_params.h"
#include "config/params_nvram.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"

using namespace hxm;

// Callers hand this structure over by pointer, so its layout is part of the exported interface.
// These checks stop a field or packing change from moving it.
static_assert(sizeof(HBA_LEVEL_PARAMS) == 112);
static_assert(offsetof(HBA_LEVEL_PARAMS, HbaParam2) == 2);
static_assert(offsetof(HBA_LEVEL_PARAMS, HbaParam4) == 4);
static_assert(offsetof(HBA_LEVEL_PARAMS, HBAAlias) == 8);

namespace {

// The first failure of a sequence of NVRAM writes, each traced.
struct WriteLog {
    // 0 while no write has failed; later failures do not replace the first.
    HX_UINT32 first = 0;
    void Note(const MailboxResult& r) {
        if (first == 0) first = NvramWriteStatus(r);
    }
};

// Traces only and leaves the result alone, so the caller must still pass it to WriteLog. A failed
// set is told apart from a failure in a later step, where the mailbox check code is traced too.
void TraceWrite(ExportFrame& f, const MailboxResult& r, bool withStatus) {
    if (r.failed == MailboxStep::Set) {
        if (withStatus) {
            f.Trace(HX_TRACE_FAILURE, "HXGetHBALevelParams: Set passthru failed, ret = %x.\n", r.status);
        } else {
            f.Trace(HX_TRACE_FAILURE, "HXGetHBALevelParams: Set passthru failed.\n");
        }
    } else if (r.failed != MailboxStep::None) {
        f.Trace(HX_TRACE_FAILURE, "HXGetHBALevelParams mbx failed! statusRet: %x mbx: %x\n", r.status, r.checkCode);
    }
}

}  // namespace

HXM_API HX_UINT32 HXM_CALL HXGetHBALevelParams(HX_UINT32 handle, HBA_LEVEL_PARAMS* params) {
    HX_EXPORT_FRAME(f, "HXGetHBALevelParams", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (params == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetHBALevelParams: Null parameter\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 model = f.Device()->hbaModel;
    HX_UINT32 status = 0;
    // The later series keeps the alias in a flash block, the first series keeps each field at its
    // own NVRAM offset.
    if (vnutil_IsGen2OrLater(model)) {
        // Only the alias is filled on this path, so the other fields come back as 0.
        std::memset(params, 0, sizeof *params);
        ScratchBuffer block(kParamsBlockSize);
        if (!block) return f.Leave(HX_STATUS_NO_MEMORY);
        HX_FLT_ENTRY entry{};
        // ParamsRegion fills the entry that ReadParamsBlock needs to find the block, so the read
        // runs only after it succeeds.
        status = ParamsRegion(handle, kParamsBlockSize, &entry);
        if (status == 0) status = ReadParamsBlock(handle, entry, block.data());
        if (status != 0) {
            f.Trace(HX_TRACE_ERROR, "Error Reading iSCSI Parameters config in Flash, status=0x%x\n", status);
            return f.Leave(status);
        }
        HX_UINT16 sum = 0;
        // kParamsChecksum is both the length handed to the sum and the offset of the stored sum.
        // The two values are only traced; a difference does not fail the call.
        vnutil_bufferCheckSum(block.data(), kParamsChecksum, &sum);
        f.Trace(HX_TRACE_INFO, "INFO Only: iSCSI Params, Flash Cksum=0x%x, Calculated Cksum=0x%x\n",
                LoadLe16(block.data(), kParamsChecksum), sum);
        const char* alias = reinterpret_cast<const char*>(block.data() + kParamsAlias);
        // The copy is bounded by the field. A shorter alias is followed by the zeros set above,
        // while one that fills the field has no terminator.
        std::memcpy(params->HBAAlias, alias, strnlen(alias, sizeof params->HBAAlias));
    } else {
        std::uint8_t word[4] = {};
        // Each read depends on the status of the one before, so the first failure ends the chain.
        // Fields read up to then are already in the caller's structure.
        status = vnutil_GetHBA_NVRAM(handle, word, 2, TcpWindowNvramOffset(model));
        if (status == 0) params->TCPMaxWindowSize = LoadLe16(word, 0);
        if (status == 0 && model == HX_MODEL_6132) {
            status = vnutil_GetHBA_NVRAM(handle, word, 2, kNvramHbaParam2);
            if (status == 0) {
                params->HbaParam2 = LoadLe16(word, 0);
                // One 4-byte read holds both halves: bytes 34 12 78 56 load as 0x1234 and 0x5678
                // and give 0x12345678.
                status = vnutil_GetHBA_NVRAM(handle, word, 4, kNvramHbaParam4);
                // Kept as two 16-bit words, the high one first.
                if (status == 0)
                    params->HbaParam4 = (static_cast<HX_UINT32>(LoadLe16(word, 0)) << 16) | LoadLe16(word, 2);
            }
        }
        if (status == 0) status = vnutil_GetHBA_NVRAM(handle, params->HBAAlias, sizeof params->HBAAlias, kNvramAlias);
    }
    return f.Exit(status, "Exit: HXGetHBALevelParams, statusRet = %#x\n", status);
}

HXM_API HX_UINT32 HXM_CALL HXSetHBALevelParams(HX_UINT32 handle, HBA_LEVEL_PARAMS* params) {
    const GlobalDevice* entry = TableEntry(handle);
    // This test runs before the frame exists, so it returns plainly. A bad handle falls through
    // and is reported by CheckHandle below. The null and validity tests must come before the model
    // is read.
    if (entry != nullptr && IsValidHandle(handle) && vnutil_IsGen2OrLater(entry->hbaModel))
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    HX_EXPORT_FRAME(f, "HXSetHBALevelParams", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(params, "params")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 model = f.Device()->hbaModel;
    // A failed write does not end the function; the remaining fields are still tried and the log
    // keeps the status to return.
    WriteLog log;

    std::uint8_t word[4] = {};
    StoreLe16(word, 0, params->TCPMaxWindowSize);
    MailboxResult r = WriteNvramField(handle, TcpWindowNvramOffset(model), word, 2);
    TraceWrite(f, r, false);
    log.Note(r);

    if (model == HX_MODEL_6132) {
        StoreLe16(word, 0, params->HbaParam2);
        r = WriteNvramField(handle, kNvramHbaParam2, word, 2);
        TraceWrite(f, r, true);
        log.Note(r);
        // HbaParam4 is attempted only if the exchange for HbaParam2 got through, even when the
        // firmware did not complete that write. After a failed set or get it is skipped, but the
        // alias below is still tried.
        if (r.failed == MailboxStep::None || r.failed == MailboxStep::Check) {
            // High 16-bit word first; a 0 is written as well.
            StoreLe16(word, 0, static_cast<std::uint16_t>(params->HbaParam4 >> 16));
            // Must stay the mirror image of the read in HXGetHBALevelParams, or a value would come
            // back with its halves swapped.
            StoreLe16(word, 2, static_cast<std::uint16_t>(params->HbaParam4 & 0xFFFF));
            r = WriteNvramField(handle, kNvramHbaParam4, word, 4);
            TraceWrite(f, r, true);
            log.Note(r);
        }
    }

    // The whole field is written as the caller filled it, including what follows the terminator.
    r = WriteNvramField(handle, kNvramAlias, params->HBAAlias, sizeof params->HBAAlias);
    TraceWrite(f, r, true);
    log.Note(r);
    // Every write that failed is reported, not only the alias.
    const HX_UINT32 status = log.first;
    return f.Exit(status, "Exit: HXGetHBALevelParams: ret = %x\n", status);
}

// The first series takes one NVRAM field write. The later series needs a read, edit and rewrite of
// the whole parameters block, because the alias is only a part of it.
HXM_API HX_UINT32 HXM_CALL HXSetHBAAlias(HX_UINT32 handle, const char* alias) {
    HX_EXPORT_FRAME(f, "HXSetHBAAlias", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(alias, "alias")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    HX_UINT32 status = 0;
    if (!vnutil_IsGen2OrLater(f.Device()->hbaModel)) {
        // The alias text up to its terminator, zeros after it: a caller's
        // shorter string is never read past its end.
        char text[HX_HBA_ALIAS_SIZE] = {};
        std::memcpy(text, alias, strnlen(alias, HX_HBA_ALIAS_SIZE));
        // The full field is written, so no tail of a longer old alias remains. The size has to fit
        // the default 65-byte data area, or WriteNvramField refuses it as a failed set.
        const MailboxResult r = WriteNvramField(handle, kNvramAlias, text, HX_HBA_ALIAS_SIZE);
        if (r.failed == MailboxStep::Set) {
            f.Trace(HX_TRACE_FAILURE, "HXSetHBAAlias: set passthru failed, ret = %x.\n", r.status);
        } else if (r.failed != MailboxStep::None) {
            f.Trace(HX_TRACE_FAILURE, "HXSetHBAAlias: get passthru failed, ret = %x.\n", r.status);
        }
        status = NvramWriteStatus(r);
        return f.Exit(status, "Exit: HXSetHBAAlias: ret = %x\n", status);
    }
    ScratchBuffer block(kParamsBlockSize);
    if (!block) return f.Leave(HX_STATUS_NO_MEMORY);
    HX_FLT_ENTRY entry{};
    if (const HX_UINT32 rc = ParamsRegion(handle, kParamsBlockSize, &entry); rc != 0) return f.Leave(rc);
    // The current block is read first so that the parameters around the alias survive the rewrite.
    if (const HX_UINT32 rc = ReadParamsBlock(handle, entry, block.data()); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Error Reading (HBA Alias)/iSCSI Parameters config in Flash, status=0x%x\n", rc);
        return f.Leave(rc);
    }
    // Clearing comes first because the copy brings no terminator: "ab" written over "server" would
    // otherwise read "abrver".
    std::memset(block.data() + kParamsAlias, 0, HX_HBA_ALIAS_SIZE);
    std::memcpy(block.data() + kParamsAlias, alias, strnlen(alias, HX_HBA_ALIAS_SIZE));
    // Sealing works on the edited block, so it must follow the last change and precede the write.
    // An error up to here returns before WriteParamsBlock is called.
    if (const HX_UINT32 rc = SealParamsBlock(handle, block.data()); rc != 0) return f.Leave(rc);
    status = WriteParamsBlock(handle, entry, block.data());
    if (status != 0) {
        f.Trace(HX_TRACE_ERROR, "Error Writing (HBA Alias)/iSCSI Parameters config in Flash, status=0x%x\n", status);
        return f.Leave(status);
    }
    return f.Exit(status, "Exit: HXSetHBAAlias: ret = %x\n", status);
}
