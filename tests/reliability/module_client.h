// A client of the component module, as other programs are: initialise the thread, create the
// object from the module file without registration, call it early-bound, own what it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "boundary/morvane_interface.h"
#include "platform/activation.h"
#include "platform/bstr.h"
#include "platform/safe_array.h"
#include "platform/unknown.h"

namespace morvane::reliability {

namespace pf = morvane::platform;

// The macro is not defined in this header, so every translation unit that includes it must be
// built with MORVANE_MODULE_PATH set to something a string can be made from.
inline const std::string kModulePath = MORVANE_MODULE_PATH;

// One initialised period of the calling thread.
class ThreadApartment {
 public:
  // Declare the apartment before any ComPtr of the same scope: locals are destroyed in reverse
  // order, so the objects are released before CoUninitialize runs.
  ThreadApartment() : result_(pf::CoInitialize()) {}
  // A copy would call CoUninitialize a second time for one CoInitialize.
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;
  ~ThreadApartment() {
    // Only a successful CoInitialize has to be balanced. SUCCEEDED rather than a test for S_OK,
    // because S_FALSE (already initialised) counts as well.
    if (pf::SUCCEEDED(result_)) pf::CoUninitialize();
  }
  [[nodiscard]] pf::HRESULT result() const { return result_; }

 private:
  pf::HRESULT result_;
};

// A new object on this thread, or null with the failure in *status.
inline pf::ComPtr<_cMorvane> CreateObject(pf::HRESULT* status = nullptr) {
  pf::ComPtr<_cMorvane> object;
  const pf::HRESULT hr =
      pf::CreateInstanceFromModule(kModulePath, CLSID_cMorvane, IID__cMorvane, object.put_void());
  // Written on success too, so a caller need not preset its variable.
  if (status != nullptr) *status = hr;
  return object;
}

inline pf::Bstr Text(std::string_view narrow) {
  std::u16string wide;
  // Each byte becomes one UTF-16 unit with no UTF-8 decoding. The step through unsigned char
  // matters where char is signed: byte 0xE9 would otherwise widen to 0xFFE9 instead of 0x00E9.
  for (const char byte : narrow)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return pf::Bstr(wide);
}

inline std::string Narrow(std::u16string_view wide) {
  std::string narrow;
  for (const char16_t unit : wide) {
    if (unit < 0x100) {
      narrow.push_back(static_cast<char>(unit));
    } else {
      narrow += "\\u" + std::to_string(unit);
    }
  }
  return narrow;
}

inline std::string Code(pf::HRESULT hr) {
  // "0x", eight digits and the NUL take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Everything a client can learn about a file, as one text: each call's result or its code.
// Two runs over the same file must give the same text, whatever thread makes them.
inline std::string ListFile(_cMorvane& object, const std::string& path) {
  std::string out;
  pf::VARIANT_BOOL opened = 0;
  const pf::Bstr name = Text(path);
  pf::HRESULT hr = object.TIFFOpen(name.get(), &opened);
  out += "open " + Code(hr) + " " + std::to_string(opened) + "\n";
  // Nothing was opened, so there is nothing to close and the text ends after its first line. The
  // path is not part of it.
  if (pf::FAILED(hr) || opened == 0) return out;

  TIFFHeaderInfo header{};
  hr = object.TIFFGetHeader(&header);
  out += "header " + Code(hr);
  if (pf::SUCCEEDED(hr)) {
    out += " " + Narrow(pf::BstrView(header.ByteOrder)) + " " + std::to_string(header.Version) +
           " " + std::to_string(header.FirstOffSet) + " " + std::to_string(header.NumberOfTags) +
           " " + std::to_string(header.IFDEntryCount);
    // The client owns the string in the header; it is freed only after Narrow has copied its
    // characters.
    pf::SysFreeString(header.ByteOrder);
  }
  out += "\n";
  std::int32_t count = 0;
  hr = object.get_TIFFCountIFD(&count);
  out += "count " + Code(hr) + " " + std::to_string(count) + "\n";
  // Without a count the loop still tries IFD 0, so the codes of the calls for each IFD show up in
  // the text.
  if (pf::FAILED(hr)) count = 1;
  // At most 32 IFDs are listed, which bounds the text for a long chain; the count line above still
  // shows the full number.
  for (std::int32_t ifd = 0; ifd < count && ifd < 32; ++ifd) {
    // Both start at 0, so a call that fails without writing its result still gives a repeatable
    // line.
    std::int32_t offset = 0;
    std::int32_t entries = 0;
    const pf::HRESULT located = object.TIFFNextOffset(ifd, &offset);
    const pf::HRESULT counted = object.get_TIFFTagCount(ifd, &entries);
    out += "ifd " + std::to_string(ifd) + " " + Code(located) + " " + std::to_string(offset) + " " +
           Code(counted) + " " + std::to_string(entries) + "\n";
    pf::SAFEARRAY* raw = nullptr;
    hr = object.TIFFGetTag(ifd, &raw);
    const pf::SafeArray records(raw);
    out += "tags " + Code(hr) + " " + std::to_string(records.size()) + "\n";
    // hr is not changed inside the loop: after a failed TIFFGetTag no record is read.
    for (std::uint32_t index = 0; pf::SUCCEEDED(hr) && index < records.size(); ++index) {
      // The record stays in the array, so its TagData is only viewed here and not freed, unlike
      // header.ByteOrder.
      const auto& record = *static_cast<const TIFFTagInfo*>(records.element(index));
      pf::Bstr tagName;
      pf::Bstr typeName;
      pf::Bstr described;
      // Each of the three calls keeps its own code, so one failure does not hide the results of
      // the others.
      const pf::HRESULT named = object.TIFFTagName(record.TagNumber, tagName.out());
      const pf::HRESULT typed =
          object.TIFFTagType(static_cast<std::int16_t>(record.TagType), typeName.out());
      const pf::HRESULT info =
          object.TIFFDataInfo(record.TagNumber, record.TagData, described.out());
      out += std::to_string(record.TagsOffSet) + " " + std::to_string(record.NumberOfTags) + " " +
             std::to_string(record.TagNumber) + " " + std::to_string(record.TagType) + " " +
             std::to_string(record.TagLength) + " " + std::to_string(record.TagOffSet) + " [" +
             Narrow(pf::BstrView(record.TagData)) + "] " + Code(named) + Narrow(tagName.view()) +
             " " + Code(typed) + Narrow(typeName.view()) + " " + Code(info) +
             Narrow(described.view()) + "\n";
    }
  }
  hr = object.TIFFClose();
  out += "close " + Code(hr) + "\n";
  return out;
}

// Every field of every record of a listing, as one text.
inline std::string RecordsText(const pf::SafeArray& records) {
  // The size comes first, so an empty listing gives "0" and a line end, not an empty text.
  std::string out = std::to_string(records.size()) + "\n";
  for (std::uint32_t index = 0; index < records.size(); ++index) {
    const auto& record = *static_cast<const TIFFTagInfo*>(records.element(index));
    out += std::to_string(record.TagsOffSet) + " " + std::to_string(record.NumberOfTags) + " " +
           std::to_string(record.TagNumber) + " " + std::to_string(record.TagType) + " " +
           std::to_string(record.TagLength) + " " + std::to_string(record.TagOffSet) + " [" +
           Narrow(pf::BstrView(record.TagData)) + "]\n";
  }
  return out;
}

}  // namespace morvane::reliability
