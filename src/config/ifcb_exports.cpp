// The exports that read and save the initialize-firmware block and merge the
// firmware defaults.
#include <cstring>

#include "config/ifcb_records.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "osdep/osd.h"
#include "transport/transport.h"

using namespace hxm;

namespace {


// dataType picks the RAM or the flash copy. The length is fixed at kIfcbSize, so ifcb must have
// room for 768 bytes.
HX_UINT32 ReadIfcb(HX_UINT32 device, HX_UINT32 dataType, HX_UINT32 options, std::uint8_t* ifcb) {
    return GetDataPassthru(device, dataType, static_cast<HX_UINT32>(kIfcbSize), options, 0, ifcb);
}

}  // namespace

namespace hxm {

HX_UINT32 ReadFlashIfcb(HX_UINT32 device, HX_UINT32 options, std::uint8_t* ifcb) {
    return ReadIfcb(device, HX_DATA_INITFW_FLASH, options, ifcb);
}

HX_UINT32 WriteFlashIfcb(HX_UINT32 device, const std::uint8_t* ifcb) {
    return SetDataPassthru(device, HX_DATA_INITFW_FLASH, static_cast<HX_UINT32>(kIfcbSize), 2, 0, ifcb);
}

}  // namespace hxm

// The block is translated only after the read succeeds, so a failed read leaves pFw untouched.
// HXGetInitFW calls this inside its own frame, so Begin has to allow nesting on one thread.
HXM_API HX_UINT32 HXM_CALL HXGetInitFWFlash(HX_UINT32 device, ISCSI_INIT_FW* pFw) {
    HX_EXPORT_FRAME(f, "HXGetInitFWFlash", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(pFw, "pFw")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t ifcb[kIfcbSize] = {};
    if (HX_UINT32 rc = ReadFlashIfcb(device, 0, ifcb); rc != 0) {
        f.Trace(HX_TRACE_FAILURE, "HXGetInitFWFlash: get passthru failed.\n");
        return f.Leave(rc);
    }
    f.Trace(HX_TRACE_INFO, "HXGetInitFWFlash() Start translating InitFW Structure\n");
    translatePassthruInitFW(device, 1, pFw, ifcb);
    return f.Exit(0, "Exit: HXGetInitFWFlash\n");
}

// Starts from the RAM copy, then replaces the boot DHCP bits with those of flash. If the flash
// read fails, pFw already holds the RAM values, so callers must go by the return code and not by
// the contents.
HXM_API HX_UINT32 HXM_CALL HXGetInitFW(HX_UINT32 device, ISCSI_INIT_FW* pFw) {
    HX_EXPORT_FRAME(f, "HXGetInitFW", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(pFw, "pFw")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t ifcb[kIfcbSize] = {};
    ISCSI_INIT_FW spare;
    std::memset(&spare, 0, sizeof spare);

    if (HX_UINT32 rc = ReadIfcb(device, HX_DATA_INITFW_RAM, 0, ifcb); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Error: HXGetInitFW, get data passthru failed\n");
        return f.Leave(rc);
    }
    f.Trace(HX_TRACE_INFO, "IFILDGetRamInitFW(): translate to iHXMAPI structures\n");
    translatePassthruInitFW(device, 1, pFw, ifcb);

    // The boot DHCP options live in the flash copy only.
    f.Trace(HX_TRACE_INFO, "IFILDGetRamInitFW(): Get Flash InitFW to mask in Boocode DHCP stuff\n");
    std::uint16_t flashWord = 0;
    // Both branches fetch the same option word. Here it comes out of a translated record at 0x2C0,
    // in the other branch straight from the block at 0x034, which the field map pairs with 0x2C0.
    if (vnutil_IsGen2OrLater(f.Device()->hbaModel)) {
        const HX_UINT32 rc = HXGetInitFWFlash(device, &spare);
        f.Trace(HX_TRACE_INFO, "Info: HXGetInitFWFlash rc= 0x%x\n", rc);
        if (rc != 0) {
            // Without the flash copy the boot DHCP options are unknown; a
            // record with them cleared would erase them when saved.
            f.Trace(HX_TRACE_ERROR, "Error: HXGetInitFW, get data passthru failed\n");
            return f.Leave(rc);
        }
        flashWord = LoadLe16(&spare, kInitFwPlaces.options034);
    } else {
        std::memset(ifcb, 0, sizeof ifcb);
        if (HX_UINT32 rc = ReadFlashIfcb(device, 0, ifcb); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "Error: HXGetInitFW, get data passthru failed\n");
            return f.Leave(rc);
        }
        flashWord = LoadLe16(ifcb, kIfcbOptions034);
    }
    // For a bit inside the mask, value ^ (value ^ flash) gives the flash bit; outside it, value ^
    // 0 keeps the RAM bit.
    MergeBootDhcpBits(pFw, kInitFwPlaces.options034, flashWord);
    return f.Exit(0, "Exit: HXGetInitFW\n");
}

// Reads the flash copy, lays the record over it and writes the whole block back, so bytes the
// field map does not carry survive. A null pFw gives HX_STATUS_UNSUPPORTED_IOCTL here, not the
// HX_STATUS_INVALID_PARAMETER of the getters.
HXM_API HX_UINT32 HXM_CALL HXSetInitFW(HX_UINT32 device, ISCSI_INIT_FW* pFw) {
    HX_EXPORT_FRAME(f, "HXSetInitFW", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (pFw == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXSetInitFW: invalid parameter, null pFw.\n");
        return f.Leave(HX_STATUS_UNSUPPORTED_IOCTL);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // Has to run before the translation, since it may change the address in pFw and the changed
    // value must reach the block.
    if (HX_UINT32 rc = CheckRecordAddress(device, pFw, kInitFwPlaces); rc != 0) {
        f.Trace(HX_TRACE_WARNING, "HXSetInitFW: invalid ip address.\n");
        return f.Leave(rc);
    }
    ScratchBuffer work(kIfcbWorkBufferSize);
    if (!work) return f.Leave(HX_STATUS_NO_MEMORY);
    const HX_UINT32 options = vnutil_IsGen2OrLater(f.Device()->hbaModel) ? 3 : 0;
    if (ReadFlashIfcb(device, options, work.data()) != 0) {
        f.Trace(HX_TRACE_FAILURE, "HXSetInitFW: get passthru failed, ret = %x.\n", kFlashIfcbReadFailed);
        return f.Leave(kFlashIfcbReadFailed);
    }
    std::uint8_t before[kIfcbSize];
    std::memcpy(before, work.data(), kIfcbSize);
    translatePassthruInitFW(device, 0, pFw, work.data());
    // Skips the flash write when nothing changed. The comparison also covers the extension
    // signature and the zero at the end of the name, which the translation sets itself, so a block
    // that lacked either is written even if no field differs.
    if (std::memcmp(before, work.data(), kIfcbSize) == 0) return f.Leave(0);
    const HX_UINT32 rc = WriteFlashIfcb(device, work.data());
    return f.Exit(rc, "Exit: HXSetInitFW\n");
}

HXM_API HX_UINT32 HXM_CALL HXGetFWDefaults(HX_UINT32 device, ISCSI_INIT_FW* pFw) {
    HX_EXPORT_FRAME(f, "HXGetFWDefaults", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(pFw, "pFw")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t defaults[kIfcbDefaultsSize] = {};
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(device, EXT_CC_GET_DATA, EXT_SC_GET_INIT_FW_DEFAULTS, defaults,
                                   static_cast<HX_UINT32>(sizeof defaults), defaults,
                                   static_cast<HX_UINT32>(sizeof defaults), &returned, 0, 0);
    if (rc != 0) return f.Exit(rc, "Exit: HXGetFWDefaults, ret = %x\n", rc);
    DefaultsToInitFw(defaults, pFw);
    return f.Exit(0, "Exit: HXGetFWDefaults, ret = %x\n", 0);
}

// Takes no mutex itself: each of its two steps does.
HXM_API HX_UINT32 HXM_CALL HXSetFWDefaults(HX_UINT32 device, ISCSI_INIT_FW* pFw) {
    HX_EXPORT_FRAME(f, "HXSetFWDefaults", device);
    f.Enter();
    // pFw is first destination, then source: the defaults are merged over the caller's values and
    // the result is saved, so members the defaults do not carry are saved as the caller set them.
    // A null pFw is refused by the first call and does not reach the second.
    HX_UINT32 rc = HXGetFWDefaults(device, pFw);
    if (rc == 0) rc = HXSetInitFW(device, pFw);
    return f.Exit(rc, "Exit: HXSetFWDefaults: ret = %x\n", rc);
}

// name needs room for 225 bytes: up to 224 characters and a zero at index 224. It is cleared
// before the defaults are read, so a failure there leaves an empty string.
HXM_API HX_UINT32 HXM_CALL HXGetDefaultiSCSIName(HX_UINT32 device, char* name) {
    HX_EXPORT_FRAME(f, "HXGetDefaultiSCSIName", device);
    f.Enter();
    if (!f.CheckPointer(name)) return HX_STATUS_INVALID_PARAMETER;
    std::memset(name, 0, kIfcbNameSize);
    ISCSI_INIT_FW local;
    // The merge skips members the defaults lack, so they need a defined value first.
    std::memset(&local, 0, sizeof local);
    const HX_UINT32 rc = HXGetFWDefaults(device, &local);
    if (rc == 0) {
        std::strncpy(name, local.iSCSIName, kIfcbNameSize);
        name[kIfcbNameSize] = 0;
    }
    return f.Exit(rc, "Exit: HXGetDefaultiSCSIName, statusRet = %#x\n", rc);
}
