// The transport: one driver control request to the device of an adapter-table
// entry, wrapped in the control header and the driver record, with the
// driver's completion status translated once.
#pragma once

#include "hxm/hxm.h"

// One driver control request to the device of adapter-table entry `handle`.
HX_UINT32 OSD_Ioctl(HX_UINT32 handle, HX_UINT32 commandCode, HX_UINT16 subCode, void* request,
                    HX_UINT32 requestLength, void* response, HX_UINT32 responseCapacity,
                    HX_UINT32* bytesReturned, HX_UINT16 instance, HX_UINT32 param);
// The same on scratch entry 129 without the handle check (the open probe).
HX_UINT32 OSD_ScanIoctl(HX_UINT32 commandCode, HX_UINT16 subCode, void* request, HX_UINT32 requestLength,
                        void* response, HX_UINT32 responseCapacity, HX_UINT32* bytesReturned,
                        HX_UINT16 instance, HX_UINT32 param);

