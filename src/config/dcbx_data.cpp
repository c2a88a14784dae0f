// The DCBX state and the TLVs of the firmware's three views (current, the
// selector-0 view and the peer's), fetched with the DCBX TLV request.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "config/dcbx_tlv.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "transport/transport.h"

using namespace hxm;

namespace hxm {

// Command word and selector of a request. The state command ignores the selector. The TLV command
// takes a view number, 0 to 2, plus one or more want bits, so the two can simply be added: all
// features of the peer view give 0x00E00000 + 2 = 0x00E00002.
inline constexpr HX_UINT32 kDcbxCmdState = 0x131;
inline constexpr HX_UINT32 kDcbxCmdTlv = 0x132;
inline constexpr HX_UINT32 kDcbxWantApp = 0x00800000;
inline constexpr HX_UINT32 kDcbxWantPfc = 0x00400000;
inline constexpr HX_UINT32 kDcbxWantPg = 0x00200000;
inline constexpr HX_UINT32 kDcbxWantAll = 0x00E00000;
inline constexpr HX_UINT32 kDcbxViewSelector0 = 0;
inline constexpr HX_UINT32 kDcbxViewCurrent = 1;
inline constexpr HX_UINT32 kDcbxViewPeer = 2;
// The 320 bytes are shared by request and reply: command words from byte 0, status words from 32,
// TLV bytes from 64, which leaves 320 - 64 = 256 for data. Changing one of these sizes means
// changing the others with it.
inline constexpr HX_UINT32 kDcbxBufferSize = 320;
inline constexpr std::size_t kDcbxStsOffset = 32;
inline constexpr std::size_t kDcbxDataOffset = 64;
inline constexpr HX_UINT32 kDcbxDataCapacity = 256;

HX_UINT32 vnutil_GetDcbxTlvData(HX_UINT32 handle, HX_UINT32 size, HX_UINT32 command, HX_UINT32 selector,
                                HX_UINT32* bytesReturned, std::uint8_t* buffer);
HX_UINT32 vnutil_GetIndividualRawTLVs(HX_UINT32 handle, HX_UINT32 size, std::uint8_t* buffer, HX_UINT32 view,
                                      DCBX_TLV_PARMS* out);
void vnutil_HandleDCBXErrorStatus(HX_UINT32 handle, HX_UINT32 driverStatus, HX_UINT32 completion,
                                  HX_UINT32 command);

}  // namespace hxm

namespace {

// Status word i, little-endian whatever the host: word 4, the data length, sits at 32 + 4 * 4 =
// 48.
HX_UINT32 Sts(const std::uint8_t* buffer, unsigned i) { return LoadLe32(buffer, kDcbxStsOffset + 4 * i); }
HX_UINT32 Cmd(const std::uint8_t* buffer, unsigned i) { return LoadLe32(buffer, 4 * i); }

// Traces eight bytes to a line. Each takes three characters, so a full row needs 24 plus the
// terminator and fits the 64-character line. The caller must make sure that length bytes are
// readable.
void TraceRows(HX_UINT32 handle, const std::uint8_t* data, HX_UINT32 length) {
    for (HX_UINT32 row = 0; row < length; row += 8) {
        char line[64] = {};
        int at = 0;
        for (HX_UINT32 i = row; i < std::min(length, row + 8); ++i)
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02x ", data[i]);
        HXTRACE(handle, HX_TRACE_DATA, "%s\n", line);
    }
}

void TraceRegisters(HX_UINT32 handle, const char* when, const std::uint8_t* b) {
    HXTRACE(handle, HX_TRACE_DATA,
            "Input MB Registers %s:  mbCmd[0]=0x%.8x, mbCmd[1]=0x%.8x, mbCmd[2]=0x%.8x, mbCmd[3]=0x%.8x, "
            "mbCmd[4]=0x%.8x  \n",
            when, Cmd(b, 0), Cmd(b, 1), Cmd(b, 2), Cmd(b, 3), Cmd(b, 4));
    HXTRACE(handle, HX_TRACE_DATA,
            "Output MB Registers %s:  mbSts[0]=0x%.8x, mbSts[1]=0x%.8x, mbSts[2]=0x%.8x, mbSts[3]=0x%.8x, "
            "mbSts[4]=0x%.8x  \n",
            when, Sts(b, 0), Sts(b, 1), Sts(b, 2), Sts(b, 3), Sts(b, 4));
}

// Appends data to the combined raw data while room remains.
void Append(DCBX_TLV_DATA* data, HX_UINT32& used, const std::uint8_t* bytes, HX_UINT32 n) {
    // Must come before the subtraction below: the sizes are unsigned, so a used value past the
    // limit would wrap to a huge amount of room.
    if (used >= HX_DCBX_COMBINED_SIZE) return;
    const HX_UINT32 take = std::min(n, HX_DCBX_COMBINED_SIZE - used);
    std::memcpy(data->CombinedRawData + used, bytes, take);
    used += take;
}

// The full TLV data of a view into its block; the block's valid word says
// whether it could be read. The request's status.
HX_UINT32 ReadFullView(HX_UINT32 handle, std::uint8_t* buffer, HX_UINT32 view, DCBX_TLV_BLOCK* block,
                       DCBX_TLV_DATA* data, HX_UINT32& combined, HX_UINT32* bytesReturned) {
    // Size and valid word are reset before the request, so a failed read returns with the block
    // already marked as not read.
    DCBX_TLV_PARMS& parms = block->TLVParmsAndData;
    parms.SizeTLVData = 0;
    block->Valid = 0;
    const HX_UINT32 status =
        vnutil_GetDcbxTlvData(handle, kDcbxBufferSize, kDcbxCmdTlv, kDcbxWantAll + view, bytesReturned, buffer);
    if (status != 0) return status;
    // Taken out of the buffer now because the single-TLV requests below clear and refill it, while
    // ParseDcbxBlock still needs the words of this reply.
    const HX_UINT32 s1 = Sts(buffer, 1), s2 = Sts(buffer, 2), s4 = Sts(buffer, 4);
    // The length is the firmware's own word and may exceed the 256 data bytes. The clamped n
    // bounds the swap and the copies; the raw s4 is still passed on and kept as ReportedBytes.
    const HX_UINT32 n = std::min(s4, kDcbxDataCapacity);
    std::uint8_t* tlv = buffer + kDcbxDataOffset;
    // Type 0 is taken as the sign that the bytes of each 32-bit word arrived reversed, so the data
    // is turned round in place. The second parse is there for its trace only; its result is
    // dropped.
    if (ParseDcbxFeatureHeader(handle, tlv).type == 0) {
        vnutil_TLVBuffer32bitSwap(n, tlv);
        ParseDcbxFeatureHeader(handle, tlv);
    }
    std::memcpy(parms.TLVData, tlv, n);
    parms.SizeTLVData = n;
    Append(data, combined, tlv, n);
    // Has to follow the copies above, since it reuses the buffer, and precede ParseDcbxBlock,
    // which decodes the three single-TLV areas filled here rather than TLVData.
    vnutil_GetIndividualRawTLVs(handle, kDcbxBufferSize, buffer, view, &parms);
    ParseDcbxBlock(handle, s1, s2, s4, block);
    block->Valid = 1;
    return 0;
}

}  // namespace

namespace hxm {

// Only traces; the caller picks the status to return. A completion of 0x4000 means the mailbox
// itself succeeded, and it can still arrive here when the ioctl failed, so the first line is left
// out in that case.
void vnutil_HandleDCBXErrorStatus(HX_UINT32 handle, HX_UINT32 driverStatus, HX_UINT32 completion,
                                  HX_UINT32 command) {
    if (completion != 0x4000) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "HXGetDCBX FW MB CTRL Block Error Returned: CmdType=0x%x, Driver_RC=0x%x, FW-MB_RC=0x%x \n", command,
                driverStatus, completion);
    }
    const char* type = "Unknown FW MB Error, returned unknown return code";
    switch (completion) {
        case 0x4005: type = "FW MB Command Error"; break;
        case 0x4006: type = "FW MB Parameter Error"; break;
        case 0x4003: type = "FW MB General Failure Error"; break;
        case 0x4000: type = "FW MB Success"; break;
        default: break;
    }
    HXTRACE(handle, HX_TRACE_ERROR,
            "vnutil_HandleDCBXErrorStatus-HXGetDCBX_TLVs: Error return value=0x%x, Error Type=%s\n", completion, type);
}

// Sends one mailbox request and leaves the reply in the same buffer, status words from byte 32 and
// TLV bytes from byte 64. Whatever an earlier request left there is lost. The data is handed back
// as it came; checking its byte order and clamping its length are left to the callers.
HX_UINT32 vnutil_GetDcbxTlvData(HX_UINT32 handle, HX_UINT32 size, HX_UINT32 command, HX_UINT32 selector,
                                HX_UINT32* bytesReturned, std::uint8_t* buffer) {
    const GlobalDevice* device = TableEntry(handle);
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_GetDcbxTlvData() - isILDAPIMode=%d\n",
            device != nullptr ? static_cast<int>(device->isILDAPIMode) : 0);
    // Guards the fixed offsets used below: the request words, the status words and the 40 traced
    // data bytes all lie within 320 bytes.
    if (buffer == nullptr || size < kDcbxBufferSize) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetDcbxTlvData: Null Input Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (device == nullptr || !vnutil_IsGen3OrLater(device->hbaModel)) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "vnutil_GetDcbxTlvData: Model not supported (Must be VNE6Cxx or newer), model = %#x\n",
                device != nullptr ? device->hbaModel : 0u);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    // Callers reuse one buffer for many requests. Without the clearing, a 0x4000 left by the
    // previous reply could pass for the completion of this one if the ioctl wrote nothing back.
    std::memset(buffer, 0, size);
    StoreLe32(buffer, 0, command);
    // Only the TLV command carries a selector; for the state command word 1 stays 0 whatever was
    // passed in.
    if (command == kDcbxCmdTlv) StoreLe32(buffer, 4, selector);
    StoreLe32(buffer, 16, kDcbxDataCapacity);
    HXTRACE(handle, HX_TRACE_DATA, "vnutil_GetDcbxTlvData()-Before: IOCTL-CC=0x%x IOCTL-SC=0x%x BufferSizeIn=%d\n",
            INT_CC_GET_DCBX_TLV, 0u, static_cast<int>(size));
    TraceRegisters(handle, "Before", buffer);
    HX_UINT32 returned = 0;
    const HX_UINT32 status =
        OSD_Ioctl(handle, INT_CC_GET_DCBX_TLV, 0, buffer, size, buffer, size, &returned, 0, 0);
    // Set even when the ioctl or the mailbox failed, but not on the early returns above, so the
    // caller should initialise it.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    HXTRACE(handle, HX_TRACE_DATA,
            "vnutil_GetDcbxTlvData()-After:IOCTL-CC=0x%.8x IOCTL-SC=0x%.8x BytesReturned=%d, RC=0x%.8x\n",
            INT_CC_GET_DCBX_TLV, 0u, static_cast<int>(returned), status);
    TraceRegisters(handle, "After", buffer);
    TraceRows(handle, buffer + kDcbxDataOffset, 40);
    // Two layers must agree: the ioctl's status and the firmware's completion word. A request that
    // was delivered but refused has status 0 and a completion such as 0x4006, and ends as
    // HX_STATUS_MAILBOX_FAILED.
    if (status == 0 && Sts(buffer, 0) == 0x4000) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetDcbxTlvData, rc=0x%.8x\n", 0u);
        return 0;
    }
    vnutil_HandleDCBXErrorStatus(handle, status, Sts(buffer, 0), command);
    return HX_STATUS_MAILBOX_FAILED;
}

// Asks for the application, flow control and priority group TLVs of one view in three separate
// requests and stores each in its own area of out. The buffer is scratch space of at least size
// bytes; a caller that still needs an earlier reply must copy it out first.
HX_UINT32 vnutil_GetIndividualRawTLVs(HX_UINT32 handle, HX_UINT32 size, std::uint8_t* buffer, HX_UINT32 view,
                                      DCBX_TLV_PARMS* out) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_GetIndividualRawTLVs()\n");
    if (buffer == nullptr || out == nullptr) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetIndividualRawTLVs() - NULL Input Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    // Ties a want bit to the type its reply should have and to the place in out where the bytes
    // and their count go, so that one loop serves all three features.
    struct Single {
        HX_UINT32 want;
        HX_UINT32 type;
        HX_UINT8* area;
        HX_UINT32* areaSize;
    };
    const Single singles[3] = {{kDcbxWantApp, kDcbxTypeApp, out->AppTLV, &out->SizeAppTLV},
                               {kDcbxWantPfc, kDcbxTypePfc, out->PfcTLV, &out->SizePfcTLV},
                               {kDcbxWantPg, kDcbxTypePriorityGroup, out->PgTLV, &out->SizePgTLV}};
    HX_UINT32 status = 0;
    for (const Single& s : singles) {
        // The area and its size are cleared before the request, so a failed one leaves zeros and
        // size 0 and the loop goes on to the next feature. ParseDcbxBlock relies on the zeros, as
        // it reads fixed offsets whatever the size.
        std::memset(buffer, 0, size);
        std::memset(s.area, 0, HX_DCBX_SINGLE_TLV_SIZE);
        *s.areaSize = 0;
        status = vnutil_GetDcbxTlvData(handle, size, kDcbxCmdTlv, view + s.want, nullptr, buffer);
        if (status != 0) continue;
        // Clamped to the area in out, which is smaller than the buffer's 256 data bytes; the same
        // n then bounds both the swap and the copy.
        const HX_UINT32 n = std::min(Sts(buffer, 4), HX_DCBX_SINGLE_TLV_SIZE);
        std::uint8_t* tlv = buffer + kDcbxDataOffset;
        // The expected type is known here, so any other type, not just 0, is taken as reversed
        // words and swapped.
        if (ParseDcbxFeatureHeader(handle, tlv).type != s.type) {
            vnutil_TLVBuffer32bitSwap(n, tlv);
            ParseDcbxFeatureHeader(handle, tlv);
        }
        *s.areaSize = n;
        std::memcpy(s.area, tlv, n);
    }
    HXTRACE(handle, HX_TRACE_DATA, "\nApp Raw TLVs (total TLVsnumber=%d):\n", static_cast<int>(out->SizeAppTLV));
    TraceRows(handle, out->AppTLV, out->SizeAppTLV);
    HXTRACE(handle, HX_TRACE_DATA, "\nPri Flow Control Raw TLVs (total TLVsnumber=%d):\n",
            static_cast<int>(out->SizePfcTLV));
    TraceRows(handle, out->PfcTLV, out->SizePfcTLV);
    HXTRACE(handle, HX_TRACE_DATA, "\nPriority Group Raw TLVs (total TLVsnumber=%d):\n",
            static_cast<int>(out->SizePgTLV));
    TraceRows(handle, out->PgTLV, out->SizePgTLV);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetIndividualRawTLVs() \n");
    return status;
}

}  // namespace hxm

// Reads the state words first, then the current, selector-0 and peer views, all through one
// scratch buffer. The order matters: the state reply decides whether the peer is asked at all, and
// the views are appended to the combined data in the order they are read.
HXM_API HX_UINT32 HXM_CALL HXGetiDCBXData(HX_UINT32 handle, DCBX_STATUS* status, DCBX_TLV_DATA* data) {
    HX_EXPORT_FRAME(f, "HXGetDCBX_TLVs", handle);
    const GlobalDevice* entry = TableEntry(handle);
    f.Trace(HX_TRACE_ENTER, "Enter: HXGetDCBX_TLVs() - isILDAPIMode=%d\n",
            entry != nullptr ? static_cast<int>(entry->isILDAPIMode) : 0);
    if (auto rc = f.Lock(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const GlobalDevice& device = *f.Device();
    if (!vnutil_IsGen3OrLater(device.hbaModel)) {
        f.Trace(HX_TRACE_ERROR, "HXGetDCBX_TLVs: Model not supported (Must be VNE6Cxx or newer), model = %#x\n",
                device.hbaModel);
        return f.Leave(HX_STATUS_MODEL_NOT_SUPPORTED);
    }
    if (status == nullptr || data == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetFlashDDBs: Null Input Buffer\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    // Both records start as zeros, so whatever cannot be read stays 0. In particular PeerTLVValid
    // remains 0 when the state request fails, and the peer view is then skipped.
    std::memset(status, 0, sizeof *status);
    std::memset(data, 0, sizeof *data);
    ScratchBuffer buffer(kDcbxBufferSize);
    if (!buffer) {
        f.Trace(HX_TRACE_ERROR, "HXGetFlashDDBs: Null Allocated Buffer\n");
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    std::uint8_t* b = buffer.data();
    HX_UINT32 stateBytes = 0;
    if (vnutil_GetDcbxTlvData(handle, kDcbxBufferSize, kDcbxCmdState, 0, &stateBytes, b) == 0)
        DecodeDcbxStatus(Sts(b, 1), Sts(b, 2), status);

    // Fill position in CombinedRawData, carried through the ReadFullView calls so that the views
    // lie back to back. With 100 bytes for the first and 60 for the second, the second starts at
    // 100 and combined ends at 160; a view that fails adds nothing.
    HX_UINT32 combined = 0;
    HX_UINT32 returned = 0;
    // ReadFullView fetches the single TLVs again, but only after its own request succeeded.
    // Fetching them here first means they are present even if the full read fails and leaves Valid
    // at 0.
    vnutil_GetIndividualRawTLVs(handle, kDcbxBufferSize, b, kDcbxViewCurrent, &data->Current.TLVParmsAndData);
    ReadFullView(handle, b, kDcbxViewCurrent, &data->Current, data, combined, &returned);

    vnutil_GetIndividualRawTLVs(handle, kDcbxBufferSize, b, kDcbxViewSelector0, &data->Selector0.TLVParmsAndData);
    // This status becomes the function's return value; for the other two views the caller looks at
    // their Valid words.
    const HX_UINT32 result = ReadFullView(handle, b, kDcbxViewSelector0, &data->Selector0, data, combined, &returned);
    f.Trace(HX_TRACE_INFO,
            "HXGetDCBX_TLVs: currentOutputTLVSize=%d, mbSts[4]=%d pRequestedTLVData->Current.TLVParmsAndData."
            "SizeTLVData=%d\n",
            static_cast<int>(combined), static_cast<int>(Sts(b, 4)),
            static_cast<int>(data->Current.TLVParmsAndData.SizeTLVData));
    f.Trace(HX_TRACE_INFO, "\nHXGetDCBX_TLVs: ** Remote/Peer RLV Data Bit Indicates Valid Peer TLV Data= %#x\n",
            status->PeerTLVValid);

    if (status->PeerTLVValid == 1) {
        const HX_UINT32 singles =
            vnutil_GetIndividualRawTLVs(handle, kDcbxBufferSize, b, kDcbxViewPeer, &data->Peer.TLVParmsAndData);
        f.Trace(HX_TRACE_INFO, "HXGetDCBX_TLVs-vnutil_GetIndividualRawTLVs(): ** Remote/Peer RC= %#x\n", singles);
        if (singles == 0) {
            const HX_UINT32 rc = ReadFullView(handle, b, kDcbxViewPeer, &data->Peer, data, combined, &returned);
            f.Trace(HX_TRACE_INFO, "HXGetDCBX_TLVs-GetDcbxTlvData(): ** Remote/Peer RC= %#x\n", rc);
        } else {
            // The same state that ReadFullView leaves behind when its request fails.
            data->Peer.TLVParmsAndData.SizeTLVData = 0;
            data->Peer.Valid = 0;
        }
    }
    f.Trace(HX_TRACE_DATA, "\nAll Combined Raw Data:\n");
    TraceRows(handle, data->CombinedRawData, combined);
    f.Trace(HX_TRACE_INFO, "HXGetDCBX_TLVs: BytesRetrieved=0x%x \n", stateBytes);
    f.Trace(HX_TRACE_INFO, "Exit: HXGetDCBX_TLVs\n");
    f.Unlock();
    f.Trace(HX_TRACE_INFO, "HXGetiDCBXConfig: rc=x0%x\n", result);
    return result;
}
