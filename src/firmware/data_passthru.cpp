// Data passthru: a firmware data area named by a data type and an offset,
// read or written in one of two record forms through INT_CC_GET_DATA /
// INT_CC_SET_DATA with sub-code 1.
#include "firmware/data_passthru.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "firmware/scratch_buffer.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Turns a data type, an index and a byte count into one passthru record, sends it through
// OSD_Ioctl and moves the payload between the record and the caller's buffer. GetDataPassthru and
// SetDataPassthru take the same path: check the handle, choose the record form, bound the length,
// work out the offset part, fill the header and call the sender of that form. The form is chosen
// once per request, because record size, options position, data position and sender must all
// agree. A request refused by one of these checks returns before anything is sent.
static_assert(kPassthruLegacyDataOffset + kPassthruLegacyData == kPassthruLegacyOptionsOffset);
// In the legacy form the options are the last four bytes, behind the data: 12 + 16384 = 16396, and
// 16396 + 4 = 16400.
static_assert(kPassthruLegacyOptionsOffset + 4 == kPassthruLegacySize);
// In the 64 form the options sit in front of the data, so the data runs to the end: 16 + 32768 =
// 32784.
static_assert(kPassthru64DataOffset + kPassthru64Data == kPassthru64Size);

// The offset part an operation puts into bits 0 to 23, and the options it
// sends. Computed in 64 bits so that a scaled index that does not fit is seen.
struct OffsetPart {
    // Stays false for a type the operation does not accept; the caller must test it before using
    // the other two fields.
    bool known = false;
    std::uint64_t offset = 0;
    HX_UINT32 options = 0;
};

// Works out the offset part for a read. Depending on the type, the index is a byte offset, an
// entry number to be scaled, or ignored. Where it is ignored the offset part stays 0, and the low
// 24 bits of typeOffset reach the record unchanged. The length is used for a trace line only.
OffsetPart GetOffsetPart(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 length, HX_UINT32 options,
                         HX_UINT32 index) {
    OffsetPart part{true, 0, options};
    // Widened before any multiplication. In 32 bits, index 0x800000 times 512 would wrap to 0 and
    // pass OffsetFits as entry 0.
    const std::uint64_t wide = index;
    switch (typeOffset & HX_DATA_TYPE_MASK) {
        case HX_DATA_ROM:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: ROM\n");
            part.offset = wide;
            break;
        case HX_DATA_FW_IMAGE2:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: FW Image2\n");
            part.offset = wide;
            break;
        case HX_DATA_SYS_INFO:
        case HX_DATA_SYS_INFO_3:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: Sys Info\n");
            break;
        case HX_DATA_INITFW_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: initFW FLASH\n");
            break;
        case HX_DATA_CHAP_TABLE:
            // The whole options word must equal the flag; with any further bit set, the index is
            // taken as an entry number.
            if (options == HX_DATA_OPT_CHAP_ABSOLUTE) {
                HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: CHAP offset[%d] FLASH Absolute\n",
                        static_cast<int>(index));
                part.offset = wide;
                // The flag only tells this function how to read the index, so it is not passed on
                // in the record.
                part.options = 0;
            } else {
                HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: CHAP Table [%d]\n", static_cast<int>(index));
                // Entry 3 gives 3 * 364 = 1092 (0x444). The last index whose offset fits in 24
                // bits is 46091.
                part.offset = wide * kChapEntrySize;
            }
            break;
        case HX_DATA_FW_IMAGE1:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: FW Image1\n");
            part.offset = wide;
            break;
        case HX_DATA_CRASH_RECORD:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: Crash Record\n");
            break;
        case HX_DATA_BOOTCODE:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: Bootcode Image\n");
            part.offset = wide;
            break;
        case HX_DATA_INITFW_RAM:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: initFW RAM\n");
            break;
        case HX_DATA_FW_DETAIL_INFO:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: FW detail info\n");
            break;
        // These types are accepted without a trace line, and the index plays no part in them.
        case HX_DATA_MAILBOX:
        case HX_DATA_FW_LOGS:
        case HX_DATA_TYPE_89:
        case HX_DATA_MAILBOX_8D:
            break;
        case HX_DATA_DDB_FLASH:
            // Same scheme as for the CHAP table: an exact match makes the index a byte offset, and
            // the flag is then dropped from the options sent.
            if (options == HX_DATA_OPT_DDB_ABSOLUTE) {
                HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: DDB offset[%d] FLASH Absolute\n",
                        static_cast<int>(index));
                part.offset = wide;
                part.options = 0;
            } else {
                HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: DDB[%d] FLASH\n", static_cast<int>(index));
                // Entry 3 gives 3 * 512 = 0x600. Index 32767 still fits in 24 bits; 32768 gives
                // 0x1000000 and is refused by OffsetFits.
                part.offset = wide * kDdbEntrySize;
            }
            break;
        case HX_DATA_ALL_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: All FLASH\n");
            part.offset = wide;
            break;
        case HX_DATA_RAW_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "*** GetDataPassthru Direct RAW FLASH Read, Addr=0x%x, Len=0x%x\n", index,
                    length);
            part.offset = wide;
            // A raw flash read sends options 0 whatever the caller passed, while a raw flash write
            // passes them on.
            part.options = 0;
            break;
        case HX_DATA_DDB_RAM:
            HXTRACE(handle, HX_TRACE_INFO, "GetDataPassthru: DDB[%d] RAM\n", static_cast<int>(index));
            part.offset = wide * kDdbEntrySize;
            break;
        // HX_DATA_ROM is 0, so a word with an empty top byte is taken as ROM and does not end up
        // here.
        default:
            part.known = false;
            break;
    }
    return part;
}

// The counterpart for writes, with a shorter list of types. Only the CHAP, DDB and raw flash types
// use the index; for the others, firmware images included, the caller has to put the offset into
// the low 24 bits of typeOffset. The options are passed on unchanged for each accepted type.
OffsetPart SetOffsetPart(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 options, HX_UINT32 index) {
    OffsetPart part{true, 0, options};
    const std::uint64_t wide = index;
    switch (typeOffset & HX_DATA_TYPE_MASK) {
        case HX_DATA_ROM:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: FW ROM\n");
            break;
        case HX_DATA_FW_IMAGE2:
        case HX_DATA_FW_IMAGE1:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: FW IMAGE\n");
            break;
        case HX_DATA_SYS_INFO:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: SYSINFO\n");
            break;
        case HX_DATA_SYS_INFO_3:
            break;
        case HX_DATA_INITFW_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: InitFW\n");
            break;
        case HX_DATA_CHAP_TABLE:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: CHAP Table[%d]\n", static_cast<int>(index));
            // No absolute form exists for writes: the index is scaled here even when the options
            // hold HX_DATA_OPT_CHAP_ABSOLUTE. The DDB flash case below works the same way.
            part.offset = wide * kChapEntrySize;
            break;
        case HX_DATA_INITFW_RAM:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: InitFW RAM\n");
            break;
        case HX_DATA_MAILBOX:
        case HX_DATA_MAILBOX_8D:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: MB PASSTRU\n");
            break;
        case HX_DATA_DDB_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: FLASH DDB[%d]\n", static_cast<int>(index));
            part.offset = wide * kDdbEntrySize;
            break;
        case HX_DATA_RAW_FLASH:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: RAW FLash\n");
            // The index is the flash byte address itself, with no scaling.
            part.offset = wide;
            break;
        case HX_DATA_DDB_RAM:
            HXTRACE(handle, HX_TRACE_INFO, "SetDataPassthru: RAM DDB[%d]\n", static_cast<int>(index));
            part.offset = wide * kDdbEntrySize;
            break;
        default:  // unknown, or a type that can only be read
            part.known = false;
            break;
    }
    return part;
}

// An offset part wider than 24 bits would run into the data-type byte and
// name another data area (a target entry index turning into a raw flash
// address); such a request is never sent.
bool OffsetFits(HX_UINT32 handle, const OffsetPart& part, HX_UINT32 typeOffset) {
    // The mask is also the largest offset, so 0xFFFFFF passes and 0x1000000 does not.
    if (part.offset <= HX_DATA_OFFSET_MASK) return true;
    HXTRACE(handle, HX_TRACE_ERROR, "DataPassthru: offset 0x%llx of data type %x does not fit in 24 bits\n",
            static_cast<unsigned long long>(part.offset), typeOffset & HX_DATA_TYPE_MASK);
    return false;
}

// Indexes the adapter table directly, so the handle must have been checked before the call, even
// though force64 skips the lookup.
bool Uses64Form(HX_UINT32 handle, bool force64) {
    return force64 || vnutil_IsGen2OrLater(globalDevice[handle].hbaModel);
}

// The form's data size, or 0 after the trace line when length exceeds it.
bool LengthFits(HX_UINT32 handle, HX_UINT32 length, bool use64) {
    // The limit is 0x4000 bytes in the legacy form and 0x8000 in the 64 form. A length equal to
    // the limit is accepted, and a longer transfer has to be split by the caller.
    const HX_UINT32 max = static_cast<HX_UINT32>(use64 ? kPassthru64Data : kPassthruLegacyData);
    if (length <= max) return true;
    HXTRACE(handle, HX_TRACE_ERROR, "HXM: DataLen %x too large for Passthru! (Max size=0x%x)\n", length, max);
    return false;
}

// Writes the three header fields that depend on the request. The selector is left to the sending
// function, and the payload is not touched. Only the options field moves between the forms: byte
// 12 in the 64 form, byte 16396 in the legacy form.
void FillRecord(std::uint8_t* record, bool use64, HX_UINT32 dataLen, HX_UINT32 offsetWord, HX_UINT32 options) {
    StoreLe32(record, kPassthruDataLenOffset, dataLen);
    StoreLe32(record, kPassthruTypeOffsetOffset, offsetWord);
    StoreLe32(record, use64 ? kPassthru64OptionsOffset : kPassthruLegacyOptionsOffset, options);
}

}  // namespace

// Sends a caller-built legacy record, which must be the full 16400 bytes whatever its DataLen
// says. The same memory serves as input and output, so the reply replaces the request. The command
// code alone sets the direction; the sub-code is the same for reads and writes.
HX_UINT32 dataPassthruCmd(HX_UINT32 handle, void* legacyRecord, HX_UINT32 commandCode, HX_UINT32* bytesReturned) {
    if (legacyRecord == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (commandCode != INT_CC_GET_DATA && commandCode != INT_CC_SET_DATA) return HX_STATUS_INVALID_PARAMETER;
    // Overwrites whatever selector the caller left, so a record builder need not set it.
    StoreLe32(legacyRecord, kPassthruSelectorOffset, 1);
    HXTRACE(handle, HX_TRACE_INFO, "Entered dataPassthruCmd() %s DataPassthru Offset: 0x%08x Options: %x DataLen: %x \n",
            commandCode == INT_CC_GET_DATA ? "GET" : "SET", LoadLe32(legacyRecord, kPassthruTypeOffsetOffset),
            LoadLe32(legacyRecord, kPassthruLegacyOptionsOffset), LoadLe32(legacyRecord, kPassthruDataLenOffset));
    HX_UINT32 returned = 0;
    const HX_UINT32 status =
        OSD_Ioctl(handle, commandCode, INT_SC_GET_FLASH, legacyRecord, static_cast<HX_UINT32>(kPassthruLegacySize),
                  legacyRecord, static_cast<HX_UINT32>(kPassthruLegacySize), &returned, 0, 0);
    HXTRACE(handle, HX_TRACE_INFO, "Exit dataPassthruCmd() DataPassthru returned bytesReturned: %x statusRet %x\n",
            returned, status);
    // Stored for a failed ioctl too, but left untouched when one of the two parameter checks above
    // returns early.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return status;
}

// Works as dataPassthruCmd does, for the 64 form: the record must be the full 32784 bytes and is
// again both input and output. The options are traced from byte 12 instead of from behind the
// data.
HX_UINT32 dataPassthruCmd_64(HX_UINT32 handle, void* record64, HX_UINT32 commandCode, HX_UINT32* bytesReturned) {
    if (record64 == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (commandCode != INT_CC_GET_DATA && commandCode != INT_CC_SET_DATA) return HX_STATUS_INVALID_PARAMETER;
    StoreLe32(record64, kPassthruSelectorOffset, 1);
    HXTRACE(handle, HX_TRACE_INFO, "Enter dataPassthruCmd_64() %s DataPassthru Offset: 0x%08x Options: %x DataLen: %x \n",
            commandCode == INT_CC_GET_DATA ? "GET" : "SET", LoadLe32(record64, kPassthruTypeOffsetOffset),
            LoadLe32(record64, kPassthru64OptionsOffset), LoadLe32(record64, kPassthruDataLenOffset));
    HX_UINT32 returned = 0;
    const HX_UINT32 status =
        OSD_Ioctl(handle, commandCode, INT_SC_GET_FLASH, record64, static_cast<HX_UINT32>(kPassthru64Size), record64,
                  static_cast<HX_UINT32>(kPassthru64Size), &returned, 0, 0);
    HXTRACE(handle, HX_TRACE_INFO, "Exit DataPassthru_Cmd_64() returned bytesReturned: %x statusRet %x\n", returned,
            status);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return status;
}

// The range test comes first because Uses64Form indexes the adapter table. A handle outside the
// table gets the legacy offset, even with force64 set.
std::size_t PassthruDataOffset(HX_UINT32 handle, bool force64) {
    return IsTableIndex(handle) && Uses64Form(handle, force64) ? kPassthru64DataOffset : kPassthruLegacyDataOffset;
}

// Reads by sending a record whose data part the reply fills, then copying out the requested bytes.
// The caller's buffer is written only when the status is 0, so after a failure it still holds its
// old content.
HX_UINT32 GetDataPassthru(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 length, HX_UINT32 options,
                          HX_UINT32 index, void* buffer, bool force64) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    HXTRACE(handle, HX_TRACE_INFO, "HXGetDataPassthru2() - Enter\n");
    HXTRACE(handle, HX_TRACE_WARNING,
            "HXGetDataPassthru2(): isILDAPI=%d, ChipModel=%x, Options=0x%x, DataType/Offset=0x%x\n",
            static_cast<int>(device->isILDAPIMode), device->hbaModel, options, typeOffset);

    // Must follow the TableEntry check, since the model is looked up by handle.
    const bool use64 = Uses64Form(handle, force64);
    if (!LengthFits(handle, length, use64)) return HX_STATUS_INVALID_PARAMETER;
    // A null buffer is allowed for a zero length; such a request is still sent, and nothing is
    // copied back.
    if (buffer == nullptr && length != 0) return HX_STATUS_INVALID_PARAMETER;

    ScratchBuffer record(use64 ? kPassthru64Size : kPassthruLegacySize);
    if (!record) return HX_STATUS_NO_MEMORY;

    const OffsetPart part = GetOffsetPart(handle, typeOffset, length, options, index);
    if (!part.known) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXM: Invalid HXGetDataPassthru data type! %x\n", typeOffset);
        HXTRACE(handle, HX_TRACE_ERROR, "GetDataPassthru: invalid type %x\n", typeOffset);
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (!OffsetFits(handle, part, typeOffset)) return HX_STATUS_INVALID_PARAMETER;
    // The parts are joined by OR, not added: offset bits already present in typeOffset merge with
    // the index part instead of summing. CHAP entry 3 with a bare type gives 0x06000444; raw flash
    // address 0x3F1000 gives 0x8E3F1000.
    const HX_UINT32 offsetWord = static_cast<HX_UINT32>(part.offset) | typeOffset;

    HX_UINT32 returned = 0;
    HX_UINT32 status = 0;
    // Takes part.options, not the caller's options, because GetOffsetPart may have cleared them.
    FillRecord(record.data(), use64, length, offsetWord, part.options);
    if (!use64) {
        HXTRACE(handle, HX_TRACE_INFO,
                "HXGetDataPassthru2-call dataPassthruCmd Legacy dataLen=0x%x, TypeOffset=0x%x, options=0x%x\n", length,
                offsetWord, part.options);
        status = dataPassthruCmd(handle, record.data(), INT_CC_GET_DATA, &returned);
        // The length test keeps a null buffer away from memcpy, which does not accept one even for
        // zero bytes.
        if (status == 0 && length != 0) {
            std::memcpy(buffer, record.data() + kPassthruLegacyDataOffset, std::min<std::size_t>(length, kPassthruLegacyData));
        }
    } else {
        HXTRACE(handle, HX_TRACE_INFO,
                "HXGetDataPassthru2-call dataPassthruCmd_64 dataLen=0x%x, TypeOffset=0x%x, options=0x%x\n", length,
                offsetWord, part.options);
        status = dataPassthruCmd_64(handle, record.data(), INT_CC_GET_DATA, &returned);
        if (status == 0) {
            if (length != 0) {
                std::memcpy(buffer, record.data() + kPassthru64DataOffset, std::min<std::size_t>(length, kPassthru64Data));
            }
            HXTRACE(handle, HX_TRACE_INFO, "HXGetDataPassthru2-_64-Updated the return Buffer, dataLen=0x%x\n", length);
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "HXGetDataPassthru2 Exit statusRet=0x%x\n", status);
    return status;
}

// Runs the same checks in the same order as GetDataPassthru, but fills the payload before sending.
// The reply lands in the scratch record and is dropped, so the caller's buffer is only read.
HX_UINT32 SetDataPassthru(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 length, HX_UINT32 options,
                          HX_UINT32 index, const void* buffer, bool force64) {
    if (TableEntry(handle) == nullptr) return HX_STATUS_INVALID_HANDLE;
    const bool use64 = Uses64Form(handle, force64);
    if (!LengthFits(handle, length, use64)) return HX_STATUS_INVALID_PARAMETER;
    if (buffer == nullptr && length != 0) return HX_STATUS_INVALID_PARAMETER;

    ScratchBuffer record(use64 ? kPassthru64Size : kPassthruLegacySize);
    if (!record) return HX_STATUS_NO_MEMORY;

    const OffsetPart part = SetOffsetPart(handle, typeOffset, options, index);
    if (!part.known) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXM: Invalid HXSetDataPassthru data type! %x\n", typeOffset);
        HXTRACE(handle, HX_TRACE_ERROR, "SetDataPassthru: FW IMAGE\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (!OffsetFits(handle, part, typeOffset)) return HX_STATUS_INVALID_PARAMETER;
    const HX_UINT32 offsetWord = static_cast<HX_UINT32>(part.offset) | typeOffset;
    const bool rawFlash = (typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_RAW_FLASH;
    // Address of the last byte written, used only in the trace lines: 0x3F1000 with length 8 gives
    // 0x3F1007.
    const HX_UINT32 endAddress = (offsetWord & HX_DATA_OFFSET_MASK) - 1 + length;

    HX_UINT32 returned = 0;
    HX_UINT32 status = 0;
    FillRecord(record.data(), use64, length, offsetWord, options);
    if (!use64) {
        // LengthFits has already bounded the length by this form's data area, so the copy cannot
        // run into the options behind it.
        if (length != 0) std::memcpy(record.data() + kPassthruLegacyDataOffset, buffer, length);
        if (rawFlash) {
            HXTRACE(handle, HX_TRACE_INFO,
                    "***Raw Flash Write: Type+Addr=0x%x, Length=0x%x, EndAddr=0x%x, Options=%d\n", offsetWord, length,
                    endAddress, static_cast<int>(options));
        }
        status = dataPassthruCmd(handle, record.data(), INT_CC_SET_DATA, &returned);
    } else {
        // The data starts at byte 16 here, behind the options that FillRecord put at byte 12.
        if (length != 0) std::memcpy(record.data() + kPassthru64DataOffset, buffer, length);
        if (rawFlash) {
            HXTRACE(handle, HX_TRACE_INFO,
                    "***Raw Flash Write_64: Type+Addr=0x%x, Length=0x%x, EndAddr=0x%x, Options=%d\n", offsetWord,
                    length, endAddress, static_cast<int>(options));
        }
        status = dataPassthruCmd_64(handle, record.data(), INT_CC_SET_DATA, &returned);
    }
    return status;
}

}  // namespace hxm
