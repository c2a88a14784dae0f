// Telling our adapters' SCSI ports from the other SCSI ports of the machine.
#pragma once

#include "hxm/hxm.h"

// True when SCSI port `port` belongs to one of our adapters ("Driver" prefix
// and a nonzero "Interrupt" in its device map key).
bool OSD_IsAdapterPort(HX_UINT32 port);

