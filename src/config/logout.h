// Session logout: a forced mailbox logout, or a logout request whose effect
// is watched, escalating until the firmware releases the entry.
#pragma once

#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 kLogoutPassPauseMs = 1500;
inline constexpr int kLogoutDefaultPasses = 10;
inline constexpr HX_UINT32 kDrvDdbRecordSize = 516;
inline constexpr HX_UINT32 kDriverLogoutRequestSize = 12;

// Takes the access mutex (again, when the caller holds it). 0 when the
// session is logged out (or, with a negative retry count, the request was
// sent); HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED, HX_STATUS_NO_MEMORY,
// HX_STATUS_INVALID_PARAMETER, HX_STATUS_INVALID_HANDLE or
// HX_STATUS_MUTEX_UNAVAILABLE otherwise.
HX_UINT32 OSD_SendiSCSILogout(HX_UINT32 handle, const LOGOUT_REQ* request);

// The driver's entry record built from a RAM entry (kDrvDdbRecordSize bytes).
void BuildDrvDdbRecord(const DDB_ENTRY& entry, std::uint8_t* record);

}  // namespace hxm
