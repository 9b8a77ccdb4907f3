/* The structure reader's C interface: one call per file gives one compact JSON document, made
 * for foreign-function callers (ctypes, cffi) that pay per call, not per byte. Plain C, no
 * structures crossing it: pointers, sizes and ints only.
 *
 * Every call returns MORVANE_OK (0) and sets *out to a buffer of *out_length bytes (a NUL
 * follows them, not counted) for the caller to release with morvane_free; or it returns a
 * failure code and sets *out to a message of *out_length bytes (UTF-8), also released with
 * morvane_free (*out may be null when even the message could not be made). Negative codes are an
 * operating-system error number negated (-ENOENT: no such file). The calls are thread-safe and hold
 * no state between them. The reader's budgets are those of `morvane inspect` (structure/model.h
 * Budget).
 *
 * Inspect document (version 1):
 *   {"version": 1, "size": N, "header": null | {"byteOrder": "II"|"MM", "version": 42|43,
 *    "bigTiff": bool, "firstIfd": N, "firstIfdAt": N, "headerSize": N},
 *    "ifds": [{"path": "0", "offset": N, "parent": index|null, "parentTag": tag|null,
 *              "entryCount": N, "tableBytes": N, "next": N|null, "nextAt": N|null,
 *              "set": "tiff"|"gps"|"interop",
 *              "entries": [[tag, type, count, entryOffset, inline 0|1, valueOffset,
 *                           valuesRead 0|1, values, meanings|null], ...]}, ...],
 *    "problems": [[kind, message, ifd index|null, tag|null, offset|null, target|null], ...],
 *    "layout": {...} only with MORVANE_INSPECT_LAYOUT}
 *   values: null (not read); BYTE and UNDEFINED as one string whose
 *   code points 0-255 are the bytes; integers and floats as arrays of numbers (floats exact as
 *   doubles, NaN and Infinity as the tokens NaN, Infinity, -Infinity); rationals as arrays of
 *   [numerator, denominator]; ASCII as an array of strings split at each NUL (UTF-8 when the
 *   bytes are UTF-8, else each byte one code point). meanings: one entry per value, a string or
 *   null, for tags whose values have names.
 *   layout: {"regions": [[kind, offset, length, ifd index|null, tag|null, count], ...],
 *            "overlaps": [[offset, length, first region, second region, count, bytes], ...]}
 *
 * Check document (version 1):
 *   {"version": 1, "readable": bool,
 *    "findings": [[rule, severity, offset, message, ifd path|null, tag|null], ...]}
 *   the findings of `morvane check` for the same profile and policy, in its order; a file that
 *   is not TIFF at all is readable: false with its findings.
 */
#ifndef MORVANE_CAPI_C_API_H
#define MORVANE_CAPI_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MORVANE_CAPI_BUILD) && defined(__GNUC__)
#define MORVANE_CAPI __attribute__((visibility("default")))
#else
#define MORVANE_CAPI
#endif

/* Incremented whenever a call or a document changes incompatibly. */
#define MORVANE_STRUCTURE_API_VERSION 1

enum {
  MORVANE_OK = 0,
  MORVANE_E_ARGUMENT = 1, /* a null pointer, an unknown profile, a policy that does not parse */
  MORVANE_E_MEMORY = 2,   /* the result did not fit in memory */
  MORVANE_E_INTERNAL = 3  /* anything else; the message says what */
};

/* Flags of the inspect calls. */
#define MORVANE_INSPECT_LAYOUT 1u /* add the byte regions and their overlaps */

/* The version this library implements (MORVANE_STRUCTURE_API_VERSION it was built with). */
MORVANE_CAPI int morvane_structure_api_version(void);

/* The structure of the file at `path` (a NUL-terminated file-system name). A file that is not
 * TIFF is not a failure: its document has "header": null and the problem. */
MORVANE_CAPI int morvane_inspect_file(const char* path, unsigned flags, char** out,
                                      size_t* out_length);

/* The same for `size` bytes at `data` (data may be null when size is 0). */
MORVANE_CAPI int morvane_inspect_bytes(const uint8_t* data, size_t size, unsigned flags, char** out,
                                       size_t* out_length);

/* The findings of the file at `path` under `profile` ("tiff", "baseline", "geotiff", "exif";
 * null: "tiff") and the TOML policy at `policy_path` (null: none). */
MORVANE_CAPI int morvane_check_file(const char* path, const char* profile, const char* policy_path,
                                    char** out, size_t* out_length);

/* The same for bytes in memory. */
MORVANE_CAPI int morvane_check_bytes(const uint8_t* data, size_t size, const char* profile,
                                     const char* policy_path, char** out, size_t* out_length);

/* The tag vocabulary, for naming the entries of the documents above (they carry numbers only):
 * {"tiff": [[tag, name], ...], "gps": [...], "interop": [...]}, each by tag number. */
MORVANE_CAPI int morvane_tag_names(char** out, size_t* out_length);

/* Releases a buffer any call above returned (null is ignored). */
MORVANE_CAPI void morvane_free(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_CAPI_C_API_H */
