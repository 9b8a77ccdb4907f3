/* The structure reader's C interface: one call per file gives one document, compact JSON or, for
 * inspect, packed native records, made for foreign-function callers (ctypes, cffi) that pay per
 * call, not per byte. Plain C, no structures crossing it: pointers, sizes and ints only.
 *
 * Every call returns MORVANE_OK (0) and sets *out to a buffer of *out_length bytes (a NUL
 * follows them, not counted) for the caller to release with morvane_free; or it returns a
 * failure code and sets *out to a message of *out_length bytes (UTF-8), also released with
 * morvane_free (*out may be null when even the message could not be made). Negative codes are an
 * operating-system error number negated (-ENOENT: no such file). The calls are thread-safe and hold
 * no state between them beyond memory kept for reuse (the last large buffer released, up to 32 MiB,
 * and per thread what a hostile file's document needed). The reader's budgets are those of
 * `morvane inspect` (structure/model.h Budget).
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
 * Packed inspect document (morvane_inspect_*_packed, packed version 1): the same structure as
 * fixed-size records in the machine's own byte order, for a caller in the same process that
 * reads them in place. Records start on 8 bytes; "text" is an index into the text table, whose
 * records are {u64 at, u64 length} into the data area (UTF-8 when the bytes are UTF-8, else
 * each byte one code point); the vocabulary's texts (meanings, kinds) are stored once.
 *   header (160 bytes): u32 magic MORVANE_PACKED_MAGIC, u32 version, u64 file size,
 *     u8 hasHeader, u8 bigEndian, u8 bigTiff, u8 hasLayout, u16 TIFF version (42, 43), u16 0,
 *     u64 firstIfd, firstIfdAt, headerSize,
 *     u64 counts of ifds, entries, problems, regions, overlaps, texts,
 *     u64 offsets from the document's start of the ifds, entries, problems, regions, overlaps,
 *     texts and data, u64 data size.
 *   ifd (72): u64 offset, entryCount, tableBytes, next, nextAt, parent (an ifd index),
 *     firstEntry (index in the entries), u32 entries held, u32 path text, u16 parentTag,
 *     u8 set (0 tiff, 1 gps, 2 interop), u8 flags (1 next, 2 nextAt, 4 parent, 8 parentTag:
 *     the field holds a value), u32 0.
 *   entry (56): u16 tag, u16 type, u8 inline, u8 valuesRead, u8 kind (MORVANE_PACKED_*),
 *     u8 hasMeanings, u32 number of values (of strings for TEXT), u32 0, u64 count,
 *     entryOffset, valueOffset, values (at, in the data area: an array of the kind's
 *     values; rationals as u32 or i32 numerator, denominator pairs; TEXT as u32 texts),
 *     meanings (at, in the data area: one u32 text per value, 0xFFFFFFFF for none).
 *   problem (40): u64 ifd, offset, target, u32 kind text, u32 message text, u16 tag,
 *     u8 flags (1 ifd, 2 tag, 4 offset, 8 target), 5 bytes 0.
 *   region (40): u64 offset, length, count, ifd, u32 kind text, u16 tag, u8 flags (1 ifd,
 *     2 tag), u8 0.   overlap (48): u64 offset, length, first, second, count, bytes.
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

/* Incremented whenever a call or a document changes incompatibly, or calls are added (2: the
 * packed inspect calls; 3: morvane_inspect_files_packed). */
#define MORVANE_STRUCTURE_API_VERSION 3

enum {
  MORVANE_OK = 0,
  MORVANE_E_ARGUMENT = 1, /* a null pointer, an unknown profile, a policy that does not parse */
  MORVANE_E_MEMORY = 2,   /* the result did not fit in memory */
  MORVANE_E_INTERNAL = 3  /* anything else; the message says what */
};

#define MORVANE_PACKED_MAGIC 0x4B50564Du /* "MVPK" in little-endian memory */
#define MORVANE_PACKED_VERSION 1
/* How a packed entry's values are stored. */
enum {
  MORVANE_PACKED_NONE = 0, /* not read */
  MORVANE_PACKED_U8 = 1,   /* BYTE, UNDEFINED */
  MORVANE_PACKED_U16 = 2,  /* SHORT */
  MORVANE_PACKED_U64 = 3,  /* LONG, LONG8, IFD, IFD8 */
  MORVANE_PACKED_I64 = 4,  /* SBYTE, SSHORT, SLONG, SLONG8 */
  MORVANE_PACKED_F32 = 5,
  MORVANE_PACKED_F64 = 6,
  MORVANE_PACKED_RATIONAL = 7,
  MORVANE_PACKED_SRATIONAL = 8,
  MORVANE_PACKED_TEXT = 9 /* ASCII, split at each NUL */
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

/* The packed document of the file at `path`, or of `size` bytes at `data`. */
MORVANE_CAPI int morvane_inspect_file_packed(const char* path, unsigned flags, char** out,
                                             size_t* out_length);
MORVANE_CAPI int morvane_inspect_bytes_packed(const uint8_t* data, size_t size, unsigned flags,
                                              char** out, size_t* out_length);

/* The packed documents of the `count` files at `paths` in one buffer, for callers that read many
 * files and would pay one call and one buffer per file: paths[i]'s answer is what
 * morvane_inspect_file_packed gives, its code in codes[i] and its document (or its failure's
 * message) in lengths[i] bytes of *out, the answers end to end in the order of `paths`. Returns
 * MORVANE_OK when the buffer was made (a file's own failure is only in codes), else a failure
 * code and message as the calls above (then codes and lengths are unspecified). */
MORVANE_CAPI int morvane_inspect_files_packed(const char* const* paths, size_t count,
                                              unsigned flags, int* codes, uint64_t* lengths,
                                              char** out, size_t* out_length);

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
