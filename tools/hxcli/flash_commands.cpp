// hxcli flash: check a flash image file against an adapter, update the
// adapter from it (asking first, with progress, verified after), show the
// versions a file or an adapter holds, and compare an adapter with a file.
// First-series adapters are updated from firmware download images instead.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Implements the flash subcommands: parsing fills a FlashArgs, the stored action later opens the
// adapter, and the chosen function calls the library and turns its status into an exit code.
// Version structures from file and card pass through FieldOf into Changes or VersionsJson, which
// feed the table and the JSON. An update first sorts first-series adapters from later ones, then
// refuses unsuitable files, asks, writes, and for the later series compares the adapter with the
// file again. RunUpdate and ShowProgress share gProgress, which must be reset before the write
// starts.
struct FlashArgs {
    std::string target;  // instance number or file
    std::uint32_t instance = 0;
    std::string file;
    bool yes = false;
};

// The order mirrors the layout of HX_FLASH_VERSIONS: entry i names the text field that FieldOf
// finds at index i. Moving or inserting a name here without the same change in the structure would
// label versions wrongly, and the loops over 20 fields rely on the same count.
const char* const kFieldNames[20] = {
    "MultiBootVersion", "MultiBootVersionF2", "FCFirmwareVersion", "FCoEFirmwareVersion", "NICFirmwareVersion",
    "NicBiosBoot",      "NicFCodeBoot",       "NicEFIBoot",        "FCBiosBoot",          "FCFCodeBoot",
    "FCEFIBoot",        "FCoEBiosBoot",       "FCoEFCodeBoot",     "FCoEEFIBoot",         "iSCSIBiosBoot",
    "iSCSIFCodeBoot",   "iSCSIEFIBoot",       "CRBInit",           "PegTune",             "BootLoader",
};

// Treats the structure as a run of equally wide text fields with no gaps, so field 3 starts 3 *
// HX_FLASH_VERSION_FIELD bytes in. The index must stay below 20, as nothing here checks it.
std::string FieldOf(const HX_FLASH_VERSIONS& v, unsigned i) {
    const char* field = reinterpret_cast<const char*>(&v) + i * HX_FLASH_VERSION_FIELD;
    return Field(field, HX_FLASH_VERSION_FIELD);
}

// Leaves out empty fields, so a missing key means that no version is held. Starting from an
// explicit object makes a wholly empty set print as {} and not as null.
nlohmann::json VersionsJson(const HX_FLASH_VERSIONS& v) {
    nlohmann::json j = nlohmann::json::object();
    for (unsigned i = 0; i < 20; ++i)
        if (!FieldOf(v, i).empty()) j[kFieldNames[i]] = FieldOf(v, i);
    return j;
}

// Masks to the lowest four bits, so a caller only has to shift the wanted digit down.
char Hex(unsigned v) { return "0123456789abcdef"[v & 0xF]; }
// Shows the low eight bits as two digits: for 0x1a the shifted value gives '1' and the unshifted
// one, masked, gives 'a'.
std::string RegionText(HX_UINT32 code) { return std::string("0x") + Hex(code >> 4) + Hex(code); }

// What the update would change: each version the file or the card has.
struct Change {
    // An empty text on either side means that side has no version for the component. The update's
    // closing table reuses file for the state after the write and card for the state before it.
    std::string name, file, card;
};
// Rows with equal versions are kept as well; only a component that is empty on both sides is
// dropped. PrintChanges later decides which rows count as a change.
std::vector<Change> Changes(const HX_FLASH_VERSIONS& file, const HX_FLASH_VERSIONS& card) {
    std::vector<Change> out;
    for (unsigned i = 0; i < 20; ++i) {
        if (i == 1) continue;  // the same version as field 0 in another form
        const auto f = FieldOf(file, i), c = FieldOf(card, i);
        if (!f.empty() || !c.empty()) out.push_back({kFieldNames[i], f, c});
    }
    return out;
}

// The column titles are parameters because the same table serves file against card and, after an
// update, now against before.
void PrintChanges(const std::vector<Change>& changes, const char* fileTitle, const char* cardTitle) {
    std::printf("%-20s %-14s %-14s\n", "component", fileTitle, cardTitle);
    for (const auto& c : changes) {
        // A row is marked only if the left side has a version and it differs: 2.0 against 1.0 is
        // marked, while an empty left side against 1.0 prints "-" without a mark, since the file
        // brings nothing for that component.
        std::printf("%-20s %-14s %-14s%s\n", c.name.c_str(), c.file.empty() ? "-" : c.file.c_str(),
                    c.card.empty() ? "-" : c.card.c_str(), c.file == c.card || c.file.empty() ? "" : "  changes");
    }
}

// The version calls on files return the flash library's own small numbers.
int VersionFailed(const std::string& what, HX_UINT32 rc) {
    // Splits the two number ranges: 0x100 and above take the common Failed path, while a small
    // number such as 25 or 9 is printed below with its own hint.
    if (rc >= 0x100) return Failed(what, rc);
    std::cerr << "hxcli: " << what << ": flash image library status " << rc
              << (rc == 25 ? " (no valid image layout table)" : rc == 9 ? " (a component fails its check)" : "") << '\n';
    return kExitFailed;
}

// The file fits the adapter: its comparison ran (equal or not).
HX_UINT32 Fit(HX_UINT32 handle, const std::string& file) {
    // A comparison that finds differences still proves that the file could be compared with this
    // adapter, so that status becomes 0. Other non-zero statuses pass through and tell the caller
    // why the file was refused.
    const HX_UINT32 rc = HXValidateCardFlashiSCSI(handle, file.c_str());
    return rc == HX_STATUS_FU_COMPARE_FAILED ? 0 : rc;
}

// Meant to be returned straight after Failed has printed the status: it adds a hint for the one
// status the user can act on and gives kExitFailed in each case.
int UpdateAdvice(HX_UINT32 rc) {
    if (rc == HX_STATUS_MODEL_NOT_SUPPORTED)
        std::cerr << "hxcli: updates of this model are switched off; enable them with --api-features MASK1,MASK2 "
                     "(second mask bit 0x2 for 0x6B42, 0x4 for 0x6C42, 0x8 for 0x6D42)\n";
    return kExitFailed;
}

// The exit code depends on the fit alone. Differing versions are listed but do not make the check
// fail, so a newer file that suits the adapter ends with kExitOk.
int RunCheck(const Context& context, const FlashArgs& args) {
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_FLASH_VERSIONS file{}, card{};
    if (HX_UINT32 rc = HXGetFileFlashVersions(&file, args.file.c_str()); rc != 0)
        return VersionFailed("read versions of " + args.file, rc);
    // The status is not looked at and card starts out zeroed, so whatever the call leaves unfilled
    // shows as "-" in the table and does not stop the check.
    HXGetCNACardVersions(adapter.handle(), &card);
    const HX_UINT32 fit = Fit(adapter.handle(), args.file);
    const auto changes = Changes(file, card);
    if (context.out.json) {
        nlohmann::json regions = nlohmann::json::array();
        for (const auto& c : changes) regions.push_back({{"component", c.name}, {"file", c.file}, {"card", c.card}});
        // The status printed here has been through Fit, so it is 0 for a file that suits the
        // adapter even when the contents differ; flash compare is the command that tells those two
        // apart.
        PrintJson({{"instance", args.instance}, {"file", args.file}, {"fits", fit == 0}, {"status", fit},
                   {"components", regions}});
    } else {
        std::cout << args.file << (fit == 0 ? " fits adapter " : " does not fit adapter ") << args.instance;
        if (fit != 0) std::cout << ": " << HXGetErrorStringiSCSI(fit);
        std::cout << '\n';
        PrintChanges(changes, "file", "card");
    }
    return fit == 0 ? kExitOk : kExitFailed;
}

// Progress of the running update: the callback has no context.
struct ProgressView {
    bool json = false;
    // Set only when JSON is off and standard error is a terminal; with both flags false, progress
    // is printed as plain lines.
    bool terminal = false;
    // Callback calls since the update began; it sets the length of the bar.
    int steps = 0;
};
// Holds the state of one update at a time. RunUpdate assigns it afresh before handing ShowProgress
// to the library, otherwise the count of an earlier update would lengthen the new bar.
ProgressView gProgress;

void ShowProgress(HX_UINT32 code) {
    char text[64] = {};
    // Passing one byte less than the buffer keeps its last zero byte in place, so the text stays
    // terminated even when it fills the given length.
    HXGetFlashUpdateMessage(code, sizeof text - 1, text);
    ++gProgress.steps;
    if (gProgress.json) {
        PrintJson({{"event", "progress"}, {"code", code}, {"text", text}});
    } else if (gProgress.terminal) {
        // The bar has 20 cells and reckons with about 16 calls: call 4 gives 4 * 20 / 16 = 5
        // cells, and call 16 would give 20 but is held at 19. Only code 10 fills the bar, so it
        // cannot look finished early, and the cap keeps the count of blanks below from going
        // negative.
        const int filled = code == 10 ? 20 : std::min(19, gProgress.steps * 20 / 16);
        // The carriage return redraws over the same line and the closing escape sequence erases
        // what a longer earlier text left behind. Without a newline the output has to be flushed
        // to be seen.
        std::cerr << "\r[" << std::string(filled, '#') << std::string(20 - filled, ' ') << "] " << text << "\x1b[K"
                  << std::flush;
        // The line is ended only with the full bar, so that what is printed next starts on a line
        // of its own.
        if (code == 10) std::cerr << '\n';
    } else {
        std::cout << "progress " << code << ": " << text << '\n' << std::flush;
    }
}

// Asks before writing unless --yes was given: kExitOk to go on, else the exit code.
int Confirm(const FlashArgs& args) {
    // Tested before the terminal check, so that scripts without a terminal can write when they
    // pass --yes.
    if (args.yes) return kExitOk;
    if (!isatty(STDIN_FILENO)) {
        std::cerr << "hxcli: not writing without --yes (standard input is not a terminal)\n";
        return kExitUsage;
    }
    // The question goes to standard error, which keeps standard output free for the JSON events
    // under --json.
    std::cerr << "Write " << args.file << " into the flash of adapter " << args.instance << "? [y/N] ";
    std::string answer;
    std::getline(std::cin, answer);
    // End of input leaves the answer empty and so counts as no. Only these three spellings agree;
    // "Yes" or "YES" is a refusal too.
    if (answer != "y" && answer != "Y" && answer != "yes") {
        std::cerr << "hxcli: nothing written\n";
        return kExitFailed;
    }
    return kExitOk;
}

// First-series adapters take firmware download images; the later series take
// flash image files.
bool IsFirstSeries(HX_UINT32 model) { return model == 0x6110 || model == 0x6122 || model == 0x6132; }

std::string AdapterText(const FlashArgs& args, HX_UINT32 model) {
    return "adapter " + std::to_string(args.instance) + " (" + ModelCodeText(model) + ", " +
           (IsFirstSeries(model) ? "first series" : "later series") + ")";
}

// A firmware download image written into a first-series adapter: the
// library writes the primary firmware image, which the firmware copies over
// the secondary one (or recovers through the secondary image). The library
// alone judges whether the download header fits the adapter; the tool only
// keeps flash image files of the later series away from it.
int RunFirstSeriesUpdate(const Context& context, const FlashArgs& args, const Adapter& adapter, HX_UINT32 model) {
    HX_IMAGE_MODEL image{};
    const HX_UINT32 modelRc = HXGetImageModel(adapter.handle(), args.file.c_str(), &image);
    // A file without a known download header is not refused here: the wrong-type status lets it go
    // on, and the library's write call decides. Other failures, such as an unreadable file, end
    // the command.
    if (modelRc != 0 && modelRc != HX_STATUS_WRONG_IMAGE_TYPE) return Failed("read " + args.file, modelRc);
    // Success is the bad case here: a file whose flash versions can be read belongs to the later
    // series. The test stands before the question, so the user is not asked about a file that
    // cannot be used.
    if (HX_FLASH_VERSIONS versions{}; HXGetFileFlashVersions(&versions, args.file.c_str()) == 0) {
        std::cerr << "hxcli: " << args.file << " is a flash image file of the later series; " << AdapterText(args, model)
                  << " takes firmware download images: nothing written\n";
        return kExitFailed;
    }
    // Without a known header image holds nothing usable, so model and version stay empty. The
    // table then shows "-" and the closing message names the file instead.
    const std::string imageModel = modelRc == 0 ? ModelCodeText(image.ModelCode) : "";
    const std::string imageVersion = modelRc == 0 ? HXCLI_TEXT_OF(image, VersionText) : "";
    HX_PORTAL_PROPERTY portal{};
    HXGetHbaDevicePortalPropertyiSCSI(adapter.handle(), 0, &portal);
    // Read before the write, because it is reported afterwards as the version that ran before.
    const std::string running = HXCLI_TEXT_OF(portal, FWVersionText);
    if (!context.out.json) {
        std::cout << args.file << ": "
                  << (modelRc == 0 ? "firmware download image for model " + imageModel
                                   : std::string("no download header of a known model"))
                  << '\n';
        PrintChanges({{"firmware", imageVersion, running}}, "file", "card");
    }
    // Comes after the table, so the user decides with both versions in view, and before the first
    // call that writes.
    if (const int refused = Confirm(args); refused != kExitOk) return refused;
    // The raw write of a first-series adapter reports no progress: one line
    // says it has begun.
    if (context.out.json) {
        PrintJson({{"event", "writing"}, {"instance", args.instance}, {"series", "first"}});
    } else {
        // Flushed because the call below blocks without printing anything; a redirected output
        // would otherwise hold this line back until the write is over.
        std::cout << "writing the firmware download image (a first-series adapter reports no progress)\n"
                  << std::flush;
    }
    const HX_UINT32 rc = HXUpdateiSCSIFWv2(adapter.handle(), args.file.c_str(), HX_UPDATE_FIRMWARE, nullptr);
    if (rc != 0) {
        // From the write call this status is taken to mean that the download header does not fit,
        // which deserves a clearer line ahead of the general failure message.
        if (rc == HX_STATUS_INVALID_PARAMETER)
            std::cerr << "hxcli: the download header of " << args.file << " does not fit " << AdapterText(args, model)
                      << ": nothing written\n";
        return Failed("update adapter " + std::to_string(args.instance), rc);
    }
    if (context.out.json) {
        PrintJson({{"event", "done"}, {"instance", args.instance}, {"status", rc}, {"series", "first"},
                   {"imageModel", imageModel}, {"imageVersion", imageVersion}, {"runningBefore", running}});
    } else {
        std::cout << "adapter " << args.instance << ": firmware " << (imageVersion.empty() ? args.file : imageVersion)
                  << " written into both firmware images\n";
        std::cout << "the adapter runs the new firmware after its next reset\n";
    }
    return kExitOk;
}

// Whatever can refuse the update runs before the write: wrong kind of file, unreadable versions,
// no fit, and the user's answer. Keep new checks above Confirm. Success needs both a write without
// error and an equal comparison afterwards.
int RunUpdate(const Context& context, const FlashArgs& args) {
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_UINT32 model = 0;
    HXGetHBAModel(adapter.handle(), &model);
    // The branch must come before the image test, since the same HXGetImageModel success that is
    // welcome for a first-series adapter is a reason to refuse here.
    if (IsFirstSeries(model)) return RunFirstSeriesUpdate(context, args, adapter, model);
    // A first-series download image never goes to a later-series adapter.
    if (HX_IMAGE_MODEL image{}; HXGetImageModel(adapter.handle(), args.file.c_str(), &image) == 0) {
        std::cerr << "hxcli: " << args.file << " is a firmware download image for the first-series model "
                  << ModelCodeText(image.ModelCode) << "; " << AdapterText(args, model)
                  << " takes flash image files: nothing written\n";
        return kExitFailed;
    }
    HX_FLASH_VERSIONS file{}, before{};
    if (HX_UINT32 rc = HXGetFileFlashVersions(&file, args.file.c_str()); rc != 0)
        return VersionFailed("read versions of " + args.file, rc);
    // Has to be read before the write; the final table and the JSON compare the new state with it.
    HXGetCNACardVersions(adapter.handle(), &before);
    // A file equal to what the adapter already holds gives 0 as well, so writing the same file
    // again is allowed.
    if (const HX_UINT32 fit = Fit(adapter.handle(), args.file); fit != 0) {
        Failed(args.file + " does not fit adapter " + std::to_string(args.instance), fit);
        return UpdateAdvice(fit);
    }
    if (!context.out.json) PrintChanges(Changes(file, before), "file", "card");
    if (const int refused = Confirm(args); refused != kExitOk) return refused;
    // Resets the step count and picks the output form before the first callback can arrive. JSON
    // wins over the terminal bar.
    gProgress = {context.out.json, !context.out.json && isatty(STDERR_FILENO) != 0, 0};
    const HX_UINT32 rc = HXUpdateiSCSIFWv2(adapter.handle(), args.file.c_str(), HX_UPDATE_FIRMWARE, ShowProgress);
    HX_FLASH_UPDATE_RESULT result{};
    // Fetched directly after the write and kept in its own structure, because the comparison
    // further down is followed by the same query. The list of written regions comes from this
    // copy.
    HXGetFlashUpdateResult(adapter.handle(), &result);
    if (rc != 0) {
        // A region that reads back different is named in preference to the one where the update
        // stopped. Region 0 is taken as none in both tests.
        if (result.MismatchRegion != 0)
            std::cerr << "hxcli: region " << RegionText(result.MismatchRegion) << " reads back different from the file\n";
        else if (result.FailedRegion != 0)
            std::cerr << "hxcli: the update stopped at region " << RegionText(result.FailedRegion) << '\n';
        Failed("update adapter " + std::to_string(args.instance), rc);
        return UpdateAdvice(rc);
    }
    // Verified: what the adapter holds is what the file says.
    const HX_UINT32 verify = HXValidateCardFlashiSCSI(adapter.handle(), args.file.c_str());
    // Kept apart from result, so that the mismatch found by the comparison does not replace the
    // regions recorded for the write.
    HX_FLASH_UPDATE_RESULT compare{};
    HXGetFlashUpdateResult(adapter.handle(), &compare);
    HX_FLASH_VERSIONS after{};
    HXGetCNACardVersions(adapter.handle(), &after);
    std::vector<std::string> written;
    // The second limit is the size of the Written array; it keeps the loop inside the array if the
    // reported count is larger.
    for (HX_UINT32 i = 0; i < result.RegionsWritten && i < HX_FLASH_UPDATE_REGIONS; ++i)
        written.push_back(RegionText(result.Written[i]));
    if (context.out.json) {
        // The event is "done" even if the comparison failed, so a reader has to look at "verified"
        // or at the exit code.
        PrintJson({{"event", "done"}, {"instance", args.instance}, {"status", rc}, {"verified", verify == 0},
                   {"regionsWritten", written}, {"before", VersionsJson(before)}, {"after", VersionsJson(after)}});
    } else {
        std::cout << "adapter " << args.instance << ": " << written.size() << " regions written and read back";
        for (const auto& r : written) std::cout << ' ' << r;
        std::cout << '\n';
        // The state after the write takes the file's place, so the mark shows the components whose
        // version is now different.
        PrintChanges(Changes(after, before), "now", "before");
        if (verify == 0) {
            std::cout << "verified: the adapter holds what " << args.file << " says\n";
        } else {
            std::cout << "verification failed";
            if (compare.MismatchRegion != 0) std::cout << ": region " << RegionText(compare.MismatchRegion) << " differs";
            std::cout << '\n';
        }
        std::cout << "the adapter runs the new firmware after its next reset\n";
    }
    return verify == 0 ? kExitOk : kExitFailed;
}

int RunVersions(const Context& context, const FlashArgs& args) {
    std::uint32_t instance = 0;
    // An existing file wins over a number: with a file called 2 in the working directory, "2"
    // means that file, otherwise adapter 2. A name that is neither a file nor a number also takes
    // the file path, so the library reports why it cannot be read.
    const bool isFile = std::filesystem::exists(args.target) || !ParseNumber(args.target, instance);
    HX_FLASH_VERSIONS v{};
    // Filled by whichever branch runs and printed once at the end, so both kinds of target share
    // the JSON output.
    nlohmann::json j;
    if (isFile) {
        if (HX_UINT32 rc = HXGetFileFlashVersions(&v, args.target.c_str()); rc != 0)
            return VersionFailed("read versions of " + args.target, rc);
        HX_SUPPORTED_ADAPTER list[32] = {};
        HX_UINT32 count = 0;
        char revisions[32] = {};
        HXGetFlashFileSupportedAdapterInfo(args.target.c_str(), list, 32, &count, revisions, sizeof revisions - 1);
        nlohmann::json adapters = nlohmann::json::array();
        for (HX_UINT32 i = 0; i < count; ++i)
            adapters.push_back({{"deviceId", list[i].DeviceID}, {"vendorId", list[i].VendorID},
                                {"ssdid", list[i].SubSystemDeviceID}, {"ssvid", list[i].SubSystemVendorID}});
        j = {{"file", args.target}, {"versions", VersionsJson(v)}, {"adapters", adapters}, {"chipRevisions", revisions}};
        if (!context.out.json) {
            std::cout << args.target << ":\n";
            for (unsigned i = 0; i < 20; ++i)
                if (!FieldOf(v, i).empty()) std::printf("  %-20s %s\n", kFieldNames[i], FieldOf(v, i).c_str());
            std::cout << "  for adapters:";
            for (HX_UINT32 i = 0; i < count; ++i) {
                // Four numbers of four digits with their punctuation make 22 characters. Should a
                // number be wider, snprintf cuts the text to what fits.
                char id[48];
                std::snprintf(id, sizeof id, " %04X:%04X (%04X/%04X)", list[i].VendorID, list[i].DeviceID,
                              list[i].SubSystemVendorID, list[i].SubSystemDeviceID);
                std::cout << id;
            }
            std::cout << "\n  chip revisions: " << revisions << '\n';
        }
    } else {
        // Opened only in this branch, so the versions of a file can be shown on a machine without
        // an adapter.
        Adapter adapter(instance);
        if (adapter.status() != 0) return adapter.Fail();
        // Here a failed read ends the command, unlike in RunCheck and RunUpdate, because the
        // versions are all there is to show.
        if (HX_UINT32 rc = HXGetCNACardVersions(adapter.handle(), &v); rc != 0)
            return VersionFailed("read versions of adapter " + args.target, rc);
        j = {{"instance", instance}, {"versions", VersionsJson(v)}};
        if (!context.out.json) {
            std::cout << "adapter " << instance << ":\n";
            for (unsigned i = 0; i < 20; ++i)
                if (!FieldOf(v, i).empty()) std::printf("  %-20s %s\n", kFieldNames[i], FieldOf(v, i).c_str());
        }
    }
    if (context.out.json) PrintJson(j);
    return kExitOk;
}

// Unlike RunCheck, a difference counts as failure, so a script can test the exit code for
// equality.
int RunCompare(const Context& context, const FlashArgs& args) {
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 rc = HXValidateCardFlashiSCSI(adapter.handle(), args.file.c_str());
    HX_FLASH_UPDATE_RESULT result{};
    HXGetFlashUpdateResult(adapter.handle(), &result);
    // JSON is printed for each outcome, including a comparison that could not run; "status" tells
    // that case from a difference. The text form sends such errors through Failed instead.
    if (context.out.json) {
        PrintJson({{"instance", args.instance}, {"file", args.file}, {"equal", rc == 0}, {"status", rc},
                   {"differingRegion", result.MismatchRegion}});
    } else if (rc == 0) {
        std::cout << "adapter " << args.instance << " holds what " << args.file << " says\n";
    } else if (rc == HX_STATUS_FU_COMPARE_FAILED) {
        std::cout << "adapter " << args.instance << " differs from " << args.file << ": region "
                  << RegionText(result.MismatchRegion) << " (first that differs)\n";
    } else {
        return Failed("compare adapter " + std::to_string(args.instance) + " with " + args.file, rc);
    }
    return rc == 0 ? kExitOk : kExitFailed;
}

}  // namespace

void AddFlashCommands(CLI::App& app, Context& context) {
    auto* flash = app.add_subcommand("flash",
                                     "Check, update, compare and show the versions of flash image files (update "
                                     "also takes first-series firmware download images)");
    flash->require_subcommand(1);
    // Returns the subcommand together with its arguments, so that update can attach --yes to the
    // same FlashArgs its action reads.
    auto addPair = [&](const char* name, const char* help, int (*run)(const Context&, const FlashArgs&),
                       const char* fileHelp = "Flash image file") {
        // Shared ownership is needed because the arguments outlive this function: the parser
        // writes into them later and the stored action reads them after that.
        auto args = std::make_shared<FlashArgs>();
        auto* c = flash->add_subcommand(name, help);
        c->add_option("instance", args->instance, "Instance number")->required();
        c->add_option("file", args->file, fileHelp)->required()->type_name("FILE");
        // Parsing only records what to run. RunCommandLine calls the action once the whole command
        // line has been accepted, so a later parse error stops the command before an adapter is
        // opened.
        c->callback([&context, args, run] { context.action = [&context, args, run] { return run(context, *args); }; });
        return std::pair{c, args};
    };
    addPair("check", "Does the file fit the adapter, and what would it change", RunCheck);
    auto [update, updateArgs] =
        addPair("update",
                "Write the file into the adapter's flash: a flash image file (later series, verified after) or a "
                "firmware download image (first series)",
                RunUpdate, "Flash image file, or firmware download image for a first-series adapter");
    update->add_flag("--yes", updateArgs->yes, "Do not ask before writing");
    addPair("compare", "Compare the adapter's flash with the file", RunCompare);
    // Registered by hand because it takes one target, which RunVersions sorts into file or
    // instance, and not the pair of instance and file.
    auto versionsArgs = std::make_shared<FlashArgs>();
    auto* versions = flash->add_subcommand("versions", "The versions a file or an adapter holds");
    versions->add_option("target", versionsArgs->target, "Flash image file or instance number")->required();
    versions->callback([&context, versionsArgs] {
        context.action = [&context, versionsArgs] { return RunVersions(context, *versionsArgs); };
    });
}

}  // namespace hxcli
