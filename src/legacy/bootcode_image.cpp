// Boot code images: header values, the fit check against the adapter, image
// and file checksums, and the header chain check of a boot code file.
#include "legacy/bootcode_image.h"

#include <algorithm>
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/core_alloc.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/bootcode_walk.h"
#include "legacy/legacy_file.h"

namespace hxm {

namespace {

// No table entry gives model 0, which the strict check below takes as "no adapter to compare
// with".
HX_UINT32 AdapterModel(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr ? device->hbaModel : 0;
}

// The null and length tests come first, so the two signature bytes are read only when they exist.
bool HasRomSignature(const HX_UINT8* header, HX_UINT32 bytes) {
    return header != nullptr && bytes >= 2 && header[0] == kRomSignature0 && header[1] == kRomSignature1;
}

}  // namespace

// All checks run before the first store, so on a failure the record keeps its former contents.
HX_UINT32 vnutil_getBootcodeHeaderVals(HX_UINT32 handle, const HX_UINT8* header, HX_UINT32 headerBytes,
                                       HX_BOOTCODE_HDR_VALS* values) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_getBootcodeHeaderVals\n");
    if (header == nullptr || values == nullptr) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_getBootcodeHeaderVals: pBootcodeHdr == NULL.\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (!HasRomSignature(header, headerBytes)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_getBootcodeHeaderVals: Header is not for bootcode.\n");
        return kBootcodeNotHeader;
    }
    // The PCI data structure must lie inside the bytes at hand; its offset is
    // whatever 16-bit value the image holds.
    const HX_UINT32 pcir = headerBytes >= kRomPcirPointer + 2 ? LoadLe16(header, kRomPcirPointer) : headerBytes;
    // With 120 bytes at hand the structure may start at offset 98 at most, since 98 + 22 = 120. A
    // pointer of 0x70 gives 134 and is refused. A header too short to hold the pointer was given
    // headerBytes as offset, which always fails this test.
    if (pcir + kPcirValuesEnd > headerBytes) {
        HXTRACE(handle, HX_TRACE_WARNING,
                "vnutil_getBootcodeHeaderVals: PCI data structure at 0x%x lies outside the header.\n", pcir);
        return kBootcodeNotHeader;
    }
    const HX_UINT8* pci = header + pcir;
    // The field counts units of 512 bytes: 0x40 means 32768 bytes. The largest value, 65535 units,
    // is 33553920 bytes and fits in 32 bits.
    const HX_UINT32 length = static_cast<HX_UINT32>(LoadLe16(pci, kPcirImageLength)) * kRomLengthUnit;
    if (length == 0) {
        // A zero length would never advance a walk of the chain.
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_getBootcodeHeaderVals: Image length is zero.\n");
        return kBootcodeNotHeader;
    }
    // Both pointers lead into the caller's buffer, so they hold only as long as that buffer does.
    values->pBootcodeHdr = header;
    values->pPciData = pci;
    values->ImageLength = length;
    values->VendorID = LoadLe16(pci, kPcirVendorId);
    values->DeviceID = LoadLe16(pci, kPcirDeviceId);
    values->RevisionMinor = pci[kPcirRevisionMinor];
    values->RevisionMajor = pci[kPcirRevisionMajor];
    values->CodeType = pci[kPcirCodeType];
    values->Indicator = pci[kPcirIndicator];
    // Kept with the values so that later checks can look at further bytes, such as the image
    // level, without passing the end of the buffer.
    values->HeaderBytes = headerBytes;
    values->PcirOffset = pcir;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_getBootcodeHeaderVals ret = %x\n", 0u);
    return 0;
}

// The strict part compares the device ID with the adapter's model; the code type test at the end
// applies in both modes. An image must pass both to fit.
HX_UINT32 vnutil_checkBootcodeHeaderVals(HX_UINT32 handle, const HX_BOOTCODE_HDR_VALS* values, bool strict) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_checkBootcodeHeaderVals\n");
    if (values == nullptr || !HasRomSignature(values->pBootcodeHdr, values->HeaderBytes)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_getBootcodeHeaderVals: Header is not for bootcode.\n");
        return kBootcodeNotHeader;
    }
    const HX_UINT32 model = AdapterModel(handle);
    HX_UINT32 result = 0;
    if (strict) {
        const HX_UINT16 m = static_cast<HX_UINT16>(model & 0xFFFF);
        // Model 0 skips the device comparison, so without an adapter only the code type is judged.
        if (m != 0 && values->DeviceID != m) {
            // FCode and EFI images may carry 0x61FF in place of the adapter's own ID. An x86 image
            // has no such shared ID.
            if ((values->CodeType == kCodeTypeFCode || values->CodeType == kCodeTypeEfi) &&
                values->DeviceID != kDeviceIdAllGen1) {
                HXTRACE(handle, HX_TRACE_WARNING, "vnutil_checkBootcodeHeaderVals: Wrong boot image type, deviceID.\n");
                result = HX_STATUS_WRONG_BOOTCODE_TYPE;
            } else if (values->CodeType == kCodeTypeX86) {
                // The one mismatch accepted for x86 is a 6122 image on a 6132 adapter, and then
                // only from image level 0x68 on. The NewBootcode rewrite pass changes such an
                // image for the 6132.
                if (values->DeviceID != HX_MODEL_6122 || model != HX_MODEL_6132) {
                    HXTRACE(handle, HX_TRACE_WARNING,
                            "vnutil_checkBootcodeHeaderVals: Wrong boot image type, deviceID.\n");
                    result = HX_STATUS_WRONG_BOOTCODE_TYPE;
                } else {
                    // A level byte outside the bytes read counts as too low.
                    const HX_UINT32 at = values->PcirOffset + kPcirImageLevel;
                    // The level byte sits 0x3C after the PCI data structure. With a 120-byte
                    // header it is visible only if that structure starts at 0x3B or lower; from
                    // 0x3C on the level reads as 0 and the image is refused.
                    const HX_UINT8 level = at < values->HeaderBytes ? values->pBootcodeHdr[at] : 0;
                    if (level < kImageLevel6122On6132) {
                        HXTRACE(handle, HX_TRACE_WARNING,
                                "vnutil_checkBootcodeHeaderVals: Wrong boot image type 6132 version required.\n");
                        result = HX_STATUS_WRONG_BOOTCODE_TYPE;
                    }
                }
            }
        }
    }
    // An FCode image is turned down here even when its device ID matches, so it never counts as
    // the fitting image of a chain.
    if (values->CodeType != kCodeTypeX86 && values->CodeType != kCodeTypeEfi) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_checkBootcodeHeaderVals: Wrong boot image type, not BIOS.\n");
        return HX_STATUS_WRONG_BOOTCODE_TYPE;
    }
    return result;
}

// The sum wraps at 256, so a long range can be summed in pieces and the pieces added up.
HX_UINT8 BootcodeByteSum(std::span<const HX_UINT8> bytes) {
    HX_UINT8 sum = 0;
    for (HX_UINT8 b : bytes) sum = static_cast<HX_UINT8>(sum + b);
    return sum;
}

void StoreBootcodeChecksum(std::span<HX_UINT8> image) {
    if (image.empty()) return;
    // The old checksum byte is left out of the sum because it is about to be replaced.
    const HX_UINT8 sum = BootcodeByteSum(image.first(image.size() - 1));
    // A sum of 0x34 stores 0xCC, and together they wrap to 0. A sum of 0 gives 0x100, which the
    // cast cuts to 0.
    image.back() = static_cast<HX_UINT8>(0x100 - sum);
}

HX_UINT32 vnutil_bootCodeCheckSum(HX_UINT32 handle, const HX_UINT8* image, HX_UINT32 imageBytes) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_bootCodeCheckSum\n");
    if (image == nullptr) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSum: Null parameter.\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    HX_BOOTCODE_HDR_VALS values;
    // The whole image is passed as the header, so here the PCI data structure may lie anywhere in
    // the image and not just in its first 120 bytes.
    HX_UINT32 rc = vnutil_getBootcodeHeaderVals(handle, image, imageBytes, &values);
    // A buffer shorter than the claimed length would be read past its end by the sum. Both this
    // and a bad header are reported as a checksum error.
    if (rc != 0 || values.ImageLength > imageBytes) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSum: Header shows wrong or bad image.\n");
        return HX_STATUS_BOOTCODE_CHECKSUM;
    }
    // Only ImageLength bytes are summed; bytes that follow in a larger buffer have no influence.
    rc = BootcodeByteSum({image, values.ImageLength}) == 0 ? 0 : HX_STATUS_BOOTCODE_CHECKSUM;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_bootCodeCheckSum: ret = %x\n", rc);
    return rc;
}

// ---- Walking a chain -------------------------------------------------------------

HX_UINT32 ReadChainImageHeader(HX_UINT32 handle, ChainSource& source, std::uint64_t offset, ChainHeader& header,
                               const char* who) {
    std::memset(header.bytes, 0, sizeof header.bytes);
    // Near the end of the source fewer bytes may come back. The real count goes to the parser, so
    // the zeros filled in above are not taken for image data.
    const std::size_t got = source.ReadAt(offset, header.bytes, sizeof header.bytes);
    const HX_UINT32 rc =
        vnutil_getBootcodeHeaderVals(handle, header.bytes, static_cast<HX_UINT32>(got), &header.values);
    if (rc != 0) return rc;
    // The sum is 64 bits wide and cannot wrap. An image that ends exactly at the end of the source
    // is accepted.
    if (offset + header.values.ImageLength > source.Size()) {
        HXTRACE(handle, HX_TRACE_WARNING, "%s: image at 0x%llx of 0x%x bytes runs past the end (0x%llx).\n", who,
                static_cast<unsigned long long>(offset), header.values.ImageLength,
                static_cast<unsigned long long>(source.Size()));
        return kBootcodeNotHeader;
    }
    return 0;
}

// Steps through the images until one passes the strict check and returns 0 at once; images behind
// it are not looked at. A misfit moves on to the next image, while a malformed header ends the
// walk.
HX_UINT32 ValidateChain(HX_UINT32 handle, ChainSource& source, HX_UINT32 offset) {
    std::uint64_t at = offset;
    for (;;) {
        // The pointers in the values lead into this header's own bytes, so they must be used
        // within the same turn of the loop.
        ChainHeader header;
        HX_UINT32 rc = ReadChainImageHeader(handle, source, at, header, "vnutil_ValidateBootcodeHeader");
        if (rc == 0) rc = vnutil_checkBootcodeHeaderVals(handle, &header.values, true);
        if (rc == 0) {
            HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_ValidateBootcodeHeader: ret = %x\n", 0u);
            return 0;
        }
        // Only "wrong type" lets the walk go on. After any other failure the length cannot be
        // relied on to find the next image.
        if (rc != HX_STATUS_WRONG_BOOTCODE_TYPE) {
            HXTRACE(handle, HX_TRACE_WARNING, "vnutil_ValidateBootcodeHeader: bootcode header vals failed.\n");
            return kBootcodeNotHeader;
        }
        at += header.values.ImageLength;  // at least 512: the walk always advances
        // Reached only when this image did not fit, so at the last image rc still holds the
        // wrong-type status for the whole chain.
        if ((header.values.Indicator & kIndicatorLastImage) != 0) {
            HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_ValidateBootcodeHeader: ret = %x\n", rc);
            return rc;
        }
    }
}

HX_UINT32 vnutil_ValidateBootcodeHeader(HX_UINT32 handle, const char* fileName, HX_UINT32 offset) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_ValidateBootcodeHeader\n");
    InputFile file;
    if (!file.Open(fileName)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_ValidateBootcodeHeader: Null parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    FileChainSource source(file);
    return ValidateChain(handle, source, offset);
}

// Uses the same walk and the same trace name as the file version, so both give the same result for
// the same bytes.
HX_UINT32 ValidateBootcodeChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, HX_UINT32 offset) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_ValidateBootcodeHeader\n");
    MemoryChainSource source(chain);
    return ValidateChain(handle, source, offset);
}

// Sums raw bytes without looking at any header, so the caller must supply the right length. For a
// length of 0 nothing is read and a file that opens passes.
HX_UINT32 vnutil_bootCodeCheckSumFile(HX_UINT32 handle, const char* fileName, HX_UINT32 length) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_bootCodeCheckSumFile\n");
    auto* buffer = static_cast<HX_UINT8*>(CoreAlloc(kBootcodeChunkSize));
    if (buffer == nullptr) return HX_STATUS_NO_MEMORY;
    InputFile file;
    if (!file.Open(fileName)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSumFile: Could not open file %s.\n",
                fileName != nullptr ? fileName : "");
        CoreFree(buffer);
        return HX_STATUS_BAD_FILENAME;
    }
    HX_UINT8 sum = 0;
    std::uint64_t done = 0;
    while (done < length) {
        // A length of 20000 is read as 16384 and then 3616 bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBootcodeChunkSize, length - done));
        const std::size_t got = file.ReadAt(done, buffer, want);
        sum = static_cast<HX_UINT8>(sum + BootcodeByteSum({buffer, got}));
        done += got;
        if (file.Failed()) HXTRACE(handle, HX_TRACE_ERROR, "Error reading %s !\n", fileName);
        if (got < want) break;  // read error or end of the file: judge what was read
    }
    file.Close();
    CoreFree(buffer);
    if (sum == 0) return 0;
    HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSumFile: bad checksum\n");
    return HX_STATUS_BOOTCODE_CHECKSUM;
}

}  // namespace hxm
