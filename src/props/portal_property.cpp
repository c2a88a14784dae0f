// HXGetHbaDevicePortalPropertyiSCSI: the port's iSCSI portal (address,
// identity, versions, firmware state), put together from the driver's portal
// record, the board parameters, the firmware's own records and the firmware
// state command. It also refreshes the adapter's serial number and running
// firmware version numbers in the adapter table.
#include <cstdio>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/model.h"
#include "hxm/hxm.h"
#include "hxm/hxm_firmware.h"
#include "hxm/hxm_props.h"
#include "hxm/hxm_targets.h"
#include "osdep/osd.h"
#include "adapter/portal_decode.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Builds the portal property in one ordered pass, in which the driver's record supplies defaults
// and later sources overwrite or extend them. Whether the board parameters lead to a known board
// name decides where the MAC address, model name and version texts come from, and it is also
// passed to the decoding of the firmware state. The adapter table entry is shared state: its
// version numbers are rewritten after each successful driver query, its SerialNumV2 only while
// that is empty. A firmware record that cannot be read ends the call early with status 0, while a
// failed driver query or state command returns an error.
constexpr const char* kName = "HXGetHbaDevicePortalPropertyiSCSI";
constexpr HX_UINT32 kFlashSerialSize = 48;
constexpr std::size_t kParamsSerialMax = 16;
constexpr std::size_t kSysInfoSerialUsed = 15;

bool HasText(const char* field) { return field[0] != '\0'; }

// Copies at most max characters of a text that need not be terminated into a
// cleared field of fieldSize bytes (max < fieldSize).
void CopyText(char* field, std::size_t fieldSize, const char* text, std::size_t max) {
    std::memset(field, 0, fieldSize);
    // The length search stops at max, so an unterminated source is not read beyond it; the cleared
    // byte after the copied text serves as the terminator, which is why max must be below
    // fieldSize.
    std::memcpy(field, text, strnlen(text, max));
}

// Steps 3 and 4 of the query: the running firmware version numbers of the
// entry, the driver version text and the address.
void TakeDriverRecord(GlobalDevice& device, const HX_UINT8* portal, HX_PORTAL_PROPERTY* p) {
    HX_UINT32 numbers[4];
    ParseFirmwareVersionNumbers(reinterpret_cast<const char*>(portal + kDriverPortalFwVersion), kDriverTextSize,
                                numbers);
    // These numbers go to the shared table entry, not to the caller's property, and stay there
    // even if a later step fails.
    device.fwVersionMajor = numbers[0];
    device.fwVersionMinor = numbers[1];
    device.fwVersionPatch = numbers[2];
    device.fwVersionBuild = numbers[3];

    std::memcpy(p->DriverVersionText, portal + kDriverPortalDriverVersion, sizeof p->DriverVersionText);
    std::memcpy(p->IPAddr.IPAddress, portal + kDriverPortalAddress, sizeof p->IPAddr.IPAddress);
    p->IPAddr.Type = LoadLe16(portal, kDriverPortalAddressType);
}

// Step 5: the entry's SerialNumV2, read from flash once.
void RefreshSerialNumV2(HX_UINT32 handle, GlobalDevice& device) {
    // Any text already present ends the work, including one that came from the SerialNum fallback,
    // so flash is not tried again after that. If the flash read fails and SerialNum is empty too,
    // the field stays empty and the next call tries again.
    if (HasText(device.SerialNumV2)) return;
    char serial[kFlashSerialSize] = {};
    if (HXGetFlashSerialNum_V2(handle, kFlashSerialSize, serial) == 0) {
        CopyText(device.SerialNumV2, sizeof device.SerialNumV2, serial, sizeof device.SerialNumV2 - 1);
    } else if (HasText(device.SerialNum)) {
        CopyText(device.SerialNumV2, sizeof device.SerialNumV2, device.SerialNum, 15);
    }
}

void SetChipTypeModel(HX_UINT32 handle, HX_PORTAL_PROPERTY* p) {
    std::memset(p->ModelName, 0, sizeof p->ModelName);
    HX_UINT32 chipType = 0;
    if (HXGetChipType(handle, &chipType) == 0) {
        // The chip type is taken as up to four characters packed in an integer, lowest byte first.
        // For example, 0x00434241 is stored as 41 42 43 00, the length search stops at the zero,
        // and the model name becomes "ABC". With four non-zero bytes all four are copied, and the
        // cleared field supplies the terminator.
        HX_UINT8 text[4];
        StoreLe32(text, 0, chipType);
        std::memcpy(p->ModelName, text, strnlen(reinterpret_cast<const char*>(text), sizeof text));
    } else {
        std::strcpy(p->ModelName, "N/A");
    }
}

void SetVersionText(char (&field)[128], const char* format, const HX_UINT8* words, int count) {
    int w[4] = {};
    // Words beyond count stay 0. All four values are handed to snprintf in any case, since it
    // ignores arguments the format does not use: words 5, 3, 12 with count 3 and "%d.%d.%d" give
    // "5.3.12". The format must therefore not ask for more than four integers.
    for (int i = 0; i < count; ++i) w[i] = LoadLe16(words, 2 * static_cast<std::size_t>(i));
    std::memset(field, 0, sizeof field);
    std::snprintf(field, sizeof field, format, w[0], w[1], w[2], w[3]);
}

}  // namespace
}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaDevicePortalPropertyiSCSI(HX_UINT32 handle, HX_UINT32 /*unused*/,
                                                                       HX_PORTAL_PROPERTY* property) {
    using namespace hxm;
    HX_EXPORT_FRAME(f, kName, handle);
    // A failed Begin returns directly; every later return goes through the frame's Exit or Leave,
    // and a new return must do the same.
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(property, "property")) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    // 1. The driver's portal record.
    HX_UINT8 portal[kDriverPortalRecordSize] = {};
    // The early returns below rely on this: whatever no step has filled by then reads as zero
    // instead of the caller's old bytes.
    std::memset(property, 0, sizeof *property);
    HX_UINT32 returned = 0;
    if (HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, portal, sizeof portal, portal,
                                 sizeof portal, &returned, 0, 0);
        rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetHbaDevicePortalPropertyiSCSI: query iscsi portal failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    // The transport accepted the handle, so it names an open entry.
    GlobalDevice& device = globalDevice[handle];

    // 2. Defaults.
    vnutil_copyVersionInfo(property, portal);
    // The precision in %.128s bounds the print, so a driver text that fills its field without a
    // terminator is not read past 128 characters.
    f.Trace(HX_TRACE_ERROR,
            "HXGetHbaDevicePortalPropertyiSCSI-vnutil_copyVersionInfo: portalProFWVer=%.128s ==> "
            "pISCSIPortalProperty=%.128s\n",
            reinterpret_cast<const char*>(portal + kDriverPortalFwVersion), property->FWVersionText);

    // 3, 4. Version numbers, driver version text, address.
    TakeDriverRecord(device, portal, property);

    // 5. Serial number from flash.
    RefreshSerialNumV2(handle, device);

    // 6. Boards named by their board parameters.
    HX_BOARD_PARAMS params{};
    // Stays null in two cases, when the board parameters cannot be read and when they are read but
    // name no known board; both are handled as "not recognized" below.
    const char* boardName = nullptr;
    if (vnutil_GetHarrierParams1(handle, &params) == 0) {
        boardName = RecognizedBoardName(device.DeviceID, params.BoardId);
        if (boardName != nullptr) {
            std::memcpy(property->MACAddr, params.MacAddr, sizeof property->MACAddr);
            CopyText(property->ModelName, sizeof property->ModelName, boardName, 7);
        }
        // The serial number is set even when the board was not recognized. Step 7 then replaces it
        // with the firmware's, but if that read fails, this value is what the caller receives.
        if (HasText(device.SerialNumV2)) {
            CopyText(property->SerialNumber, sizeof property->SerialNumber, device.SerialNumV2,
                     sizeof device.SerialNumV2 - 1);
        } else {
            CopyText(property->SerialNumber, sizeof property->SerialNumber, params.SerialNumber, kParamsSerialMax);
        }
    }
    const bool recognized = boardName != nullptr;

    // 7. Other boards: the driver's MAC, the chip type, the firmware's serial number.
    if (!recognized) {
        std::memcpy(property->MACAddr, portal + kDriverPortalMac, sizeof property->MACAddr);
        SetChipTypeModel(handle, property);
        HX_UINT8 sysInfo[kSysInfoSize] = {};
        // A failure here is not reported to the caller: the call ends with status 0 and skips
        // steps 8 to 13, so the target count, the iSCSI version and the firmware state are not
        // filled from their sources.
        if (HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_SYS_INFO, kSysInfoSize, 0, 0, sysInfo); rc != 0) {
            f.Trace(HX_TRACE_ERROR,
                    "HXGetHbaDevicePortalPropertyiSCSI: getpassthru fw_sysinfo failed, copy defaults, rc = %#x\n", rc);
            return f.Leave(0);
        }
        char serial[kSysInfoSerialUsed + 1] = {};
        std::memcpy(serial, sysInfo + kSysInfoSerial, strnlen(reinterpret_cast<const char*>(sysInfo + kSysInfoSerial),
                                                              kSysInfoSerialUsed));
        f.Trace(HX_TRACE_INFO, "HXGetHbaDevicePortalPropertyiSCSI:PassThru_SN=%s\n", serial);
        // At most 15 characters were taken into a zeroed 16-byte buffer, so the copy always
        // carries a terminator and ends the text even where step 6 had stored a longer one.
        std::memcpy(property->SerialNumber, serial, sizeof serial);
    }

    // 8. The driver's own fields and the number of valid target entries.
    std::memcpy(property->DriverPortalText, portal + kDriverPortalText, sizeof property->DriverPortalText);
    property->DriverWordA = LoadLe16(portal, kDriverPortalWordA);
    property->DriverDwordB = LoadLe32(portal, kDriverPortalDwordB);
    property->DriverDwordC = LoadLe32(portal, kDriverPortalDwordC);
    // Starts at 0 because the result of the count below is not looked at: a failed count does not
    // fail the whole property.
    HX_UINT32 validEntries = 0;
    (void)HXGetDDBEntryNum(handle, &validEntries);
    property->ValidDDBCount = static_cast<HX_UINT16>(validEntries);
    f.Trace(HX_TRACE_INFO, "HXGetHbaDevicePortalPropertyiSCSI:OUTPUT_SN=%.48s\n", property->SerialNumber);

    // 9. The firmware detail record.
    HX_UINT8 detail[kFwDetailSize] = {};
    // Ends with status 0 as in step 7. The firmware version text is then still the driver's from
    // step 2, and the firmware state command is not sent.
    if (HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_FW_DETAIL_INFO, kFwDetailSize, 0, 0, detail); rc != 0) {
        f.Trace(HX_TRACE_ERROR,
                "HXGetHbaDevicePortalPropertyiSCSI: getpassthru fw_detail failed, copy defaults, rc = %#x\n", rc);
        return f.Leave(0);
    }

    // 10. iSCSI version, four characters without a terminator.
    const HX_UINT16 iscsiMajor = LoadLe16(detail, kFwDetailIscsi);
    const HX_UINT16 iscsiMinor = LoadLe16(detail, kFwDetailIscsi + 2);
    // Within these limits the format gives exactly four characters, for example 1 and 0 give
    // "1.00". A major of 10 or a minor of 100 would need five, so the field is then left zero.
    if (iscsiMajor < 10 && iscsiMinor < 100) {
        char text[8] = {};
        std::snprintf(text, sizeof text, "%1d.%02d", iscsiMajor, iscsiMinor);
        std::memcpy(property->iSCSIVersion, text, sizeof property->iSCSIVersion);
        f.Trace(HX_TRACE_ENTER, "ISCSI Version=%4s\n", text);
    }

    // 11. Versions.
    const HX_UINT8* fwWords = detail + kFwDetailVersion;
    if (!recognized) {
        SetVersionText(property->FlashVersionText, "%d.%d.%d.%d", detail + kFwDetailSecond, 4);
        SetVersionText(property->FWVersionText, "%d.%d.%d.%d", fwWords, 4);
    } else {
        (void)HXGetFlashImageVerV2(handle, property->FlashVersionText);
        // Forces an end to the text whatever the call above left in the field, since its result is
        // not checked.
        property->FlashVersionText[sizeof property->FlashVersionText - 1] = '\0';
        const int major = LoadLe16(fwWords, 0), minor = LoadLe16(fwWords, 2), patch = LoadLe16(fwWords, 4);
        f.Trace(HX_TRACE_ENTER, "Initial FW Version From Driver=%.128s\n", property->FWVersionText);
        f.Trace(HX_TRACE_ENTER, "FW Version If Use Detail FW Info=%d.%d.%d\n", major, minor, patch);
        // The detail record's numbers win unless all three are zero. With 0, 0, 0 and a driver
        // text from step 2, that text is kept and trimmed; with 0, 0, 0 and no driver text, the
        // field becomes "0.0.0".
        if (major == 0 && minor == 0 && patch == 0 && HasText(property->FWVersionText)) {
            vnutil_TrimVersionText(sizeof property->FWVersionText, property->FWVersionText);
            f.Trace(HX_TRACE_ENTER, "Trimmed FW Version From Driver=%.128s\n", property->FWVersionText);
        } else {
            SetVersionText(property->FWVersionText, "%d.%d.%d", fwWords, 3);
        }
    }

    // 12. Firmware state.
    ScratchBuffer reply(kMailboxSize);
    // Errors from here on return with the property already filled by the steps above, unlike a
    // failed driver query, which leaves it cleared.
    if (!reply) {
        return f.Exit(HX_STATUS_NO_MEMORY,
                      "Exit: HXGetHbaDevicePortalPropertyiSCSI, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                      HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
    }
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_FW_STATE;
    const MailboxResult result = RunMailbox(handle, exchange, reply.data());
    if (result.failed == MailboxStep::Set) {
        if (result.status == HX_STATUS_NO_MEMORY) {
            return f.Exit(HX_STATUS_NO_MEMORY,
                          "Exit: HXGetHbaDevicePortalPropertyiSCSI, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                          HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        }
        // Repeats step 2, so the version fields it sets go back to the driver's values in place of
        // those from step 11.
        vnutil_copyVersionInfo(property, portal);
        f.Trace(HX_TRACE_ERROR,
                "HXGetHbaDevicePortalPropertyiSCSI: setpassthru get_fw_state failed, copy defaults, rc = %#x\n",
                result.status);
        return f.Leave(result.status);
    }
    // Failures after the Set step all return one fixed code; the actual status appears only in the
    // trace.
    if (result.failed != MailboxStep::None) {
        vnutil_copyVersionInfo(property, portal);
        f.Trace(HX_TRACE_ERROR,
                "HXGetHbaDevicePortalPropertyiSCSI: getpassthru get_fw_state failed, copy defaults, rc = %#x\n",
                result.status);
        return f.Leave(HX_STATUS_DRIVER_UNKNOWN_ERROR);
    }

    // 13. Decoding.
    const HX_UINT32 reg1 = MailboxOutRegister(reply.data(), 1);
    // Register 2 is read for the trace only; the decoding uses registers 1 and 3.
    const HX_UINT32 reg2 = MailboxOutRegister(reply.data(), 2);
    const HX_UINT32 reg3 = MailboxOutRegister(reply.data(), 3);
    f.Trace(HX_TRACE_INFO,
            "HXGetHbaDevicePortalPropertyiSCSI: passthru-get_fw_state, outMb1=0x%x, outMb2=0x%x, outMb3=0x%x \n",
            reg1, reg2, reg3);
    // The property's dhcpState is an input here as well as an output, so it must be passed in
    // before the assignments below replace it.
    const FwStateFields state = DecodeFwState(reg1, reg3, recognized, property->dhcpState);
    property->fwState = state.fwState;
    property->dhcpState = state.dhcpState;
    property->linkStatus = state.linkStatus;
    property->flwDupLSpeed = state.flwDupLSpeed;

    // 14.
    f.Trace(HX_TRACE_INFO,
            "HXGetHbaDevicePortalPropertyiSCSI: passthru-get_fw_state, linkStatus=0x%x, dhcpState=0x%x, "
            "fwState=0x%x , flwDupLSpeed=0x%x \n",
            property->linkStatus, property->dhcpState, property->fwState, property->flwDupLSpeed);
    return f.Exit(0);
}
