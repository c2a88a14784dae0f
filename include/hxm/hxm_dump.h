/* Dumps of an adapter's non-volatile contents into files for service: the
 * first-series boot code area, and the NVRAM and flash areas of any adapter
 * in a fixed layout per model. Dump files are faithful images: they hold the
 * adapter's CHAP table with its secrets, and are created readable by their
 * owner only (mode 0600); an existing file is replaced. */
#ifndef HXM_DUMP_H
#define HXM_DUMP_H

#include "hxm/hxm_types.h"

/* Progress of a dump written to a file: bytes written so far and the dump's
 * whole length (0 while not known). Called on the caller's thread; it must
 * not call the library. */
typedef void(HXM_CALL* HX_DUMP_PROGRESS_FN)(HX_UINT32 bytesDone, HX_UINT32 bytesTotal, void* context);

/* Where HXdumpBootcode writes unless told otherwise. */
#define HX_BOOTCODE_DUMP_DEFAULT_FILE "c:/temp/bootcode.dl0.dl"

HXM_EXTERN_C_BEGIN

/* The file HXdumpBootcode writes: fileName, or the default
 * HX_BOOTCODE_DUMP_DEFAULT_FILE when it is null. The folder is not created. */
HXM_API HX_UINT32 HXM_CALL HXSetBootcodeDumpFile(const char* fileName);
/* The first 128 KiB of a first-series adapter's boot code area into the boot
 * code dump file. 0, 1 when the file could not be created, or a status. */
HXM_API HX_UINT32 HXM_CALL HXdumpBootcode(HX_UINT32 handle);
/* The adapter's NVRAM and flash areas into fileName: 512 or 2048 NVRAM bytes
 * and 2 MiB of areas on first-series adapters, raw flash 0 to 0x7FFFFB
 * (8,388,604 bytes) on later ones. HX_STATUS_FILE_ERROR when the file cannot
 * be created (a missing folder) or written. */
HXM_API HX_UINT32 HXM_CALL HXDumpNVRAMFlash(HX_UINT32 handle, const char* fileName);
/* The same, calling progress (when not null) after every piece written. */
HXM_API HX_UINT32 HXM_CALL HXDumpNVRAMFlashWithProgress(HX_UINT32 handle, const char* fileName,
                                                        HX_DUMP_PROGRESS_FN progress, void* context);

HXM_EXTERN_C_END

#endif /* HXM_DUMP_H */
