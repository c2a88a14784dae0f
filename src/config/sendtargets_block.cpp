/*
 * Lays out the byte blocks that the Send Targets exchange hands to the firmware passthru. Each
 * starts as a zero-filled vector, so a field that is not stored stays 0. A text request has
 * leading control words, then the IOCB at 64 and the iSCSI PDU at 128. The first request carries
 * 16 bytes of text and a continuation none, which gives PDU lengths of 64 and 48.
 */
#include "config/sendtargets_block.h"

#include <cstring>

#include "firmware/data_passthru.h"
#include "ground/le.h"

namespace hxm {
namespace {

constexpr HX_UINT8 kIocbType = 0x52;
constexpr HX_UINT16 kIocbFirst = 0x1200;
constexpr HX_UINT16 kIocbContinuation = 0x1208;
constexpr HX_UINT8 kOpTextRequestImmediate = 0x44;
constexpr HX_UINT8 kFinal = 0x80;
constexpr char kSendTargetsAll[] = "SendTargets=All";  // 16 bytes with its zero
static_assert(sizeof kSendTargetsAll == 16);

}  // namespace

std::vector<HX_UINT8> BuildSendTargetsProbe() {
    std::vector<HX_UINT8> block(kSendTargetsProbeSize, 0);
    StoreLe32(block.data(), 0, HX_DATA_MAILBOX_8D);
    StoreLe32(block.data(), 20, kSendTargetsProbeMarker);
    return block;
}

std::vector<HX_UINT8> BuildTextRequestBlock(HX_UINT16 tid, bool continuation, const HX_UINT8 (&itt)[4],
                                            const HX_UINT8 (&ttt)[4]) {
    const std::size_t dataLength = continuation ? 0 : sizeof kSendTargetsAll;
    const auto pduLength = static_cast<HX_UINT32>(kIscsiHeaderSize + dataLength);
    std::vector<HX_UINT8> block(continuation ? kContinuationBlockSize : kFirstBlockSize, 0);
    StoreLe32(block.data(), 0, HX_DATA_MAILBOX_8D);
    StoreLe32(block.data(), 8, 1);
    StoreLe32(block.data(), 16, pduLength);

    HX_UINT8* iocb = block.data() + kPassthruIocbOffset;
    iocb[0] = kIocbType;
    iocb[3] = 1;
    StoreLe16(iocb, 8, tid);
    StoreLe16(iocb, 10, static_cast<HX_UINT16>(tid | 0x0300));
    StoreLe16(iocb, 12, continuation ? kIocbContinuation : kIocbFirst);
    StoreLe16(iocb, 14, 10);
    StoreLe32(iocb, 24, pduLength);
    iocb[46] = 15;

    HX_UINT8* pdu = block.data() + kPassthruPduOffset;
    pdu[0] = kOpTextRequestImmediate;
    pdu[1] = kFinal;
    // The low byte of the header's three-byte, high-byte-first data length; enough because the
    // text is at most 16 bytes.
    pdu[7] = static_cast<HX_UINT8>(dataLength);
    std::memcpy(pdu + 16, itt, 4);
    std::memcpy(pdu + 20, ttt, 4);
    if (!continuation) std::memcpy(pdu + kIscsiHeaderSize, kSendTargetsAll, sizeof kSendTargetsAll);
    return block;
}

}  // namespace hxm
