#include "sim/firmware/adapter_extension.h"

#include "sim/firmware/ddb_firmware.h"
#include "sim/firmware/ifcb_firmware.h"

namespace hxsim::fw {

std::vector<std::unique_ptr<AdapterExtension>> MakeAdapterExtensions(const AdapterParts& parts) {
    std::vector<std::unique_ptr<AdapterExtension>> out;
    out.push_back(std::make_unique<IfcbFirmware>(parts));
    out.push_back(std::make_unique<DdbFirmware>(parts));
    return out;
}

void AnswerFlashRequest(FlashResult result, std::span<const std::uint8_t> request, const PassthruRecord& record,
                        std::span<const std::uint8_t> data, Reply& reply) {
    switch (result) {
        case FlashResult::Ok:
            reply.data = EncodeReply(request, record, record.selector, data);
            reply.status = drv::kSuccess;
            reply.driverErrorCode = 0;
            return;
        case FlashResult::OutOfRange:
            return RefuseRequest(reply, drv::kError, kFlashErrorAddress);
        case FlashResult::PowerLost:
            return RefuseRequest(reply, drv::kError, kFlashErrorIncomplete);
        case FlashResult::SaveFailed:
            return RefuseRequest(reply, drv::kError, kFlashErrorSave);
    }
}

}  // namespace hxsim::fw
