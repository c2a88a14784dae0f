// HXSetSendTarget: Send Targets discovery through a temporary discovery entry
// of the adapter. The firmware logs the entry in to the portal; the library
// sends "SendTargets=All" through the firmware's iSCSI passthru, collects the
// (possibly continued) response, logs the entry out and parses the response.
// The response is the target's: the number of rounds and the bytes collected
// are capped, and every length is checked before it is used.
#include <algorithm>
#include <cstring>
#include <vector>

#include "config/sendtargets_block.h"
#include "config/sendtargets_parse.h"
#include "firmware/data_passthru.h"
#include "firmware/mailbox.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/model.h"
#include "ground/status.h"
#include "ground/trace.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kTopTidGen2 = 511;
constexpr HX_UINT32 kTopTid = 255;
// Counted downwards from the top entry: 511 to 507, or 255 to 251.
constexpr HX_UINT32 kTemporaryCandidates = 5;
// 100 polls with 200 ms after each give the login about 20 seconds.
constexpr int kLoginPolls = 100;
constexpr HX_UINT32 kLoginPollMs = 200;
// 100 reads with 100 ms before each give every round about 10 seconds.
constexpr int kCompletionPolls = 100;
constexpr HX_UINT32 kCompletionPollMs = 100;
constexpr HX_UINT32 kStateLoggedIn = 2;
constexpr HX_UINT32 kStateLoginGaveUp = 0x20000080;
constexpr HX_UINT32 kPassthruAnswered = 1;
// Bounds of what a target may send back: continuation rounds and text.
constexpr int kMaxRounds = 64;
constexpr std::size_t kMaxCollected = 256 * 1024;

HX_UINT32 TopTid(HX_UINT32 model) {
    return model == HX_MODEL_6B42 || model == HX_MODEL_6C42 || model == HX_MODEL_6D42 ? kTopTidGen2 : kTopTid;
}

// The logout's own result is dropped, so the caller's status is what gets reported.
void Logout(HX_UINT32 handle, HX_UINT32 tid) {
    LOGOUT_REQ request{};
    request.TID = static_cast<HX_UINT16>(tid);
    HXSendiSCSILogout(handle, &request);
}

// The text exchange with the logged-in temporary entry; the collected text
// in `text`. 0 or the failure's status (already traced).
HX_UINT32 ExchangeText(ExportFrame& f, HX_UINT32 tid, std::vector<HX_UINT8>& text) {
    const HX_UINT32 handle = f.Handle();
    const std::size_t maxResponse = vnutil_IsGen2OrLater(globalDevice[handle].hbaModel) ? kPassthru64Data
                                                                                          : kPassthruLegacyData;
    HX_UINT8 itt[4] = {0, 0, 0, 0};
    // All ones is the reserved iSCSI value for "no target transfer tag", which marks the first
    // request as a new exchange.
    HX_UINT8 ttt[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<HX_UINT8> response(maxResponse);
    for (int round = 0;; ++round) {
        // Rounds 0 to 63 may send a request; a target that still wants to continue after those 64
        // is given up.
        if (round == kMaxRounds) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Send Targets response still continued after %d rounds\n", round);
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        const auto block = BuildTextRequestBlock(static_cast<HX_UINT16>(tid), round > 0, itt, ttt);
        HX_UINT32 rc = SetDataPassthru(handle, HX_DATA_MAILBOX_8D, static_cast<HX_UINT32>(block.size()), 0, 0,
                                       block.data());
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Set DDBEntry for temporary DDB failed.\n");
            return rc;
        }

        HX_UINT8 status[kMailboxSize] = {};
        int reads = 0;
        OSD_Sleep(kCompletionPollMs);
        for (;;) {
            std::memset(status, 0, sizeof status);
            rc = GetDataPassthru(handle, HX_DATA_MAILBOX, kMailboxSize, 0, 0, status);
            ++reads;
            // Polling goes on only while the read works and the firmware still shows the command
            // as accepted. The last allowed read also leaves the loop, so the test below has to
            // tell success from a timeout.
            if (rc != 0 || MailboxOutRegister(status, 0) != kMbxStatusAccepted || reads >= kCompletionPolls) break;
            OSD_Sleep(kCompletionPollMs);
        }
        if (rc != 0 || MailboxOutRegister(status, 0) != kMbxStatusComplete ||
            MailboxOutRegister(status, 1) != kPassthruAnswered) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Completion status never received.\n");
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }

        const HX_UINT32 length = MailboxOutRegister(status, 4);
        // The length covers header and text. The lower bound keeps the unsigned subtraction below
        // from wrapping, the upper one keeps the read inside response.
        if (length < kIscsiHeaderSize || length > maxResponse) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: response length %u is outside %u to %u\n", length,
                    static_cast<HX_UINT32>(kIscsiHeaderSize), static_cast<HX_UINT32>(maxResponse));
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        rc = GetDataPassthru(handle, HX_DATA_MAILBOX_8D, length, 0, 0, response.data());
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget get passthru failed! statusRet: %x \n", rc);
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        // Checked before the insert, so text never grows past the cap: 262000 bytes held plus 200
        // new ones exceed 262144 and end the exchange.
        if (text.size() + (length - kIscsiHeaderSize) > kMaxCollected) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Send Targets response is longer than %u bytes\n",
                    static_cast<HX_UINT32>(kMaxCollected));
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        // Dropping each header joins the texts directly, so a key or value split between two
        // responses becomes whole again.
        text.insert(text.end(), response.begin() + kIscsiHeaderSize, response.begin() + length);
        if ((response[1] & kTextResponseContinue) == 0) return 0;
        // The tags tie the next request to this exchange; these are the same header offsets
        // BuildTextRequestBlock writes.
        std::memcpy(itt, response.data() + 16, 4);
        std::memcpy(ttt, response.data() + 20, 4);
    }
}

}  // namespace

}  // namespace hxm

using namespace hxm;

// With a null targets pointer this only probes for firmware support. Otherwise it borrows a free
// entry near the top of the table, logs it in to the given portal, runs the text exchange, parses
// the result and logs out. count brings in the room in entries and takes back the number found.
extern "C" HXM_API HX_UINT32 HXM_CALL HXSetSendTarget(HX_UINT32 handle, HX_UINT32 addr0, HX_UINT32 addr1,
                                                      HX_UINT32 addr2, HX_UINT32 addr3, HX_UINT32 addressType,
                                                      HX_UINT16 chapIndex, HX_UINT32 bidiChap,
                                                      DISCOVERED_TARGET* targets, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXSetSendTarget", handle);
    if (count == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXSetSendTarget: Invalid Null parameter for NumTargets, isILDAPI mode=%d.\n", 0);
        f.Trace(HX_TRACE_ENTER, "Enter/Exit: HXSetSendTarget, NULL pNumTargets Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    // Saved before the count is cleared below, because the parser needs it at the end.
    const HX_UINT32 capacity = *count;
    if (f.Lock() != 0) {
        f.Trace(HX_TRACE_ENTER, "Enter/Exit: HXSetSendTarget, unable to reserve mutex\n");
        return HX_STATUS_MUTEX_UNAVAILABLE;
    }
    f.Enter();
    *count = 0;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    GlobalDevice& device = globalDevice[handle];

    if (targets == nullptr) {
        const auto probe = BuildSendTargetsProbe();
        // Any failure of the probe is reported as HX_STATUS_NOT_SUPPORTED, whatever status the
        // passthru gave.
        const HX_UINT32 rc = SetDataPassthru(handle, HX_DATA_MAILBOX_8D, static_cast<HX_UINT32>(probe.size()), 0, 0,
                                             probe.data()) == 0
                                 ? 0
                                 : HX_STATUS_NOT_SUPPORTED;
        f.Trace(HX_TRACE_INFO, "HXSetSendTarget: Version check resulted in return: %d.\n", static_cast<int>(rc));
        return f.Leave(rc);
    }

    // A free entry among the five at the top of the table.
    const HX_UINT32 top = TopTid(device.hbaModel);
    HX_UINT32 tid = 0;
    bool free = false;
    for (HX_UINT32 i = 0; i < kTemporaryCandidates && !free; ++i) {
        DDB_ENTRY probe{};
        // An entry that cannot be read ends the search instead of moving on to the next candidate.
        if (HXGetDDBEntry(handle, &probe, top - i) != 0) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Get Default DDBEntry failed.\n");
            return f.Leave(HX_STATUS_DEVICE_NOT_READY);
        }
        // State 0 marks a free entry; the highest free one is taken.
        if (probe.State == 0) {
            tid = top - i;
            free = true;
        }
    }
    if (!free) {
        f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Temporary DDB slot is already taken.\n");
        return f.Leave(HX_STATUS_DEVICE_NOT_READY);
    }

    f.Trace(HX_TRACE_INFO,
            "Size of * Discov_Target=%d, Buffer =%d, bidiCHAP=%d CHAPIdx=%d Flags=%d InitSess=%d IPADD=%d Name=%d "
            "Port#=%d Res=%d TPGID=%d  \n",
            static_cast<int>(sizeof(DISCOVERED_TARGET)),
            static_cast<int>(capacity == 0 ? 15000 : sizeof(DISCOVERED_TARGET) * capacity), 4, 2, 4, 6, 20, 256, 2, 4, 2);

    DDB_ENTRY entry{};
    if (HXGetDefaultDDBEntry(handle, &entry, addressType == 1 ? 1 : 0) != 0) {
        f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Get Default DDBEntry failed.\n");
        return f.Leave(HX_STATUS_DEVICE_NOT_READY);
    }
    // Added to the default options, not replacing them.
    entry.Options = static_cast<HX_UINT16>(entry.Options | DDB_DISCOVERY_SESSION);
    entry.State = 1;
    entry.SetDDBRAMOnlyFlag = 1;
    const HX_UINT32 words[4] = {addr0, addr1, addr2, addr3};
    // All 16 bytes are copied as they lie in memory, for either address type, so the caller must
    // supply the words in the byte order the entry uses.
    std::memcpy(entry.TargetAddr.IPAddress, words, sizeof words);
    entry.TargetAddr.Type = static_cast<HX_UINT16>(addressType);
    // Index 0, or one at or above the adapter's limit, runs the discovery without CHAP; bidiChap
    // then has no effect.
    const bool chap = chapIndex != 0 && chapIndex < device.maxCHAPEntries;
    if (chap) {
        // The flags are read, extended and stored back so that the default bits in the same word
        // survive.
        HX_UINT16 flags = LoadLe16(&entry, DDB_PS_DDB008);
        flags = static_cast<HX_UINT16>(flags | DDB_CHAP_ENABLE | (bidiChap != 0 ? DDB_CHAP_BIDI : 0));
        StoreLe16(&entry, DDB_PS_DDB008, flags);
        entry.CHAPIndex = chapIndex;
    }
    // Before this succeeds there is nothing to log out. After it, every return must be preceded by
    // Logout, or the temporary entry stays taken and later calls have fewer candidates.
    if (HXSetDDBEntry(handle, &entry, tid) != 0) {
        f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Set DDBEntry failed.\n");
        return f.Leave(HX_STATUS_DEVICE_NOT_READY);
    }

    // The firmware logs the entry in.
    HX_UINT32 state = 0;
    for (int poll = 0; poll < kLoginPolls; ++poll) {
        DDB_ENTRY now{};
        if (HXGetDDBEntry(handle, &now, tid) != 0) {
            f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Get DDBEntry failed.\n");
            Logout(handle, tid);
            return f.Leave(HX_STATUS_DEVICE_NOT_READY);
        }
        state = now.State;
        // Either outcome ends the wait early. If neither appears, the last state read fails the
        // test after the loop.
        if (state == kStateLoggedIn || state == kStateLoginGaveUp) break;
        OSD_Sleep(kLoginPollMs);
    }
    if (state != kStateLoggedIn) {
        f.Trace(HX_TRACE_ERROR, "HXSetSendTarget: Login DDBEntry for temporary DDB failed.\n");
        Logout(handle, tid);
        return f.Leave(HX_STATUS_DEVICE_NOT_READY);
    }

    std::vector<HX_UINT8> text;
    HX_UINT32 rc = ExchangeText(f, tid, text);
    // An empty response is a success with a count of 0. A failed exchange skips the parsing but
    // still reaches the logout.
    if (rc == 0 && !text.empty()) {
        f.Trace(HX_TRACE_DATA, "HXSetSendTarget: dump raw Send Targets Buffer\n");
        HXTraceHexDump(handle, HX_TRACE_DATA, text.data(), static_cast<HX_UINT32>(std::min<std::size_t>(text.size(), 0xFFFFFFFF)));
        SendTargetsDefaults defaults;
        // The parser gets the portal that was just queried as the default address and port.
        defaults.address = entry.TargetAddr;
        defaults.port = LoadLe16(&entry, addressType != 0 ? DDB_PS_TARGET_PORT_V6 : DDB_PS_TARGET_PORT);
        HX_UINT32 found = 0;
        rc = vnutil_ParseTextCommandPDU(text.data(), text.size(), defaults, targets, capacity, &found);
        // The count is also given when the buffer is too small; after other failures it stays 0.
        if (rc == 0 || rc == HX_STATUS_BUFFER_TOO_SMALL) *count = found;
        if (rc == 0 && chap) {
            // Bounded by capacity as well as found, so the loop stays inside the caller's array.
            // The targets get the CHAP settings that were used for the discovery.
            for (HX_UINT32 i = 0; i < std::min(found, capacity); ++i) {
                targets[i].CHAPIndex = chapIndex;
                targets[i].BidiCHAP = bidiChap;
            }
        }
    }
    Logout(handle, tid);
    return f.Exit(rc, "Exit: HXSetSendTarget: ret = %x\n", rc);
}
