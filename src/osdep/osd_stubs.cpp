// Queries that this system does not offer.
#include "osdep/osd.h"

HX_UINT32 OSD_GetVMwareOSDeviceName(HX_UINT32 /*handle*/, char* /*buffer*/) { return 0xFFFFFFFFu; }

HX_UINT32 OSD_GetSystemBootTime(HX_UINT32* /*bootTime*/) { return HX_STATUS_NOT_SUPPORTED; }
