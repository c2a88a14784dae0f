// The ports of a board that boot over FCoE, as the boot code information
// reports them.
#include "config/boot_params.h"
#include "ground/adapter_table.h"

namespace hxm {

HX_UINT8 PortBootSum(HX_UINT32 handle) {
    (void)handle;
    return 0;
}

}  // namespace hxm
