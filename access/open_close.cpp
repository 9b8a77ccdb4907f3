#include "access/open_close.h"

#include <sys/stat.h>

#include <cerrno>

#include "access/errno_kind.h"
#include "access/header_layout.h"
#include "access/path_name.h"

namespace morvane::access {

namespace {

// Each object has exactly one file slot of its own, so its handle number can never name
// another object's file, not even a stale one.
constexpr std::int16_t kObjectHandle = 1;

// A regular file after following links; directories, devices, FIFOs and sockets do not
// count. A name the system rejects (other than "not there") fails the call.
bool IsExistingRegularFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    Fail(KindFromErrno(error));
  }
  return S_ISREG(status.st_mode);
}

}  // namespace

bool TIFFOpen(TiffObject& object, std::u16string_view FileName, IfdCounter countIfds) {
  auto call = object.BeginCall();
  const std::u16string name(FileName.empty() ? std::u16string_view(object.mFileName) : FileName);
  if (name.empty()) return false;
  if (object.mFileNumber != -1) TIFFClose(object);

  const std::string path = PathFromName(name);
  if (!IsExistingRegularFile(path)) return false;

  object.mFileNumber = kObjectHandle;
  if (object.OpenFile(path) == FileView::OpenResult::NotRegularFile) {
    // Swapped for a non-file since the test: as if it had never been there.
    object.mFileNumber = -1;
    return false;
  }
  object.mFileName = name;
  object.mByteOrder = object.ReadValue(kMarkSize, kMarkOffset, eReturnType::etString).Text();
  object.mFirstOffset =
      object.ReadValue(kOffsetSize, kFirstOffsetOffset, eReturnType::etLong).ToLong();
  object.mIFDCount = countIfds(object);
  return true;
}

void TIFFClose(TiffObject& object) noexcept {
  object.CloseFile();
  object.mByteOrder = "";
  object.mFirstOffset = -1;
  object.mIFDCount = -1;
  object.mFileNumber = -1;
}

const std::u16string& TIFFFileName(const TiffObject& object) noexcept { return object.mFileName; }

void TIFFFileName(TiffObject& object, std::u16string_view vData) { object.mFileName = vData; }

}  // namespace morvane::access
