// Address control blocks, factory defaults and the address-state queries.
#include <array>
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


// Adapters older than this have no address control blocks.
bool TooOldForAcb(const GlobalDevice* device) { return device->hbaModel < HX_MODEL_6122; }

// Reads the running address control block. The one buffer is both request and answer, so it must
// hold kIfcbSize bytes, and its old contents go to the driver as input.
HX_UINT32 ReadAcb(HX_UINT32 device, std::uint8_t* ifcb) {
    HX_UINT32 returned = 0;
    return OSD_Ioctl(device, EXT_CC_GET_DATA, EXT_SC_GET_ACB, ifcb, static_cast<HX_UINT32>(kIfcbSize), ifcb,
                     static_cast<HX_UINT32>(kIfcbSize), &returned, 0, 0);
}

// Sends a whole block of kIfcbSize bytes, not just the changed fields, which is why HXSetACB
// starts from a block it has read. The buffer is also the output buffer, so its contents should
// not be relied on afterwards.
HX_UINT32 WriteAcb(HX_UINT32 device, std::uint8_t* ifcb) {
    HX_UINT32 returned = 0;
    return OSD_Ioctl(device, EXT_CC_SET_DATA, EXT_SC_SET_ACB, ifcb, static_cast<HX_UINT32>(kIfcbSize), ifcb,
                     static_cast<HX_UINT32>(kIfcbSize), &returned, 0, 0);
}

// Packs the three masks as little-endian words at offsets 0, 4 and 8 of an otherwise zero block.
// Nothing is read back; the status is the only result.
HX_UINT32 SendRestore(HX_UINT32 device, HX_UINT32 blockMask, HX_UINT32 mask1, HX_UINT32 mask2) {
    std::uint8_t block[kRestoreBlockSize] = {};
    StoreLe32(block, 0, blockMask);
    StoreLe32(block, 4, mask1);
    StoreLe32(block, 8, mask2);
    HX_UINT32 returned = 0;
    return OSD_Ioctl(device, INT_CC_RESTORE_FACTORY_DEFAULTS, 0, block, static_cast<HX_UINT32>(sizeof block),
                     nullptr, 0, &returned, 0, 0);
}

// The flash regions that the later series restores one request at a time.
constexpr std::array<HX_UINT32, 4> kRestoreRegions = {0x02, 0x04, 0x20, 0x40};

}  // namespace

// Builds the record from two sources: the running block from the driver, then the boot DHCP bits
// from the copy in flash. If the flash read fails, the export returns that error although pACB has
// already been filled, so a caller must go by the status and not by the contents of the record.
HXM_API HX_UINT32 HXM_CALL HXGetACB(HX_UINT32 device, ISCSI_ACB* pACB) {
    HX_EXPORT_FRAME(f, "HXGetACB", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(pACB, "pACB")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t ifcb[kIfcbSize] = {};
    if (TooOldForAcb(f.Device())) {
        f.Trace(HX_TRACE_WARNING, "HXGetACB: 6110 hba model.\n");
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    if (HX_UINT32 rc = ReadAcb(device, ifcb); rc != 0) {
        f.Trace(HX_TRACE_FAILURE, "HXGetACB: ioctl or ILDAPI function failed, ret = %x\n", rc);
        return f.Leave(rc);
    }
    // The second argument gives the direction: 1 fills the record from the block, 0 puts the
    // record into the block, as HXSetACB does.
    translatePassthruACB(device, 1, pACB, ifcb);

    // The buffer is used again for the flash copy; clearing it keeps bytes of the running block
    // from being taken for flash contents.
    std::memset(ifcb, 0, sizeof ifcb);
    if (HX_UINT32 rc = ReadFlashIfcb(device, 0, ifcb); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Error: HXGetInitFW, get data passthru failed\n");
        return f.Leave(rc);
    }
    MergeBootDhcpBits(pACB, kAcbPlaces.options034, LoadLe16(ifcb, kIfcbOptions034));
    return f.Exit(0, "Exit: HXGetACB\n");
}

// Applies the record to the running block, to flash, or to both, as the flags ask. Each target is
// read, overlaid with the record, compared with what was read and written only when it differs.
// With neither flag set, the call only runs its checks and returns 0.
HXM_API HX_UINT32 HXM_CALL HXSetACB(HX_UINT32 device, ISCSI_ACB* pACB, HX_UINT32 flags) {
    HX_EXPORT_FRAME(f, "HXSetACB", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (TooOldForAcb(f.Device())) {
        f.Trace(HX_TRACE_WARNING, "HXSetACB: 6110 model not allowed.\n");
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    // Tested after the handle and the model, so a null record on an older adapter gets
    // HX_STATUS_VERSION_MISMATCH instead.
    if (pACB == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXSetACB: invalid parameter, pACB = null.\n");
        return f.Leave(HX_STATUS_UNSUPPORTED_IOCTL);
    }
    // Checked before anything is read or written, so a bad address changes neither the running
    // block nor flash.
    if (HX_UINT32 rc = CheckRecordAddress(device, pACB, kAcbPlaces); rc != 0) {
        f.Trace(HX_TRACE_WARNING, "HXSetACB: invalid ip address.\n");
        return f.Leave(rc);
    }
    std::uint8_t running[kIfcbSize] = {};
    std::uint8_t before[kIfcbSize] = {};
    ScratchBuffer work(kIfcbWorkBufferSize);
    if (!work) return f.Leave(HX_STATUS_NO_MEMORY);

    HX_UINT32 status = 0;
    if ((flags & ACB_APPLY_RUNNING) != 0) {
        if (HX_UINT32 rc = ReadAcb(device, running); rc != 0) {
            f.Trace(HX_TRACE_FAILURE, "HXSetACB: ioctl or ildapi call failed, ret = %x.\n", rc);
            return f.Leave(rc);
        }
        std::memcpy(before, running, kIfcbSize);
        // The record is laid over the block just read, so whatever the translation does not touch
        // goes back to the adapter as it was.
        translatePassthruACB(device, 0, pACB, running);
        if (std::memcmp(before, running, kIfcbSize) == 0) {
            f.Trace(HX_TRACE_INFO, "HXSetACB: not changes, don't save.\n");
            // The flash copy may still differ from the running block (after
            // an apply-only call): a requested save goes on to it.
            if ((flags & ACB_SAVE_FLASH) == 0) return f.Leave(0);
        } else {
            status = WriteAcb(device, running);
            if (status != 0) f.Trace(HX_TRACE_FAILURE, "HXSetACB: ioctl failed, retval = %x.\n", status);
        }
    }

    // Flash is written only when the running block was accepted, needed no change or was not asked
    // for. A failed apply thus never leaves its settings in flash, but a failed save does not undo
    // an apply that has already taken effect.
    if (status == 0 && (flags & ACB_SAVE_FLASH) != 0) {
        if (HX_UINT32 rc = CheckRecordAddress(device, pACB, kAcbPlaces); rc != 0) {
            f.Trace(HX_TRACE_WARNING, "HXSetACB: invalid ip address.\n");
            return f.Leave(rc);
        }
        // The cause of a failed read is dropped: the caller gets kFlashIfcbReadFailed whatever
        // ReadFlashIfcb returned.
        if (ReadFlashIfcb(device, 0, work.data()) != 0) {
            f.Trace(HX_TRACE_FAILURE, "HXSetACB: get passthru failed, ret = %x.\n", kFlashIfcbReadFailed);
            status = kFlashIfcbReadFailed;
        } else {
            // Only the first kIfcbSize bytes of the work buffer are kept and compared. An equal
            // result skips the flash write and counts as success.
            std::memcpy(before, work.data(), kIfcbSize);
            translatePassthruACB(device, 0, pACB, work.data());
            if (std::memcmp(before, work.data(), kIfcbSize) == 0) {
                f.Trace(HX_TRACE_INFO, "HXSetACB: not changes, don't save.\n");
                return f.Leave(0);
            }
            status = WriteFlashIfcb(device, work.data());
        }
    }
    return f.Exit(status, "Exit: HXSetACB: ret = %x\n", status);
}

// The request carries no data in either direction; the driver's status is passed on as the result.
HXM_API HX_UINT32 HXM_CALL HXDisableACB(HX_UINT32 device) {
    HX_EXPORT_FRAME(f, "HXDisableACB", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (TooOldForAcb(f.Device())) {
        f.Trace(HX_TRACE_WARNING, "HXDisableACB: 6110 model not allowed.\n");
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(device, EXT_CC_DISABLE_ACB, 0, nullptr, 0, nullptr, 0, &returned, 0, 0);
    return f.Exit(rc, "Exit: HXDisableACB: ret = %x\n", rc);
}

// The answer is in *reason, 0 meaning supported. Once the parameter and handle checks pass, the
// export itself returns 0 even when the feature is missing, so callers must look at both values.
HXM_API HX_UINT32 HXM_CALL HXGetACBNotSupported(HX_UINT32 device, HX_UINT32* reason) {
    HX_EXPORT_FRAME(f, "HXGetACBNotSupported", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(reason, "reason")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (TooOldForAcb(f.Device())) {
        *reason = HX_STATUS_MODEL_NOT_SUPPORTED;
        f.Trace(HX_TRACE_WARNING, "HXGetACBNotSupported: wrong model.\n");
    } else {
        ISCSI_ACB probe;
        std::memset(&probe, 0, sizeof probe);
        // Support is found out by trying a full HXGetACB and throwing the record away. Any failure
        // in it, including one of its flash read, is reported as HX_STATUS_DRIVER_NOT_SUPPORTED.
        if (HXGetACB(device, &probe) == 0) {
            *reason = 0;
        } else {
            *reason = HX_STATUS_DRIVER_NOT_SUPPORTED;
            f.Trace(HX_TRACE_WARNING, "HXGetACBNotSupported: wrong driver version.\n");
        }
    }
    return f.Exit(0);
}

HXM_API HX_UINT32 HXM_CALL HXRestoreDefaults(HX_UINT32 device, HX_UINT32 blockMask, HX_UINT32 IFCBMask) {
    HX_EXPORT_FRAME(f, "HXRestoreDefaults", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    f.Trace(HX_TRACE_INFO, "HXRestoreDefaults(): blockMask = %#x, IFCBMask = %#x\n", blockMask, IFCBMask);
    ISCSI_INIT_FW running;
    std::memset(&running, 0, sizeof running);
    (void)HXGetInitFW(device, &running);  // only for the version in the trace
    if (f.Device()->acbNotSupported == 0) {
        f.Trace(HX_TRACE_WARNING, "HXRestoreDefaults(): FW version not supported. Version = %d\n",
                static_cast<int>(running.Version));
        return f.Leave(HX_STATUS_FW_NOT_SUPPORTED);
    }
    // This form has a single IFCB mask, so the second mask word is sent as 0. The whole blockMask
    // goes out in one request whatever the model, unlike in HXRestoreDefaultsV2.
    const HX_UINT32 rc = SendRestore(device, blockMask, IFCBMask, 0);
    return f.Exit(rc, "Exit: HXRestoreDefaults: ret = %x\n", rc);
}

HXM_API HX_UINT32 HXM_CALL HXRestoreDefaultsV2(HX_UINT32 device, HX_UINT32 blockMask, HX_UINT32 IFCBMask1,
                                               HX_UINT32 IFCBMask2) {
    HX_EXPORT_FRAME(f, "HXRestoreDefaultsV2", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    f.Trace(HX_TRACE_INFO, "HXRestoreDefaults(): blockMask = %#x, IFCBMask1 = %#x, IFCBMask2 = %#x\n", blockMask,
            IFCBMask1, IFCBMask2);
    const GlobalDevice* entry = f.Device();
    if (entry->acbNotSupported != 0) {
        f.Trace(HX_TRACE_WARNING, "HXRestoreDefaultsV2(): ACB not supported. reason = %d\n",
                static_cast<int>(entry->acbNotSupported));
        return f.Leave(HX_STATUS_FW_NOT_SUPPORTED);
    }
    HX_UINT32 rc = 0;
    if (!vnutil_IsGen2OrLater(entry->hbaModel)) {
        rc = SendRestore(device, blockMask, IFCBMask1, IFCBMask2);
    } else {
        // A blockMask of 0x22 sends two requests, region 0x02 and then 0x20. Bits outside the four
        // regions (together 0x66) are dropped on these models: a blockMask of 0x01 sends nothing
        // and returns 0.
        for (HX_UINT32 region : kRestoreRegions) {
            if ((blockMask & region) == 0) continue;
            const HX_UINT32 one = SendRestore(device, region, IFCBMask1, IFCBMask2);
            // A failed region does not stop the ones after it. The statuses are ORed, so 0 means
            // that every request succeeded, but after two different failures the result may match
            // neither; the trace below has each one.
            rc |= one;
            f.Trace(HX_TRACE_INFO, "Harrier: Multiple HXRestoreDefaultsV2: Region=0x%x, Mask0=0x%x, Mask1=0x%x ret = 0x%x\n",
                    region, IFCBMask1, IFCBMask2, one);
        }
    }
    return f.Exit(rc, "Exit: HXRestoreDefaultsV2: ret = %x\n", rc);
}

// The model is tested after the buffer is cleared, so on an older adapter the caller gets zeros
// along with HX_STATUS_VERSION_MISMATCH.
HXM_API HX_UINT32 HXM_CALL HXGetIPState(HX_UINT32 device, HX_UINT32 instance, HX_UINT8* ipState) {
    HX_EXPORT_FRAME(f, "HXGetIPState", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(ipState, "ipState")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The caller's buffer must hold HX_IP_STATE_SIZE bytes; no length is passed in to check it
    // against.
    std::memset(ipState, 0, HX_IP_STATE_SIZE);
    if (TooOldForAcb(f.Device())) return f.Exit(HX_STATUS_VERSION_MISMATCH, "Exit: HXGetIPState, rc = %#x\n",
                                                HX_STATUS_VERSION_MISMATCH);
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(device, EXT_CC_QUERY, EXT_SC_QUERY_IP_STATE, nullptr, 0, ipState,
                                   HX_IP_STATE_SIZE, &returned, 0, instance);
    return f.Exit(rc, "Exit: HXGetIPState, rc = %#x\n", rc);
}

// Goes by the entry's acbNotSupported field, where HXGetIPState compares the model. currentIp must
// hold HX_IP_STATE_SIZE bytes and is not cleared first, so after an early error it still has the
// caller's own contents.
HXM_API HX_UINT32 HXM_CALL HXQueryDeviceCurrentIP(HX_UINT32 device, HX_UINT32 instance, HX_UINT8* currentIp) {
    HX_EXPORT_FRAME(f, "HXQueryDeviceCurrentIP", device);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(currentIp, "currentIp")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (f.Device()->acbNotSupported != 0) {
        f.Trace(HX_TRACE_WARNING, "HXQueryDeviceCurrentIP: Unsupported board type\n");
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    HX_UINT32 returned = 0;
    // The instance travels in the argument before the last and is cut to 16 bits, so 0x10001 asks
    // for instance 1. HXGetIPState passes it uncut as the last argument.
    const HX_UINT32 rc = OSD_Ioctl(device, EXT_CC_QUERY, EXT_SC_QUERY_CURRENT_IP, nullptr, 0, currentIp,
                                   HX_IP_STATE_SIZE, &returned, static_cast<HX_UINT16>(instance), 0);
    return f.Exit(rc, "Exit: HXQueryDeviceCurrentIP, rc = %#x\n", rc);
}
