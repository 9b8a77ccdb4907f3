// C entry points into the platform for clients that cannot call C++ (scripting languages through
// a foreign-function layer). Thin forwarders only: they add no behaviour of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#define MORVANE_C_API extern "C" __attribute__((visibility("default")))

// The sizes of VARIANT, DISPPARAMS, EXCEPINFO and SAFEARRAY as this library was built with
// them: a client laying them out itself checks its own against these before any call.
MORVANE_C_API void morvane_pf_LayoutSizes(std::size_t* variant, std::size_t* dispparams,
                                          std::size_t* excepinfo, std::size_t* safearray);

// Threads and objects. Every result is an HRESULT; objects come back as IDispatch pointers
// holding one reference, released through their own table.
MORVANE_C_API std::int32_t morvane_pf_CoInitialize();
MORVANE_C_API void morvane_pf_CoUninitialize();
// A new object of the class registered under this programmatic name (UTF-8).
MORVANE_C_API std::int32_t morvane_pf_CreateByProgID(const char* progId, void** dispatch);
// A new object of `classId` (braced text form) from the module file, without registration.
MORVANE_C_API std::int32_t morvane_pf_CreateFromModule(const char* modulePath, const char* classId,
                                                       void** dispatch);
MORVANE_C_API void morvane_pf_CoFreeUnusedLibraries();
// The absolute path of this platform library (the module is installed beside it); static.
MORVANE_C_API const char* morvane_pf_PlatformLibraryPath();
MORVANE_C_API std::size_t morvane_pf_LoadedModuleCount();

// Ownership helpers for what a late-bound call hands back.
MORVANE_C_API char16_t* morvane_pf_SysAllocStringLen(const char16_t* text, std::uint32_t length);
MORVANE_C_API void morvane_pf_SysFreeString(char16_t* text);
MORVANE_C_API std::int32_t morvane_pf_VariantClear(void* variant);
MORVANE_C_API void morvane_pf_ClearExcepInfo(void* exception);

// The platform's wording for a code ("" for codes it has none for); static storage.
MORVANE_C_API const char* morvane_pf_HResultDescription(std::int32_t code, std::size_t* length);

// Makes the same late-bound call once per argument set through the object's own table
// (IDispatch::Invoke), so a scripting client listing thousands of entries pays one foreign
// call per batch rather than one per entry. `args`: calls * argCount VARIANTs, each set last
// first as DISPPARAMS holds it, borrowed (never cleared here). `results`: one VARIANT per call,
// overwritten; the caller clears them. `codes`: each call's status, a member's own failure
// code in place of DISP_E_EXCEPTION. Returns how many calls failed.
MORVANE_C_API std::uint32_t morvane_pf_InvokeEach(void* dispatch, std::int32_t member,
                                                  std::uint16_t flags, std::uint32_t argCount,
                                                  std::uint32_t calls, void* args, void* results,
                                                  std::int32_t* codes);
// The texts of VT_BSTR values, back to back, as morvane_pf_RecordArrayTexts hands them out;
// any other value counts as the empty text.
MORVANE_C_API std::size_t morvane_pf_VariantTexts(const void* values, std::uint32_t count,
                                                  std::uint32_t* lengths, char16_t* units,
                                                  std::size_t room);
MORVANE_C_API void morvane_pf_VariantClearEach(void* values, std::uint32_t count);

// Record descriptions, as VT_RECORD values and record arrays point at them: the name, the
// size, and each field's name, type and byte offset. Names are static and not NUL-terminated.
MORVANE_C_API const char* morvane_pf_RecordName(const void* description, std::size_t* length);
MORVANE_C_API std::size_t morvane_pf_RecordSize(const void* description);
MORVANE_C_API std::size_t morvane_pf_RecordFieldCount(const void* description);
// Copies text field `field` of every element of a record array, back to back, into `units`
// (room for `room` UTF-16 units) and each one's length into `lengths` (one per element).
// Returns the units all of them take; when that exceeds `room` nothing is copied and the caller
// asks again with more. 0 for the empty array or a field that is not text. One call per array
// instead of two per element is what makes a listing from a scripting language affordable.
MORVANE_C_API std::size_t morvane_pf_RecordArrayTexts(const void* array, std::size_t field,
                                                      std::uint32_t* lengths, char16_t* units,
                                                      std::size_t room);
// 0 when `index` is past the last field.
MORVANE_C_API int morvane_pf_RecordField(const void* description, std::size_t index,
                                         const char** name, std::size_t* nameLength,
                                         std::uint16_t* type, std::size_t* offset);
