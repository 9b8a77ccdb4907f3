// Early-bound use of the component from C++: create an object from the module, open a file and
// print the entries of IFD 0 through the member table. Usage: early_bound MODULE FILE
#include <cstdio>
#include <string>

#include "boundary/morvane_interface.h"
#include "platform/activation.h"
#include "platform/safe_array.h"

namespace pf = morvane::platform;

// Component texts hold one character per byte; this example prints the ASCII ones.
static std::string Ascii(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

int main(int argc, char** argv) {
  if (argc != 3 || pf::FAILED(pf::CoInitialize())) return 2;
  pf::HRESULT hr = pf::E_FAIL;
  {
    pf::ComPtr<morvane::_cMorvane> tiff;  // released when it goes out of scope
    hr = pf::CreateInstanceFromModule(argv[1], morvane::CLSID_cMorvane, morvane::IID__cMorvane,
                                      tiff.put_void());
    const std::string name = argv[2];
    const pf::Bstr path(std::u16string(name.begin(), name.end()));  // ASCII path, for brevity
    pf::VARIANT_BOOL opened = pf::VARIANT_FALSE;
    pf::SafeArray entries;
    if (pf::SUCCEEDED(hr)) hr = tiff->TIFFOpen(path.get(), &opened);
    if (pf::SUCCEEDED(hr)) hr = opened ? tiff->TIFFGetTag(0, entries.out()) : pf::E_FAIL;
    for (std::uint32_t i = 0; pf::SUCCEEDED(hr) && i + 1 < entries.size(); ++i) {  // last: blank
      const auto* entry = static_cast<const morvane::TIFFTagInfo*>(entries.element(i));
      pf::Bstr tagName;
      if (pf::FAILED(tiff->TIFFTagName(entry->TagNumber, tagName.out()))) continue;
      std::printf("%5d %-28s %s\n", entry->TagNumber, Ascii(tagName.view()).c_str(),
                  Ascii(pf::BstrView(entry->TagData)).c_str());
    }
  }
  pf::CoUninitialize();
  return pf::SUCCEEDED(hr) ? 0 : 1;
}
