// The statistics record that the firmware returns through the mailbox.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// The record size of the adapter's model: 936 bytes on 0x6122, 1,048 on others.
HX_UINT32 StatisticsPassthruSize(HX_UINT32 model);

// Fills buffer (StatisticsPassthruSize bytes) with the statistics record for
// selector (callers pass 0). The caller holds the access mutex. 0; the set's
// status when the command could not be sent (nothing is read then, so no
// earlier command's reply is taken for this one); HX_STATUS_DRIVER_UNKNOWN_ERROR
// when the reply could not be read or the firmware refused the command;
// HX_STATUS_NO_MEMORY.
HX_UINT32 vnutil_GetStatisticsPassthru(HX_UINT32 handle, HX_UINT32 selector, void* buffer);

}  // namespace hxm
