/* Fixed-width types and the export decoration of the hxm public API. */
#ifndef HXM_TYPES_H
#define HXM_TYPES_H

#include <stdint.h>

typedef uint8_t HX_UINT8;
typedef uint16_t HX_UINT16;
typedef uint32_t HX_UINT32;
typedef int8_t HX_INT8;
typedef int16_t HX_INT16;
typedef int32_t HX_INT32;
typedef uint64_t HX_UINT64;

#if defined(_WIN32)
/* VNHXM.DLL exports its functions through its module definition file; the
   library's own sources (and programs linking it statically) define
   HXM_BUILDING_LIBRARY. Every function uses the C calling convention
   (HXUserTrace takes variable arguments and can have no other). */
#if defined(HXM_BUILDING_LIBRARY)
#define HXM_API
#else
#define HXM_API __declspec(dllimport)
#endif
#define HXM_CALL __cdecl
#else
#define HXM_API __attribute__((visibility("default")))
#define HXM_CALL
#endif

#ifdef __cplusplus
#define HXM_EXTERN_C_BEGIN extern "C" {
#define HXM_EXTERN_C_END }
#else
#define HXM_EXTERN_C_BEGIN
#define HXM_EXTERN_C_END
#endif

#endif /* HXM_TYPES_H */
