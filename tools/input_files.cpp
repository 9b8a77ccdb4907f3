// Directory walking and TIFF detection for dump.
#include "tools/input_files.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace morvane::tools {
namespace {

namespace fs = std::filesystem;

void Walk(const fs::path& directory, bool recurse, InputList* list) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) {
    list->problems.push_back({directory.string(), error.message()});
    return;
  }
  std::vector<fs::path> children;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  if (error) list->problems.push_back({directory.string(), error.message()});
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    const fs::file_status own = fs::symlink_status(child, error);
    if (fs::is_directory(own)) {
      if (recurse) Walk(child, recurse, list);
      continue;
    }
    // Links to files count like the files; links to directories are not followed.
    if (fs::is_regular_file(fs::status(child, error)) && HasTiffSignature(child.string())) {
      list->files.push_back(child.string());
    }
  }
}

}  // namespace

bool HasTiffSignature(const std::string& path) {
  // Non-blocking, so a FIFO swapped in after the type test cannot stall the walk.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  std::array<char, 4> head{};
  const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
  ::close(descriptor);
  if (got != static_cast<ssize_t>(head.size())) return false;
  const std::string_view bytes(head.data(), head.size());
  using namespace std::string_view_literals;
  return bytes == "II*\0"sv || bytes == "MM\0*"sv || bytes == "II+\0"sv || bytes == "MM\0+"sv;
}

InputList CollectInputs(const std::vector<std::string>& inputs, bool recurse) {
  InputList list;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (fs::is_directory(fs::status(input, error))) {
      Walk(input, recurse, &list);
    } else {
      list.files.push_back(input);  // whatever it is, the component has the last word
    }
  }
  return list;
}

}  // namespace morvane::tools
