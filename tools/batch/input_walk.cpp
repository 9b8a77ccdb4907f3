// Directory walking and TIFF detection for dump.
#include "tools/batch/input_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tools/batch/failure.h"

namespace morvane::tools {
namespace {

// Turns the inputs of a command line into entries handed one by one to a sink, in the order given
// and by name within a directory. WalkInputs passes named files straight on and puts a start and
// an end entry around what Walk finds in a directory. Walk picks candidates by file type alone;
// UseOf later opens them through SignatureOf to look for a TIFF header. CollectInputs joins these
// steps into a list of files and a list of problems. A sink that returns false ends the whole
// walk, so that result is passed up through every level.
struct Child {
  std::string name;
  unsigned char type;
};

// Walks one directory in name order; false when the sink stopped the walk.
bool Walk(const std::string& directory, bool recurse, const InputSink& sink) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
  // Covers a failed open and a failed fdopendir alike. errno is saved before close, which may
  // overwrite it, and the descriptor is closed here only because no stream has taken it over.
  if (stream == nullptr) {
    const int error = errno;
    if (descriptor >= 0) ::close(descriptor);
    return sink({InputEntry::Kind::Problem, directory, CannotRead(ReasonOf(error))});
  }
  std::vector<Child> children;
  int readError = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      readError = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    children.push_back({std::string(name), entry->d_type});
  }
  // The descriptor stays open for the fstatat calls below; closedir closes it.
  if (readError != 0 &&
      !sink({InputEntry::Kind::Problem, directory, CannotRead(ReasonOf(readError))})) {
    ::closedir(stream);
    return false;
  }
  // Byte order, so "10.tif" comes before "2.tif" and "B" before "a". After a read error the names
  // read so far are still walked.
  std::sort(children.begin(), children.end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  // "scans" and "scans/" both give "scans/a.tif".
  const std::string prefix =
      !directory.empty() && directory.back() == '/' ? directory : directory + '/';
  bool going = true;
  for (const Child& child : children) {
    if (!going) break;
    std::string path = prefix + child.name;
    unsigned char type = child.type;
    // Some file systems do not report a type with the name. Asking without following links keeps a
    // link a link, so it reaches the link branch below.
    if (type == DT_UNKNOWN) {
      struct stat own {};
      if (::fstatat(descriptor, child.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(own.st_mode)   ? DT_DIR
             : S_ISLNK(own.st_mode) ? DT_LNK
             : S_ISREG(own.st_mode) ? DT_REG
                                    : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // A stop from below lands in going and ends the loop at its next turn, so closedir still
      // runs. This directory's descriptor stays open during the descent, one for each level.
      if (recurse) going = Walk(path, recurse, sink);
      continue;
    }
    // Links to files count like the files; links to directories are not followed.
    if (type == DT_LNK) {
      struct stat target {};
      if (::fstatat(descriptor, child.name.c_str(), &target, 0) != 0) {
        going = sink({InputEntry::Kind::Problem, std::move(path),
                      CannotRead("the link leads nowhere (" + ReasonOf(errno) + ")")});
        continue;
      }
      // Links to directories drop out here, so a link back to a parent cannot make the recursion
      // endless.
      if (!S_ISREG(target.st_mode)) continue;
    } else if (type != DT_REG) {
      continue;
    }
    going = sink({InputEntry::Kind::Candidate, std::move(path), {}});
  }
  ::closedir(stream);
  return going;
}

}  // namespace

Signature SignatureOf(const std::string& path, int* error) {
  std::array<unsigned char, 4> head{};
  return SignatureOf(path, error, &head);
}

// Sets *error only for Unreadable and *bytesRead only for Tiff; otherwise both keep what the
// caller put there.
Signature SignatureOf(const std::string& path, int* error,
                      std::array<unsigned char, 4>* bytesRead) {
  // Non-blocking, so a FIFO swapped in after the type test cannot stall the walk.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    return Signature::Unreadable;
  }
  std::array<char, 4> head{};
  const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
  // Taken before close can change errno; it has meaning only when got is negative.
  const int readError = errno;
  ::close(descriptor);
  if (got < 0) {
    *error = readError;
    return Signature::Unreadable;
  }
  // A file shorter than four bytes, even an empty one, is simply no TIFF rather than an error.
  if (got != static_cast<ssize_t>(head.size())) return Signature::Other;
  const std::string_view bytes(head.data(), head.size());
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL bytes: without it "II*\0" would end after three characters and
  // never equal four bytes. "*" (42) marks classic TIFF and "+" (43) BigTIFF, in either byte
  // order.
  const bool tiff =
      bytes == "II*\0"sv || bytes == "MM\0*"sv || bytes == "II+\0"sv || bytes == "MM\0+"sv;
  if (!tiff) return Signature::Other;
  std::transform(head.begin(), head.end(), bytesRead->begin(),
                 [](char byte) { return static_cast<unsigned char>(byte); });
  return Signature::Tiff;
}

bool IsDirectory(const std::string& path) {
  // stat itself, as std::filesystem::status would (links followed, a failure is "not a
  // directory"), without making a path of the name first: that splits it, an allocation per
  // component.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A single path that does not exist also counts as a named file, since IsDirectory is false when
// stat fails.
bool OneNamedFile(const std::vector<std::string>& inputs) {
  return inputs.size() == 1 && !IsDirectory(inputs[0]);
}

void WalkInputs(const std::vector<std::string>& inputs, bool recurse, const InputSink& sink) {
  for (const std::string& input : inputs) {
    if (IsDirectory(input)) {
      if (!sink({InputEntry::Kind::DirectoryStart, input, {}})) return;
      if (!Walk(input, recurse, sink)) return;
      // The end entry brings its message along whether or not anything was found; the receiver
      // decides if it applies.
      if (!sink({InputEntry::Kind::DirectoryEnd, input,
                 recurse ? "no TIFF files in this directory or below it"
                         : "no TIFF files directly in this directory (-r searches below it)"})) {
        return;
      }
    } else if (!sink({InputEntry::Kind::File, input, {}})) {  // the component has the last word
      return;
    }
  }
}

EntryUse UseOf(const InputEntry& entry, std::string* message) {
  switch (entry.kind) {
    case InputEntry::Kind::File:
      // A file named by the user is read whatever its first bytes are; only candidates found in
      // directories must show a TIFF signature.
      return EntryUse::Read;
    case InputEntry::Kind::Candidate: {
      int error = 0;
      switch (SignatureOf(entry.path, &error)) {
        case Signature::Tiff:
          return EntryUse::Read;
        case Signature::Unreadable:
          *message = CannotRead(ReasonOf(error));
          return EntryUse::Problem;
        case Signature::Other:
          return EntryUse::Nothing;
      }
      return EntryUse::Nothing;
    }
    case InputEntry::Kind::Problem:
      *message = entry.message;
      return EntryUse::Problem;
    case InputEntry::Kind::DirectoryStart:
    case InputEntry::Kind::DirectoryEnd:
      return EntryUse::Nothing;
  }
  return EntryUse::Nothing;
}

// With inputs "a.tif" and "d", where d holds b.tif and a plain notes.txt, files becomes "a.tif",
// "d/b.tif"; notes.txt is passed over without a problem.
InputList CollectInputs(const std::vector<std::string>& inputs, bool recurse) {
  InputList list;
  EmptyDirectoryCheck empty;
  WalkInputs(inputs, recurse, [&](InputEntry&& entry) {
    std::string message;
    switch (UseOf(entry, &message)) {
      case EntryUse::Read:
        list.files.push_back(std::move(entry.path));
        empty.Found();
        break;
      case EntryUse::Problem:
        list.problems.push_back({std::move(entry.path), std::move(message)});
        empty.Found();
        break;
      case EntryUse::Nothing:
        // Start and end entries come here, as do candidates without a TIFF signature.
        if (empty.EndsEmpty(entry)) {
          list.problems.push_back({std::move(entry.path), std::move(entry.message)});
          empty.Found();
        }
        break;
    }
    // Collecting never stops the walk early, so one unreadable entry does not hide the inputs
    // after it.
    return true;
  });
  return list;
}

}  // namespace morvane::tools
