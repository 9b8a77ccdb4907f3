// Directory walking and TIFF detection for dump.
#include "tools/input_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace morvane::tools {
namespace {

namespace fs = std::filesystem;

// Returns the number of TIFF files found under `directory`.
std::size_t Walk(const fs::path& directory, bool recurse, InputList* list) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // The 0 returned here comes with a recorded problem, which keeps CollectInputs from adding a "no
  // TIFF files" message for the same directory.
  if (error) {
    list->problems.push_back({directory.string(), "cannot read the directory: " + error.message()});
    return 0;
  }
  std::vector<fs::path> children;
  // Advanced by increment(error) because the ++ of a range-for would throw. On failure the
  // iterator becomes the end iterator, so the loop stops and the children read so far are still
  // handled.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  if (error) {
    list->problems.push_back({directory.string(), "cannot read the directory: " + error.message()});
  }
  // Directory iteration has no defined order. Since subdirectories are walked in place, a.tif, b/
  // and c.tif list the files of b between the other two.
  std::sort(children.begin(), children.end());
  std::size_t found = 0;
  for (const fs::path& child : children) {
    // The link itself is examined here, so a link to a directory is not taken for one. Its target
    // then fails the regular-file test below.
    const fs::file_status own = fs::symlink_status(child, error);
    if (fs::is_directory(own)) {
      if (recurse) found += Walk(child, recurse, list);
      continue;
    }
    // Links to files count like the files; links to directories are not followed.
    const fs::file_status target = fs::status(child, error);
    if (error && fs::is_symlink(own)) {
      list->problems.push_back({child.string(), "cannot read: the link leads nowhere (" +
                                                    error.message() + ")"});
      continue;
    }
    if (!fs::is_regular_file(target)) continue;
    int openError = 0;
    switch (SignatureOf(child.string(), &openError)) {
      case Signature::Tiff:
        list->files.push_back(child.string());
        ++found;
        break;
      case Signature::Unreadable:
        list->problems.push_back({child.string(), std::string("cannot read: ") +
                                                      std::strerror(openError)});
        break;
      case Signature::Other:
        break;
    }
  }
  return found;
}

}  // namespace

Signature SignatureOf(const std::string& path, int* error) {
  // Non-blocking, so a FIFO swapped in after the type test cannot stall the walk.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    return Signature::Unreadable;
  }
  std::array<char, 4> head{};
  const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
  // Saved at once, since close may change errno.
  const int readError = errno;
  ::close(descriptor);
  if (got < 0) {
    *error = readError;
    return Signature::Unreadable;
  }
  // A file of fewer than four bytes, an empty one included, is readable but no TIFF.
  if (got != static_cast<ssize_t>(head.size())) return Signature::Other;
  const std::string_view bytes(head.data(), head.size());
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of four. As plain C strings these would end at the NUL,
  // "MM\0*" after two characters.
  const bool tiff =
      bytes == "II*\0"sv || bytes == "MM\0*"sv || bytes == "II+\0"sv || bytes == "MM\0+"sv;
  return tiff ? Signature::Tiff : Signature::Other;
}

InputList CollectInputs(const std::vector<std::string>& inputs, bool recurse) {
  InputList list;
  for (const std::string& input : inputs) {
    std::error_code error;
    // Follows links, unlike the walk: a link to a directory that the user names is entered.
    if (fs::is_directory(fs::status(input, error))) {
      const std::size_t problemsBefore = list.problems.size();
      // Both tests are needed. With one unreadable file and no TIFF, Walk returns 0 but the
      // problem count has grown, so the directory is not reported a second time.
      if (Walk(input, recurse, &list) == 0 && list.problems.size() == problemsBefore) {
        list.problems.push_back(
            {input, recurse ? "no TIFF files in this directory or below it"
                            : "no TIFF files directly in this directory (-r searches below it)"});
      }
    } else {
      list.files.push_back(input);  // whatever it is, the component has the last word
    }
  }
  return list;
}

}  // namespace morvane::tools
