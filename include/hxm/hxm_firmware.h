/* Firmware data access: flash region test and VPD. */
#ifndef HXM_FIRMWARE_H
#define HXM_FIRMWARE_H

#include "hxm/hxm_types.h"

HXM_EXTERN_C_BEGIN

HXM_EXTERN_C_END

#endif /* HXM_FIRMWARE_H */
