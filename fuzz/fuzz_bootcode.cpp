// Boot code images and chains as a file or the adapter holds them: header
// values, the checks against the adapter's model, the checksum, and the
// rewrites of vendor ID, board model and new boot code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "legacy/bootcode_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hxm;
    // The input is the file as it stands (real option ROMs are seeds); the
    // adapter it is judged against follows from its size.
    const HX_UINT32 handle = hxm::fuzz::ModelEntry(static_cast<std::uint8_t>(size));
    const std::span<const HX_UINT8> chain(data, size);
    const auto length = static_cast<HX_UINT32>(chain.size());

    HX_BOOTCODE_HDR_VALS values{};
    if (vnutil_getBootcodeHeaderVals(handle, chain.data(), length, &values) == 0) {
        vnutil_checkBootcodeHeaderVals(handle, &values, true);
        vnutil_checkBootcodeHeaderVals(handle, &values, false);
    }
    vnutil_bootCodeCheckSum(handle, chain.data(), length);
    ValidateBootcodeChain(handle, chain, 0);
    ValidateBootcodeChain(handle, chain, length / 2);

    std::vector<HX_UINT8> out;
    ModifyVendorIdChain(handle, chain, out, 0x1F3D);
    out.clear();
    ModifyBoardModelChain(handle, chain, out, "VNA6132");
    out.clear();
    ModifyForNewBootcodeChain(handle, chain, out, "VNA6122");
    return 0;
}
