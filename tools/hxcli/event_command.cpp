// hxcli events N [--follow] [--json] [--wait MS]: the adapter's events as the
// library's poll thread delivers them, one line each (one JSON object per line
// with --json). Without --follow it watches for --wait milliseconds; with it,
// until interrupted (Ctrl-C; on Linux also SIGTERM).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hxcli/adapter_access.h"
#include "hxcli/calendar_time.h"
#include "hxcli/context.h"
#include "hxcli/interrupt_wait.h"
#include "hxm/hxm_events.h"

namespace hxcli {
namespace {

// Table entry that gives an event code its name and labels its parameters by position. Positions
// not listed become null: {"port"} labels the first parameter and leaves the other six unshown.
struct EventName {
    HX_UINT32 code;
    const char* name;
    const char* params[7];  // names of the parameters shown; null: not shown
};

// The codes the simulated adapters raise (docs/events.md).
constexpr EventName kEventNames[] = {
    {0x8001, "link up", {"port"}},
    {0x8002, "link down", {"port"}},
    {0x8010, "address changed", {"instance", "state", "address0", "address1", "address2", "address3"}},
    {0x8020, "adapter reset", {"resets"}},
    {0x8030, "session logged in", {"target"}},
    {0x8031, "session logged out", {"target", "reason"}},
    {0x8032, "session failed", {"target", "reason"}},
    {HX_AEN_CODE_VERSION_CONFLICT, "library version conflict", {"flag", "version"}},
};

// What the reason (P2) of a session event says; null for a number without a name.
const char* ReasonName(HX_UINT32 code, HX_UINT32 reason) {
    // The reason is the index into the table, and the bound must match its length: 2 gives
    // "reset", while 4 or more gives null. Entry 0 is null because 0 has no name.
    if (code == 0x8031) {
        static const char* const kLoggedOut[] = {nullptr, "logout", "reset", "by the target"};
        return reason < 4 ? kLoggedOut[reason] : nullptr;
    }
    if (code == 0x8032) {
        static const char* const kFailed[] = {nullptr, "unreachable", "refused", "broken", "CHAP settings unusable"};
        return reason < 5 ? kFailed[reason] : nullptr;
    }
    return nullptr;
}

// Returns a pointer into the constant table, valid for the whole run, or null for an unlisted
// code, which PrintEvent then shows with generic labels.
const EventName* FindName(HX_UINT32 code) {
    for (const auto& e : kEventNames)
        if (e.code == code) return &e;
    return nullptr;
}

// Local time with milliseconds padded to three digits, so 7 becomes ".007". If the calendar
// conversion fails, a "-" stands in for date and time and the milliseconds still follow.
std::string StampText(const HX_TIMESTAMP& stamp) {
    const std::time_t seconds = stamp.time;
    std::tm local{};
    char text[32] = "-";
    if (LocalCalendar(seconds, local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03u", text, static_cast<unsigned>(stamp.millitm));
    return out;
}

// State shared between RunEvents and the library's poll thread. json is set before polling starts
// and not changed after; the lock covers the event count and the printing in OnEvents.
struct Watch {
    bool json = false;
    std::mutex lock;
    unsigned events = 0;
};
// The event callback has no context argument, so it finds the watch through this pointer. That
// allows one watch at a time, and the pointer must be set whenever OnEvents can run.
Watch* g_watch = nullptr;

// Prints one event as one line. It takes no lock itself, as OnEvents already holds it. JSON
// carries every parameter as a number; text shows only the labelled ones of a known code, and all
// seven as P1 to P7 in hex for an unknown one.
void PrintEvent(const HX_AEN_RECORD& r, bool overrun) {
    const EventName* known = FindName(r.eventCode);
    if (g_watch->json) {
        nlohmann::json params = nlohmann::json::array();
        for (HX_UINT32 p : r.eventParam) params.push_back(p);
        nlohmann::json line = {{"code", r.eventCode},       {"codeHex", Hex(r.eventCode)},
                               {"name", known ? known->name : "event"}, {"params", params},
                               {"received", StampText(r.received)}, {"overrun", overrun}};
        // The reason is the second parameter. ReasonName gives null for codes that aren't session
        // endings, so the key appears only when there is a text for it.
        if (const char* reason = ReasonName(r.eventCode, r.eventParam[1])) line["reason"] = reason;
        std::cout << line.dump() << '\n';
    } else {
        std::string text = StampText(r.received) + "  " + (known ? known->name : "event") + " (" + Hex(r.eventCode, 4) + ")";
        for (int p = 0; p < 7; ++p) {
            if (known != nullptr) {
                if (known->params[p] == nullptr) continue;
                // Addresses in hex, counts and numbers in decimal.
                const bool address = std::string(known->params[p]).rfind("address", 0) == 0;
                // Traced for code 0x8031 with parameters 3 and 2: the labels are "target" and
                // "reason", so the line ends in "target=3 reason=2 (reset)".
                text += std::string(" ") + known->params[p] + "=" +
                        (address ? Hex(r.eventParam[p]) : std::to_string(r.eventParam[p]));
                if (const char* reason = std::string(known->params[p]) == "reason"
                                             ? ReasonName(r.eventCode, r.eventParam[p])
                                             : nullptr)
                    text += std::string(" (") + reason + ")";
            } else {
                text += " P" + std::to_string(p + 1) + "=" + Hex(r.eventParam[p], 1);
            }
        }
        std::cout << text << '\n';
    }
}

void HXM_CALL OnEvents(HX_UINT32 /*handle*/, HX_AEN_RECORD* records, HX_UINT32 count, HX_UINT32 overrun,
                       HX_UINT32 adapters, HX_UINT32 /*reserved*/) {
    // Held for the whole batch, so its lines stay together and the count matches them.
    std::lock_guard guard(g_watch->lock);
    // Comes first because the loss lies before the records of this batch. In JSON each record of
    // the batch carries the overrun flag as well.
    if (overrun != 0) {
        if (g_watch->json)
            std::cout << nlohmann::json({{"overrun", true}}).dump() << '\n';
        else
            std::cout << "overrun: events were lost before the ones below\n";
    }
    // A call without records reports the number of adapters instead.
    if (count == 0) {
        if (g_watch->json)
            std::cout << nlohmann::json({{"adapters", adapters}}).dump() << '\n';
        else
            std::cout << "adapters: " << adapters << '\n';
    }
    for (HX_UINT32 i = 0; i < count; ++i) PrintEvent(records[i], overrun != 0);
    g_watch->events += count;
    // Flushed after each batch, so a program reading through a pipe gets the events as they come.
    std::cout.flush();
}

int RunEvents(const Context& context, std::uint32_t instance, bool follow, std::uint32_t waitMs,
              std::uint32_t intervalMs) {
    // The interrupt goes to the waiting thread only: taken over before the
    // poll thread starts.
    std::optional<InterruptWait> interrupt;
    // Made only with --follow, which is also the only case that calls Wait. As the first local
    // object it is destroyed last, after the adapter.
    if (follow) interrupt.emplace();

    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    Watch watch;
    watch.json = context.out.json;
    // Must be set before polling starts, because OnEvents uses the pointer without testing it.
    g_watch = &watch;
    if (HX_UINT32 rc = HXStartAENPoll(adapter.handle(), static_cast<HX_INT32>(intervalMs), &OnEvents); rc != 0) {
        // Cleared before returning, as the watch it points to ends with this function.
        g_watch = nullptr;
        return Failed("cannot watch the events of adapter " + std::to_string(instance), rc);
    }
    // Left out with --json, where every line on standard output has to be a JSON object.
    if (!context.out.json) {
        std::cout << "watching the events of adapter " << instance
                  << (follow ? " (Ctrl-C ends)" : " for " + std::to_string(waitMs) + " ms") << '\n';
        std::cout.flush();
    }
    if (follow) {
        interrupt->Wait();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    // Polling stops before the pointer is cleared and before the count is read without the lock;
    // in the other order a late OnEvents call would meet a null pointer.
    HXStopAENPoll(adapter.handle());
    HXDisableAeniSCSI(adapter.handle(), 0);
    g_watch = nullptr;
    // Counts the records delivered; overrun and adapter lines are not included.
    if (!context.out.json && !follow) std::cout << watch.events << " event(s)\n";
    return kExitOk;
}

}  // namespace

void AddEventCommand(CLI::App& app, Context& context) {
    struct Options {
        std::uint32_t instance = 0;
        bool follow = false;
        std::uint32_t waitMs = 2000;
        std::uint32_t intervalMs = 100;
    };
    // Holds the defaults for options that aren't given. It is shared with the stored action, which
    // runs after this function has returned. With --follow the waiting time is not used.
    auto options = std::make_shared<Options>();
    auto* events = app.add_subcommand("events", "Watch an adapter's events (one line each)");
    events->add_option("adapter", options->instance, "Adapter instance number")->required();
    events->add_flag("--follow", options->follow, "Go on until interrupted (Ctrl-C)");
    events->add_option("--wait", options->waitMs, "Without --follow: how long to watch, ms (default 2000)");
    events->add_option("--interval", options->intervalMs, "Poll interval, ms (at least 100; default 100)");
    events->callback([&context, options] {
        context.action = [&context, options] {
            return RunEvents(context, options->instance, options->follow, options->waitMs, options->intervalMs);
        };
    });
}

}  // namespace hxcli
