// The wake-up events "SleepMutex%d", one per adapter-table entry.
#pragma once

#include "hxm/hxm.h"

// Creates or opens the entry's event. 0, or -1 when it could not be created.
int OSD_SetupSleep(HX_UINT32 handle);
// Waits at most timeoutMs for the entry's event: 1 when it was signalled, 0 at
// the time-out, -1 on failure.
int OSD_SleepWithSignal(HX_UINT32 handle, HX_UINT32 timeoutMs);
// Signals the entry's event: 1, or -1 on failure.
int OSD_BreakSleep(HX_UINT32 handle);
