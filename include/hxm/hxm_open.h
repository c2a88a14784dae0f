/* Counting, opening and closing adapter ports. */
#ifndef HXM_OPEN_H
#define HXM_OPEN_H

#include <stdint.h>

#include "hxm/hxm_types.h"

HXM_EXTERN_C_BEGIN

/* The number of adapter ports that answer as iSCSI adapter functions. The
 * handle is used only to name the trace device. */
HXM_API HX_UINT32 HXM_CALL HXGetHBACount(HX_UINT32 handle, HX_UINT32* count);

/* Opens the adapter port with that instance number (adapter ports counted
 * from 0 in port order) and returns its handle, 1 to 127. An adapter keeps
 * its handle across close and reopen. HX_STATUS_DEVICE_NOT_FOUND when there
 * is no such port, HX_STATUS_VERSION_MISMATCH (handle 0) for a model the
 * library does not manage. */
HXM_API HX_UINT32 HXM_CALL HXOpenDeviceiSCSI(HX_UINT32 instance, HX_UINT32* handle);

/* Closes the handle's device. HX_STATUS_INVALID_HANDLE when it is not open. */
HXM_API HX_UINT32 HXM_CALL HXCloseDeviceiSCSI(HX_UINT32 handle);

/* 1 when the adapter port with that instance number answers as an iSCSI
 * adapter function, 0 when it does not or cannot be opened; a status when the
 * access mutex or memory cannot be had. */
HXM_API HX_UINT32 HXM_CALL OSD_ScanDeviceiSCSI(HX_UINT32 instance);

/* The MAC address of an opened port device (an OS handle): at most 6 bytes,
 * length bytes when length is less. */
HXM_API HX_UINT32 HXM_CALL OSD_GetHbaDevicePortalMAC(intptr_t osHandle, HX_UINT8* mac, HX_UINT32 length);

HXM_EXTERN_C_END

#endif /* HXM_OPEN_H */
