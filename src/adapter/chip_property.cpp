// The chip property query (PCI identity, board type, OEM model, revision and
// chip type of an adapter) and the chip type query.
#include <cstdio>
#include <cstring>

#include "firmware/mailbox.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/model.h"
#include "ground/trace.h"
#include "transport/transport.h"

namespace hxm {

namespace {

// The driver's chip record (EXT_SC_QUERY_CHIP).
constexpr HX_UINT32 kChipRecordSize = 80;
// Byte offsets of the 16-bit little-endian fields within the record.
constexpr std::size_t kChipVendorId = 0;
constexpr std::size_t kChipDeviceId = 2;
constexpr std::size_t kChipSubVendorId = 4;
constexpr std::size_t kChipSubSystemId = 6;
constexpr std::size_t kChipBoardId = 8;
constexpr std::size_t kChipRevision = 10;
// Flag inside the revision word. With it set the low byte is the chip version: 0x4002 gives
// version 2.
constexpr HX_UINT16 kChipRevisionValid = 0x4000;

constexpr const char* kNotAvailable = "N/A";

// Board identifiers reported by the adapter.
constexpr HX_UINT32 kBoardGen1_6132 = 1;
constexpr HX_UINT32 kBoardGen1_6110 = 2;
constexpr HX_UINT32 kBoardVmh6B42 = 0x22;
constexpr HX_UINT32 kBoard6E22 = 0x25;
constexpr HX_UINT32 kBoard6E32 = 0x30;
constexpr HX_UINT32 kBoardVmh6C42 = 0x31;
constexpr HX_UINT32 kBoard6E42 = 0x42;

// Chip type read: NVRAM offset 0, four bytes.
constexpr HX_UINT32 kChipTypeLength = 4;

// Writes text into a fixed character field: cut to the field, zero-padded.
template <std::size_t N>
void SetText(char (&field)[N], const char* text, std::size_t maxChars = N - 1) {
    // Zeroing the whole field first supplies the terminator, since at most N - 1 characters are
    // copied afterwards.
    std::memset(field, 0, N);
    std::size_t n = 0;
    // A maxChars larger than the field is cut to N - 1: a field of 8 bytes keeps 7 characters of a
    // longer text.
    const std::size_t limit = maxChars < N - 1 ? maxChars : N - 1;
    while (n < limit && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
}

// Appends the text of a piece of at most four bytes (ending early at a NUL).
std::size_t AppendPiece(char* out, std::size_t used, const std::uint8_t* piece) {
    // out needs room for four more characters. No terminator is written; the caller clears the
    // field beforehand.
    for (std::size_t i = 0; i < 4 && piece[i] != 0; ++i) out[used++] = static_cast<char>(piece[i]);
    return used;
}

// The OEM model name of a board-information region: two pieces of four bytes.
void SetOemModel(HX_CHIP_PROPERTY& property, const std::uint8_t* boardInfo, std::size_t nameOffset) {
    // The zeros end the name, and they also leave it empty when both pieces start with NUL, which
    // later makes the board type stand in for it.
    std::memset(property.OEMModel, 0, sizeof property.OEMModel);
    std::size_t used = AppendPiece(property.OEMModel, 0, boardInfo + nameOffset);
    // Joins directly behind the first piece even if that ended early: "VNE" followed by a NUL,
    // then "6B42", gives VNE6B42.
    AppendPiece(property.OEMModel, used, boardInfo + nameOffset + 4);
}

// The chip type word as text: up to four characters, ending early at a NUL.
void SetChipTypeText(HX_CHIP_PROPERTY& property, HX_UINT32 chipType) {
    // StoreLe32 fills the first four bytes and the fifth stays zero as terminator. The low byte
    // comes first, so 0x32323036 reads "6022".
    char text[5] = {};
    StoreLe32(text, 0, chipType);
    SetText(property.ChipType, text, 4);
}

}  // namespace

}  // namespace hxm

using namespace hxm;

// Takes the PCI identity from the driver's chip record, settles the board identifier, and derives
// board type, OEM model and chip type from that identifier and the device ID. Along the way it
// stores identity, OEM name and chip version in the adapter table, so a call changes shared state
// as well as property. After an error, property may be partly filled.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceChipPropertyiSCSI(HX_UINT32 handle, HX_CHIP_PROPERTY* property) {
    HX_EXPORT_FRAME(f, "HXGetHbaDeviceChipPropertyiSCSI", handle);
    if (property == nullptr) {
        f.Trace(HX_TRACE_ENTER, "Enter/Exit: HXGetHbaDeviceChipPropertyiSCSI, null input parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    // The entry is written below; an index outside the table never reaches it.
    if (!IsTableIndex(handle)) return HX_STATUS_INVALID_HANDLE;
    // Whatever code the lock reports, the caller sees HX_STATUS_MUTEX_UNAVAILABLE.
    if (f.Lock() != 0) {
        f.Trace(HX_TRACE_ENTER, "Enter/Exit: HXGetHbaDeviceChipPropertyiSCSI, unable to reserve mutex\n");
        return HX_STATUS_MUTEX_UNAVAILABLE;
    }
    f.Enter();
    // A reference into the shared table: the assignments through it below change the entry itself,
    // so they have to stay between the lock and the exit.
    GlobalDevice& device = globalDevice[handle];

    std::uint8_t chip[kChipRecordSize] = {};
    // Stays zero unless one of the three later-series device IDs leads to
    // vnutil_GetHarrierParams1.
    HX_BOARD_PARAMS params{};
    f.Trace(HX_TRACE_ENTER, "HXGetHbaDeviceChipPropertyiSCSI - Calling IOCTL EXT_CC_QUERY+  EXT_SC_QUERY_CHIP\n");
    HX_UINT32 returned = 0;
    // The same buffer serves as request and as reply.
    HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_CHIP, chip, kChipRecordSize, chip, kChipRecordSize,
                             &returned, 0, 0);
    f.Trace(HX_TRACE_ENTER,
            "HXGetHbaDeviceChipPropertyiSCSI - Return from IOCTL EXT_CC_QUERY+  EXT_SC_QUERY_CHIP\n");
    if (rc != 0) {
        f.Trace(HX_TRACE_ENTER, "HXGetHbaDeviceChipPropertyiSCSI - Error code returned from last call = 0x%x\n", rc);
        return f.Leave(rc);
    }

    property->VendorID = LoadLe16(chip, kChipVendorId);
    property->DeviceID = LoadLe16(chip, kChipDeviceId);
    property->SubVendorID = LoadLe16(chip, kChipSubVendorId);
    property->SubSystemID = LoadLe16(chip, kChipSubSystemId);
    const HX_UINT16 revision = LoadLe16(chip, kChipRevision);
    // Without the flag ChipVersion is not written here. Older boards get it from the firmware
    // state near the end; later ones keep the value the caller passed in, and vnutil_GetHbaModel
    // passes a zeroed structure.
    if ((revision & kChipRevisionValid) != 0) {
        property->ChipVersion = revision & 0xFF;
        f.Trace(HX_TRACE_INFO, "HXGetHbaDeviceChipPropertyiSCSI: ** Valid ChipVersion=0x%x; OriginalField=0x%x\n",
                revision & 0xFF, revision);
    } else {
        f.Trace(HX_TRACE_INFO,
                "HXGetHbaDeviceChipPropertyiSCSI: ** NON-Valid ChipVersion=0x%x; OriginalField=0x%x\n",
                revision & 0xFF, revision);
    }
    f.Trace(HX_TRACE_INFO,
            "HXGetHbaDeviceChipPropertyiSCSI-IOCTL(EXT_SC_QUERY_CHIP):VendorID=0x%x, DeviceID=0x%x, SubVID=0x%x, "
            "SubSysID=0x%x, BoardID=0x%x, ChipRevision=0x%x\n",
            LoadLe16(chip, kChipVendorId), LoadLe16(chip, kChipDeviceId), LoadLe16(chip, kChipSubVendorId),
            LoadLe16(chip, kChipSubSystemId), LoadLe16(chip, kChipBoardId), revision);

    const HX_UINT16 deviceId = property->DeviceID;
    // Stored before the board is identified, so the table keeps the PCI identity even if a later
    // step fails.
    device.DeviceID = deviceId;
    device.VendorID = property->VendorID;
    device.SubVendorID = property->SubVendorID;
    device.SubSystemID = property->SubSystemID;

    // Both buffers are allocated before the board is known, though one call fills at most one of
    // them. Running out of memory is thus reported before the model code is changed or a mailbox
    // command is sent.
    CoreBuffer gen3Info = MakeCoreBuffer(kGen3BoardInfoSize);
    if (gen3Info == nullptr) {
        f.Trace(HX_TRACE_INFO,
                "Exit: HXGetHbaDeviceChipPropertyiSCSI.brdinfo3, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    CoreBuffer gen2Info = MakeCoreBuffer(kGen2BoardInfoSize);
    if (gen2Info == nullptr) {
        f.Trace(HX_TRACE_INFO,
                "Exit: HXGetHbaDeviceChipPropertyiSCSI.brdinfo2, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }

    // The board identifier: fixed by the device ID for the later series,
    // reported by the firmware state otherwise.
    HX_UINT32 boardId = 0;
    HX_UINT32 revisionWord = 0;
    // These three device IDs decide the board on their own, so no mailbox command is needed to
    // identify it.
    if (deviceId == kDeviceId6E22 || deviceId == kDeviceId6E32 || deviceId == kDeviceId6E42) {
        if (deviceId == kDeviceId6E22) {
            // Has to be set before the board-information read further down: ReadBoardInfo tests
            // this model code in the table and refuses a board whose series does not match.
            device.hbaModel = HX_MODEL_6B42;
        } else {
            device.hbaModel = deviceId == kDeviceId6E32 ? HX_MODEL_6C42 : HX_MODEL_6D42;
            device.isHybridMode = 0;
        }
        // A failure does not end the query. The identifier in params is only traced, while boardId
        // comes from the device ID.
        if (vnutil_GetHarrierParams1(handle, &params) == 0) {
            f.Trace(HX_TRACE_ENTER, "HXGetHbaDeviceChipPropertyiSCSI - BoardID=0x%x\n", params.BoardId);
        }
        if (deviceId == kDeviceId6E22) {
            boardId = kBoard6E22;
        } else if (deviceId == kDeviceId6E32) {
            boardId = kBoard6E32;
        } else {
            boardId = kBoard6E42;
            SetText(property->BoardType, "VNE6D42");
        }
    } else {
        MailboxExchange state;
        state.in[0] = HX_MBX_GET_FW_STATE;
        state.useFallback = true;
        std::uint8_t reply[kMailboxSize] = {};
        const MailboxResult result = RunMailbox(handle, state, reply);
        // A command that could not be sent returns its own status, while a failure in a later step
        // returns HX_STATUS_DRIVER_UNKNOWN_ERROR. In both cases BoardType reads "N/A" and the PCI
        // identity is already filled in.
        if (result.failed == MailboxStep::Set) {
            SetText(property->BoardType, kNotAvailable);
            f.Trace(HX_TRACE_ERROR,
                    "Exit: HXGetHbaDeviceChipPropertyiSCSI, SetDataPassthru failed, statusRet = %#x\n",
                    result.status);
            return f.Leave(result.status);
        }
        if (result.failed != MailboxStep::None) {
            SetText(property->BoardType, kNotAvailable);
            f.Trace(HX_TRACE_ERROR,
                    "Enter: HXGetHbaDeviceChipPropertyiSCSI, GetDataPassthru failed, statusRet = %#x\n",
                    result.status);
            return f.Leave(HX_STATUS_DRIVER_UNKNOWN_ERROR);
        }
        // One register carries two values: the low 16 bits are the board identifier and bits 16 to
        // 19 the chip version. For example, 0x00030008 gives board 8 and, near the end, version 3.
        revisionWord = MailboxOutRegister(reply, 2);
        boardId = revisionWord & 0xFFFF;
    }
    property->BoardID = static_cast<HX_UINT16>(boardId);
    property->Reserved1 = 0;

    // Board type and OEM model name by board identifier.
    std::memset(property->OEMModel, 0, sizeof property->OEMModel);
    // Set by the branches for later boards; it selects where chip type and version come from in
    // the last part.
    bool gen2OrLater = false;
    if (boardId == kBoardGen1_6132) {
        SetText(property->BoardType, "VNA6132");
    } else if (boardId == kBoardGen1_6110) {
        SetText(property->BoardType, "VNA6110");
    } else if ((boardId >= 3 && boardId <= 12) || (boardId >= 0x13 && boardId <= 0x18)) {
        // These identifiers have no fixed name, so the text is read from NVRAM. The extra zero
        // byte terminates a string that fills all kBoardStrLength characters.
        char boardStr[kBoardStrLength + 1] = {};
        if (vnutil_GetHBABoardStr(handle, boardStr) == 0) {
            SetText(property->BoardType, boardStr);
        } else {
            SetText(property->BoardType, kNotAvailable);
        }
    } else if (boardId >= 0x22 && boardId <= 0x28) {
        std::memset(property->BoardType, 0, sizeof property->BoardType);
        std::memset(gen2Info.get(), 0, kGen2BoardInfoSize);
        gen2OrLater = true;
        f.Trace(HX_TRACE_ENTER, "Calling vnutil_GetGen2BoardInfo\n");
        // The OEM name is optional: if the read fails, OEMModel stays empty and is filled from
        // BoardType below.
        if (vnutil_GetGen2BoardInfo(handle, gen2Info.get()) == 0) {
            SetOemModel(*property, gen2Info.get(), kGen2OemNameOffset);
        }
        // Within this range only 0x22 is named VMH6B42; 0x25, for example, becomes VNE6B42.
        SetText(property->BoardType, boardId == kBoardVmh6B42 ? "VMH6B42" : "VNE6B42");
    } else if ((boardId >= 0x30 && boardId <= 0x32) || boardId == kBoard6E42) {
        std::memset(property->BoardType, 0, sizeof property->BoardType);
        std::memset(gen3Info.get(), 0, kGen3BoardInfoSize);
        gen2OrLater = true;
        f.Trace(HX_TRACE_ENTER, "Calling vnutil_GetGen3BoardInfo\n");
        if (vnutil_GetGen3BoardInfo(handle, gen3Info.get()) == 0) {
            SetOemModel(*property, gen3Info.get(), kGen3OemNameOffset);
        }
        SetText(property->BoardType, boardId == kBoardVmh6C42 ? "VMH6C42" : "VNE6C42");
        if (boardId == kBoard6E42) {
            SetText(property->BoardType, "VNE6D42");
            // Boards named as the previous series carry this series' name.
            if (std::memcmp(property->OEMModel, "VNE6C", 4) == 0) {
                // Five characters are replaced and the rest of the name is kept, so VNE6C42 turns
                // into VNE6D42.
                std::memcpy(property->OEMModel, property->BoardType, 5);
            }
        }
    } else {
        // An unknown board is not an error for the caller: the query goes on, OEMModel takes over
        // the "N/A" text, and the result is still 0.
        f.Trace(HX_TRACE_ERROR, "Unknown boardId: %d \n", static_cast<int>(boardId));
        SetText(property->BoardType, kNotAvailable);
    }

    // The caller's BoardType bytes were all replaced above, so it is terminated.
    if (property->OEMModel[0] == '\0') std::memcpy(property->OEMModel, property->BoardType, sizeof property->OEMModel);
    SetText(device.OEMModelStr, property->OEMModel);

    if (!gen2OrLater) {
        HX_UINT32 chipType = 0;
        // Runs inside this function's frame and opens one of its own. A failure costs only the
        // chip type text, not the whole query.
        if (HXGetChipType(handle, &chipType) == 0) {
            SetChipTypeText(*property, chipType);
        } else {
            SetText(property->ChipType, kNotAvailable);
        }
        // Replaces any version taken from the chip record above, since for these boards the
        // firmware state is the source.
        property->ChipVersion = static_cast<HX_UINT16>((revisionWord >> 16) & 0xF);
        device.chipVersion = property->ChipVersion;
    } else {
        // Port and function numbers of the later boards come from the NVRAM parameter block.
        // HXGetiDeviceLimits later reads the two counts from this entry.
        device.physicalPortNum = params.BoardPortNum;
        device.pciFunctionNum = params.PCIFunction;
        device.PhysPortCount = params.PhysPortCount;
        device.NumIscsiPciFuncs = params.NumIscsiPciFuncs;
        device.chipVersion = property->ChipVersion;
        // Chosen by device ID and not by board identifier: a board that reached this branch
        // through the firmware state gets an empty chip type.
        const char* chipType = deviceId == kDeviceId6E22   ? "6B14"
                               : deviceId == kDeviceId6E32 ? "6C14"
                               : deviceId == kDeviceId6E42 ? "6D14"
                                                           : "";
        SetText(property->ChipType, chipType);
    }

    return f.Exit(0);
}

// Reads the chip type word from NVRAM through a mailbox command. *chipType is written only on
// success. The word holds up to four characters, which SetChipTypeText turns into text.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetChipType(HX_UINT32 handle, HX_UINT32* chipType) {
    HX_EXPORT_FRAME(f, "HXGetChipType", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(chipType)) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);

    MailboxExchange read;
    read.in[0] = HX_MBX_READ_NVRAM;
    read.in[1] = 1;
    read.in[3] = 0;
    read.in[4] = kChipTypeLength;
    // The same length goes into the command and into the exchange, so that the reply brings back
    // the data as well as the registers.
    read.readLength = kChipTypeLength;
    // Sized for the mailbox part plus the four data bytes, which start at kMailboxDataOffset.
    std::uint8_t reply[kMailboxDataOffset + kChipTypeLength] = {};
    const MailboxResult result = RunMailbox(handle, read, reply);
    HX_UINT32 rc = 0;
    // RunMailbox names the step that failed. A failed Set leaves at once, while the other outcomes
    // meet at the common exit below.
    switch (result.failed) {
    case MailboxStep::Set:
        f.Trace(HX_TRACE_ERROR, "Exit: HXGetChipType, set passthru failed, statusRet = %#x\n", result.status);
        f.Trace(HX_TRACE_ERROR, "HXM: Get BootcodeInfo mbx failed! statusRet: %x \n", result.status);
        return f.Leave(result.status);
    case MailboxStep::Get:
        f.Trace(HX_TRACE_ERROR, "Exit: HXGetChipType, get passthru failed, failureCode = %#x\n", result.status);
        rc = result.status;
        break;
    case MailboxStep::Check:
        // The firmware refused the read: no chip type, and the caller is told so.
        f.Trace(HX_TRACE_ERROR, "Exit: HXGetChipType, get passthru failed, failureCode = %#x\n", result.checkCode);
        // The firmware's own code goes only to the trace; the caller gets the general driver
        // error.
        rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
        break;
    case MailboxStep::None:
        *chipType = LoadLe32(reply, kMailboxDataOffset);
        break;
    }
    return f.Exit(rc, "Exit: HXGetChipType, statusRet = %#x\n", rc);
}
