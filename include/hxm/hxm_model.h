/* Model detection, chip property and device limits. */
#ifndef HXM_MODEL_H
#define HXM_MODEL_H

#include "hxm/hxm_types.h"

HXM_EXTERN_C_BEGIN

HXM_EXTERN_C_END

#endif /* HXM_MODEL_H */
