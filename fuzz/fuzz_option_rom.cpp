// Boot code components on arbitrary bytes: the chain walk, the chain checks
// of each protocol, the boot versions, the locator search, the identity
// patching and the boot settings carried over between two chains.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vnfu/option_rom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<HX_UINT32>(size);
    const hxm::VNFU_ADAPTER_IDENTITY adapter{0x6E22, 0x0100, 0x1F3D, "VNE6B42"};
    std::vector<hxm::VNFU_PCI_IMAGE> images;
    HX_UINT32 end = 0;
    hxm::vnfuWalkRomChain(data, length, &images, &end);
    hxm::ValidateNICPciHeaders(data, length, adapter);
    hxm::ValidateiSCSIPciHeaders(data, length, adapter);
    hxm::ValidateFCoEPciHeaders(data, length, adapter);
    hxm::FindFLTLocator(data, length);
    hxm::VNFU_COMPONENT_VERSIONS versions{};
    hxm::vnfuGetImageBootVersions(data, length, &versions, hxm::VNFU_BOOT_ISCSI);

    std::vector<std::uint8_t> chain(data, data + size);
    hxm::UpdateiSCSIPciHeaders(chain.data(), length, adapter);
    std::vector<std::uint8_t> nic(data, data + size);
    hxm::UpdateAllPciHeaders(nic.data(), length, adapter, true);
    // The first half as the new component, the second as the flash copy.
    const std::size_t half = size / 2;
    std::vector<std::uint8_t> component(data, data + half);
    hxm::vnfuPreserveKCPDefaults(component.data(), static_cast<HX_UINT32>(half), data + half,
                                 static_cast<HX_UINT32>(size - half), 0x40000);
    if (size > 0) {
        std::vector<std::uint8_t> image(data, data + size);
        hxm::vnfuComputeChecksum(true, image.data(), length);
    }
    return 0;
}
