// The rewrite passes of a boot code file before it is written: the vendor ID
// of the maker's x86 images, the board model text, and the changes that let a
// 6122 image run on a 6132 adapter or an all-model image carry the adapter's
// own device ID. Each pass copies the chain image by image (one image in
// memory at a time) and restores the checksum of every image it changes.
#include <cstring>

#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/trace.h"
#include "legacy/bootcode_image.h"
#include "legacy/bootcode_walk.h"
#include "legacy/legacy_file.h"

namespace hxm {
namespace {

// Selects the change made in ChangeImage and also a few differences in RunPass: the handle used
// for headers, the fit test and the trace lines.
enum class PassKind { VendorId, BoardModel, NewBootcode };

// The adapter's model name is at most this long (chip property board type).
constexpr std::size_t kModelTextMax = 63;
// The board model pass always writes a field of this many bytes, whatever the length of its text.
constexpr std::size_t kBoardModelLength = 3;

// What one pass needs: vendorId is used by the vendor ID pass only, text by the other two. For
// those two the text must not be null; the public functions check that.
struct Pass {
    PassKind kind;
    const char* name;
    HX_UINT16 vendorId = 0;
    const char* text = nullptr;
};

HX_UINT32 PassModel(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr ? device->hbaModel : 0;
}

// Writes `count` bytes of text at `at` when they end before the checksum
// byte; false (traced) when they would not.
bool PutText(HX_UINT32 handle, const Pass& pass, std::span<HX_UINT8> image, std::size_t at, const char* text,
             std::size_t count) {
    // The last byte of the image is the checksum and must stay free. In an image of 512 bytes, 3
    // bytes at 0x1F0 end at 499 and fit, while 16 bytes would end at 512 and are refused. An image
    // has at least 512 bytes, so the subtraction cannot wrap.
    if (at + count > image.size() - 1) {
        HXTRACE(handle, HX_TRACE_WARNING, "%s: model text does not fit in the image (PCIR + 0x20 at 0x%zx).\n",
                pass.name, at);
        return false;
    }
    // The field is cleared first so that a short text leaves nothing of the old one: "AB" in a
    // field of 3 becomes A, B, 0. A text as long as the field fills it without a closing zero.
    std::memset(image.data() + at, 0, count);
    std::memcpy(image.data() + at, text, strnlen(text, count));
    return true;
}

// Applies the pass's change to one whole image. 1 changed, 0 unchanged,
// kBootcodeNotHeader when the change cannot be made inside the image.
HX_UINT32 ChangeImage(HX_UINT32 handle, const Pass& pass, const HX_BOOTCODE_HDR_VALS& values,
                      std::span<HX_UINT8> image) {
    const std::size_t pcir = values.PcirOffset;
    switch (pass.kind) {
        case PassKind::VendorId: {
            if (values.CodeType != kCodeTypeX86) return 0;
            const auto lo = static_cast<HX_UINT8>(pass.vendorId);
            const auto hi = static_cast<HX_UINT8>(pass.vendorId >> 8);
            // An image that already has the ID is reported as unchanged, so its checksum stays as
            // it was and the pass can return 0.
            if (image[kRomVendorId] == lo && image[kRomVendorId + 1] == hi) return 0;
            // Stored low byte first at 0x20 and 0x21 of the ROM header. This is not the vendor ID
            // in the PCI data structure, which stays as it is.
            image[kRomVendorId] = lo;
            image[kRomVendorId + 1] = hi;
            return 1;
        }
        case PassKind::BoardModel:
            if (values.CodeType != kCodeTypeX86) return 0;
            // Reports a change whenever the text fits, even if the same text was there before.
            return PutText(handle, pass, image, pcir + kPcirBoardModel, pass.text, kBoardModelLength)
                       ? 1
                       : kBootcodeNotHeader;
        case PassKind::NewBootcode: {
            const HX_UINT32 model = PassModel(handle);
            const std::size_t levelAt = pcir + kPcirImageLevel;
            // The level must lie before the checksum byte. A missing or low level is no failure:
            // the image just does not get the 6132 change and goes on to the test for the
            // all-model ID.
            const bool levelOk = levelAt < image.size() - 1 && image[levelAt] >= kImageLevel6122On6132;
            if (values.CodeType == kCodeTypeX86 && model == HX_MODEL_6132 && levelOk) {
                // One more than the text, so "ABC" takes 4 bytes and a zero follows it.
                const std::size_t count = strnlen(pass.text, kModelTextMax) + 1;
                if (!PutText(handle, pass, image, pcir + kPcirBoardModel, pass.text, count)) return kBootcodeNotHeader;
                image[kRomIdentByte0B] = '3';
                image[kRomIdentByte14] = '-';
                // Only the low byte of the device ID is replaced; the high byte stays as the image
                // has it.
                image[pcir + kPcirDeviceId] = static_cast<HX_UINT8>(HX_MODEL_6132 & 0xFF);
                HXTRACE(handle, HX_TRACE_INFO, "vnutil_modifyForNewBootcode: bios image modified.\n");
                return 1;
            }
            // Reached by every code type that did not take the branch above. The ID here is
            // 0x61FF, so writing the low byte alone keeps 0x61 in front: a model ending in 0x22
            // gives 0x6122.
            if (values.DeviceID == kDeviceIdAllGen1) {
                image[pcir + kPcirDeviceId] = static_cast<HX_UINT8>(model & 0xFF);
                HXTRACE(handle, HX_TRACE_INFO, "vnutil_modifyForNewBootcode: fcode image modified.\n");
                return 1;
            }
            return 0;
        }
    }
    return 0;
}

// For each image: read the header for the length, load the whole image, change it, restore its
// checksum and write it. Every failure returns at once, so the sink may then hold the first part
// of the chain.
HX_UINT32 RunPass(HX_UINT32 handle, const Pass& pass, ChainSource& source, ChainSink& sink) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: %s\n", pass.name);
    // The new boot code pass reads its headers under no adapter.
    const HX_UINT32 headerHandle = pass.kind == PassKind::NewBootcode ? HX_STATUS_INVALID_HANDLE : handle;
    std::uint64_t offset = 0;
    HX_UINT32 result = 0;
    bool anyFits = false;
    for (;;) {
        ChainHeader header;
        if (ReadChainImageHeader(headerHandle, source, offset, header, pass.name) != 0) {
            if (pass.kind != PassKind::VendorId) {
                HXTRACE(handle, HX_TRACE_WARNING, "%s: Header shows wrong or bad image\n", pass.name);
            }
            return kBootcodeNotHeader;
        }
        // The fit only sets a flag for the final result. Images that do not fit are still changed
        // and copied like the rest.
        if (pass.kind == PassKind::VendorId && vnutil_checkBootcodeHeaderVals(handle, &header.values, true) == 0) {
            anyFits = true;
        }
        const HX_UINT32 length = header.values.ImageLength;
        // Allocated anew in each turn, since the images of a chain differ in length.
        ScratchBuffer image(length);
        if (!image) {
            // The board model pass's line ends without a full stop.
            HXTRACE(handle, pass.kind == PassKind::VendorId ? HX_TRACE_ERROR : HX_TRACE_WARNING,
                    "%s: Memory allocation failure%s\n", pass.name, pass.kind == PassKind::BoardModel ? "" : ".");
            return kBootcodeNotHeader;
        }
        // A short read counts as a failure, because a partly filled image would be written out and
        // given a matching checksum.
        if (source.ReadAt(offset, image.data(), length) != length) {
            HXTRACE(handle, HX_TRACE_ERROR, "%s: could not read the image at 0x%llx.\n", pass.name,
                    static_cast<unsigned long long>(offset));
            return kBootcodeNotHeader;
        }
        // The values again, now bounded by the whole image.
        HX_BOOTCODE_HDR_VALS values;
        // The first parse saw only the header bytes. This one sets PcirOffset and the pointers for
        // the full image, which ChangeImage needs for its positions.
        if (vnutil_getBootcodeHeaderVals(headerHandle, image.data(), length, &values) != 0) return kBootcodeNotHeader;
        const std::span<HX_UINT8> bytes(image.data(), length);
        const HX_UINT32 changed = ChangeImage(handle, pass, values, bytes);
        if (changed == kBootcodeNotHeader) return kBootcodeNotHeader;
        if (changed == 1) {
            // Must come after all changes and before the write, or the written image would no
            // longer sum to 0. Unchanged images keep the checksum byte they came with.
            StoreBootcodeChecksum(bytes);
            result = 1;
        }
        // Unchanged images are written too, so the output holds the complete chain up to its last
        // image. Bytes behind that image are not copied.
        if (!sink.Write(bytes)) {
            HXTRACE(handle, HX_TRACE_ERROR, "%s: could not write the output file.\n", pass.name);
            return kBootcodeNotHeader;
        }
        offset += length;
        // A chain without the last-image flag does not end here: the next header read then fails
        // at the end of the source and the pass fails with it.
        if ((values.Indicator & kIndicatorLastImage) != 0) break;
    }
    switch (pass.kind) {
        case PassKind::VendorId:
            // Replaces a result of 0 or 1, although by now the whole chain has been written. The
            // caller must go by the status and not by the presence of output.
            if (!anyFits) {
                HXTRACE(handle, HX_TRACE_WARNING, "vnutil_modifyVendorID: correct image not found.\n");
                result = HX_STATUS_WRONG_IMAGE_TYPE;
            }
            HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_modifyVendorID: ret = %x\n", result);
            break;
        case PassKind::BoardModel:
        case PassKind::NewBootcode:
            HXTRACE(handle, HX_TRACE_INFO, "Exit: %s\n", pass.name);
            break;
    }
    return result;
}

// Opens both files, runs the pass between them and lets the closing of the output decide as well.
HX_UINT32 RunFilePass(HX_UINT32 handle, const Pass& pass, const char* currentFile, const char* outputFile) {
    // An output file that is the current file would be emptied before it is read.
    const bool sameName = currentFile != nullptr && outputFile != nullptr && std::strcmp(currentFile, outputFile) == 0;
    OutputFile output;
    InputFile input;
    // The order matters: the name test must stop the chain of conditions before Create touches the
    // output file. Create also runs before Open, so an output file may exist even when the input
    // could not be opened.
    if (sameName || !output.Create(outputFile) || !input.Open(currentFile)) {
        output.Close();
        HXTRACE(handle, HX_TRACE_WARNING, "%s: temp or real bootcode could not be opened.\n", pass.name);
        return kBootcodeNotHeader;
    }
    FileChainSource source(input);
    FileChainSink sink(output);
    HX_UINT32 rc = RunPass(handle, pass, source, sink);
    // Close stands first in the condition so that it runs after a failed pass too. If it fails, a
    // pass that looked successful becomes a failure, as the output may be incomplete.
    if (!output.Close() && rc != kBootcodeNotHeader) {
        HXTRACE(handle, HX_TRACE_ERROR, "%s: could not write the output file.\n", pass.name);
        rc = kBootcodeNotHeader;
    }
    return rc;
}

// The same pass on memory. There is no file to open or close, so the result of RunPass is final.
HX_UINT32 RunMemoryPass(HX_UINT32 handle, const Pass& pass, std::span<const HX_UINT8> chain,
                        std::vector<HX_UINT8>& output) {
    MemoryChainSource source(chain);
    VectorChainSink sink(output);
    return RunPass(handle, pass, source, sink);
}

// The name in each pass is the text its trace lines start with, for files and for chains in memory
// alike.
Pass VendorPass(HX_UINT16 vendorId) { return {PassKind::VendorId, "vnutil_modifyVendorID", vendorId, nullptr}; }
Pass BoardPass(const char* text) { return {PassKind::BoardModel, "vnutil_modifyBoardModel", 0, text}; }
Pass NewBootcodePass(const char* text) {
    return {PassKind::NewBootcode, "vnutil_modifyForNewBootcode", 0, text};
}

}  // namespace

HX_UINT32 vnutil_modifyVendorID(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                HX_UINT16 vendorId) {
    return RunFilePass(handle, VendorPass(vendorId), currentFile, outputFile);
}

HX_UINT32 vnutil_modifyBoardModel(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                  const char* boardModel) {
    // Checked before any file is touched, because PutText and strnlen use the text without a test
    // of their own.
    if (boardModel == nullptr) return kBootcodeNotHeader;
    return RunFilePass(handle, BoardPass(boardModel), currentFile, outputFile);
}

HX_UINT32 vnutil_modifyForNewBootcode(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                      const char* modelText) {
    // Returning here also means that the output file is not created for a call without a text.
    if (modelText == nullptr) return kBootcodeNotHeader;
    return RunFilePass(handle, NewBootcodePass(modelText), currentFile, outputFile);
}

// Has no text to check: every 16-bit vendor ID is accepted and written as given.
HX_UINT32 ModifyVendorIdChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, std::vector<HX_UINT8>& output,
                              HX_UINT16 vendorId) {
    return RunMemoryPass(handle, VendorPass(vendorId), chain, output);
}

HX_UINT32 ModifyBoardModelChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, std::vector<HX_UINT8>& output,
                                const char* boardModel) {
    // The same null check as in the file version; output is left untouched when it fails.
    if (boardModel == nullptr) return kBootcodeNotHeader;
    return RunMemoryPass(handle, BoardPass(boardModel), chain, output);
}

HX_UINT32 ModifyForNewBootcodeChain(HX_UINT32 handle, std::span<const HX_UINT8> chain,
                                    std::vector<HX_UINT8>& output, const char* modelText) {
    // Needed here as well, since the text's length is taken without a null test once a 6132 image
    // is changed.
    if (modelText == nullptr) return kBootcodeNotHeader;
    return RunMemoryPass(handle, NewBootcodePass(modelText), chain, output);
}

}  // namespace hxm
