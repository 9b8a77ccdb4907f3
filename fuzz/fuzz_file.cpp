// Arbitrary bytes as a TIFF file, listed through the core as a client would list it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/file_harness.h"

namespace {

// One anonymous in-memory file for the whole run, rewritten for every input: no disk traffic
// and no names left behind.
int InputFile() {
  static const int descriptor = [] {
    const int created = ::memfd_create("morvane-fuzz-input", MFD_CLOEXEC);
    if (created < 0) std::abort();
    return created;
  }();
  return descriptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int descriptor = InputFile();
  if (::ftruncate(descriptor, 0) != 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t now =
        ::pwrite(descriptor, data + written, size - written, static_cast<off_t>(written));
    if (now <= 0) std::abort();
    written += static_cast<std::size_t>(now);
  }
  static const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  static_cast<void>(morvane::fuzzing::ExerciseTiffFile(
      path, std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
