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
#define HXM_API __declspec(dllexport)
#define HXM_CALL __stdcall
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
