// The small exports that set or report process-wide flags, and those that
// report an operation this system does not offer.
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"
#include "hxm/hxm.h"

namespace {

// Sizes of two records of the target and address interfaces, reported by
// HXIHXMAPIInit so that an application can check its own build against them.
// The records are defined with the configuration exports; these constants
// must match their sizes.
constexpr int kIscsiIpAddrSize = 20;          // ISCSIIPADDR
constexpr int kDiscoveredTargetSize = 300;    // DISCOVERED_TARGET

}  // namespace

extern "C" {

HXM_API HX_UINT32 HXM_CALL HXIHXMAPIInit(void* /*initRecord*/) {
    HXTRACE_ND(HX_TRACE_INFO, "sizeof(HX_UINT8)=%d, sizeof(HX_UINT16)=%d, sizeof(HX_UINT32)=%d\n",
               static_cast<int>(sizeof(HX_UINT8)), static_cast<int>(sizeof(HX_UINT16)),
               static_cast<int>(sizeof(HX_UINT32)));
    HXTRACE_ND(HX_TRACE_INFO, "sizeof(HX_INT8)=%d, sizeof(HX_INT16)=%d, sizeof(HX_INT32)=%d,  \n",
               static_cast<int>(sizeof(HX_INT8)), static_cast<int>(sizeof(HX_INT16)),
               static_cast<int>(sizeof(HX_INT32)));
    HXTRACE_ND(HX_TRACE_INFO, "sizeof(ISCSIIPADDR)=%d, sizeof(DISCOVERED_TARGET)=%d \n", kIscsiIpAddrSize,
               kDiscoveredTargetSize);
    return 0;
}

HXM_API HX_UINT32 HXM_CALL HXIGetAPIFeatures(HX_API_FEATURES* features) {
    if (features == nullptr) {
        HXTRACE_ND(HX_TRACE_ERROR, "Exit: HXIGetAPIFeatures - INVALID PARAM, Null Input\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    features->FeatureMask1 = hxm::FeatureMask1.load();
    features->featureMask2 = hxm::featureMask2.load();
    return 0;
}

HXM_API HX_UINT32 HXM_CALL HXISetAPIFeatures(const HX_API_FEATURES* features) {
    if (features == nullptr) {
        HXTRACE_ND(HX_TRACE_ERROR, "Exit: HXISetAPIFeatures - INVALID PARAM, Null Input\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    hxm::FeatureMask1.store(features->FeatureMask1);
    hxm::featureMask2.store(features->featureMask2);
    return 0;
}

HXM_API HX_UINT32 HXM_CALL HXILDGetAPIFeatures(void* /*features*/) { return 0; }

HXM_API HX_UINT32 HXM_CALL HXILDSetAPIFeatures(void* /*features*/) { return 0; }

HXM_API HX_UINT32 HXM_CALL HXIsVMwareOS(void) { return hxm::g_isVMwareOS.load(); }

HXM_API HX_UINT32 HXM_CALL HXSetIsVMwareOS(HX_UINT32 flag) {
    hxm::g_isVMwareOS.store(flag);
    return 0;
}

HXM_API HX_UINT32 HXM_CALL HXGetVMWareOSDevName(HX_UINT32 handle, char* buffer) {
    if (hxm::g_isVMwareOS.load() == 0) return 0;
    hxm::AccessMutexGuard mutex;
    if (HX_UINT32 rc = mutex.Acquire(); rc != 0) return rc;
    return OSD_GetVMwareOSDeviceName(handle, buffer);
}

HXM_API HX_UINT32 HXM_CALL HXGetDriverVersionNoIoctl(HX_UINT32 /*handle*/) { return HX_STATUS_NOT_SUPPORTED; }

HXM_API HX_UINT32 HXM_CALL HXGetSystemBootTime(HX_UINT32* bootTime) { return OSD_GetSystemBootTime(bootTime); }

HXM_API HX_UINT32 HXM_CALL HXScanForNewTgts(void) { return HX_STATUS_NOT_SUPPORTED_ON_OS; }

}  // extern "C"
