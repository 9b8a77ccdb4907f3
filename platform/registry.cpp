// The registry file: one text record per class, rewritten whole under a lock and renamed into
// place, so readers never see half a file and concurrent writers never lose a record. A rewrite
// changes only the records it is about; every other byte is written back as it was read.
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/error_info.h"

namespace morvane::platform {
namespace {

constexpr std::string_view kHeader = "morvane-registry 1";

using Records = std::vector<ServerRegistration>;

HRESULT FromErrno(int error) noexcept {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

// Stored texts are single lines of printable characters: a value can never start a new field.
bool IsPlainText(std::string_view text) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The conventional shape: at most 39 letters, digits, dots and underscores, not led by a digit.
bool IsProgId(std::string_view name) noexcept {
  if (name.empty() || name.size() > 39 || (name.front() >= '0' && name.front() <= '9')) {
    return false;
  }
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool IsValid(const ServerRegistration& entry) noexcept {
  if (entry.classId == IID_NULL) return false;
  if (entry.modulePath.empty() || entry.modulePath.front() != '/') return false;
  if (entry.threadingModel.empty()) return false;
  if (!entry.progId.empty() && !IsProgId(entry.progId)) return false;
  if (!entry.typeLibraryPath.empty() && entry.typeLibraryPath.front() != '/') return false;
  for (const std::string* text : {&entry.className, &entry.modulePath, &entry.threadingModel,
                                  &entry.interfaceName, &entry.typeLibraryPath}) {
    if (!IsPlainText(*text)) return false;
  }
  return true;
}

std::optional<std::uint16_t> ParseNumber(std::string_view text) noexcept {
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// One line's key and value, its line end (LF or CRLF) left out.
struct Line {
  std::string_view key;
  std::string_view value;
};

std::string_view WithoutLineEnd(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Line Split(std::string_view line) noexcept {
  line = WithoutLineEnd(line);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return Line{line, {}};
  return Line{line.substr(0, tab), line.substr(tab + 1)};
}

// Fields are "key<TAB>value" lines; a record opens with "class" and closes with "end". A record
// with any field it cannot read is not used (nor guessed at); fields it does not know are
// skipped, for a later version may add them.
std::optional<ServerRegistration> ParseRecord(const std::vector<std::string_view>& lines) {
  ServerRegistration entry;
  bool broken = false;
  for (const std::string_view raw : lines) {
    const auto [key, value] = Split(raw);
    if (key == "class") {
      const auto id = ParseGuid(value);
      broken = broken || !id;
      if (id) entry.classId = *id;
    } else if (key == "name") {
      entry.className = value;
    } else if (key == "module") {
      entry.modulePath = value;
    } else if (key == "threading") {
      entry.threadingModel = value;
    } else if (key == "progid") {
      entry.progId = value;
    } else if (key == "interface" || key == "typelib") {
      const auto id = ParseGuid(value);
      broken = broken || !id;
      if (id) (key == "interface" ? entry.interfaceId : entry.typeLibraryId) = *id;
    } else if (key == "interfacename") {
      entry.interfaceName = value;
    } else if (key == "typelibversion") {
      const std::size_t dot = value.find('.');
      const auto major = ParseNumber(value.substr(0, dot));
      const auto minor =
          dot == std::string_view::npos ? std::nullopt : ParseNumber(value.substr(dot + 1));
      broken = broken || !major || !minor;
      entry.typeLibraryMajor = major.value_or(0);
      entry.typeLibraryMinor = minor.value_or(0);
    } else if (key == "typelibpath") {
      entry.typeLibraryPath = value;
    }
  }
  if (broken || !IsValid(entry)) return std::nullopt;
  return entry;
}

// One stretch of the file as it was read: its bytes, kept as they are, and the record they
// hold when they are a record this version can use. Other components' entries (and anything
// else) are written back byte for byte, whether or not they are understood.
struct Block {
  std::string text;
  std::optional<ServerRegistration> record;
};

enum class Format { Missing, Known, Unknown };

struct RegistryFile {
  Format format = Format::Missing;
  std::string header;  // the first line as read, line end included
  std::vector<Block> blocks;
};

// The header of this version, with any blanks or a CR after it.
bool IsKnownHeader(std::string_view line) noexcept {
  line = WithoutLineEnd(line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == kHeader;
}

RegistryFile Parse(std::string_view contents) {
  std::vector<std::string_view> lines;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    const std::size_t length = end == std::string_view::npos ? contents.size() : end + 1;
    lines.push_back(contents.substr(0, length));
    contents.remove_prefix(length);
  }
  RegistryFile file;
  if (lines.empty()) return file;
  file.header = lines.front();
  file.format = IsKnownHeader(lines.front()) ? Format::Known : Format::Unknown;
  // Records run from "class" to "end"; text between them (and a record never closed) is kept
  // as it is.
  std::vector<std::string_view> open;
  const auto keepAsText = [&file](std::string_view text) {
    if (file.blocks.empty() || file.blocks.back().record) file.blocks.push_back(Block{});
    file.blocks.back().text += text;
  };
  const auto flushOpen = [&] {
    for (const std::string_view line : open) keepAsText(line);
    open.clear();
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view key = Split(lines[i]).key;
    if (key == "class") flushOpen();
    if (key == "class" || !open.empty()) {
      open.push_back(lines[i]);
    } else {
      keepAsText(lines[i]);
    }
    if (key == "end" && !open.empty()) {
      Block block;
      for (const std::string_view line : open) block.text += line;
      block.record = ParseRecord(open);
      open.clear();
      if (block.record) {
        file.blocks.push_back(std::move(block));
      } else {
        keepAsText(block.text);
      }
    }
  }
  flushOpen();
  return file;
}

std::string Serialise(const ServerRegistration& entry) {
  std::ostringstream out;
  out << "class\t" << ToString(entry.classId) << '\n';
  out << "name\t" << entry.className << '\n';
  out << "module\t" << entry.modulePath << '\n';
  out << "threading\t" << entry.threadingModel << '\n';
  if (!entry.progId.empty()) out << "progid\t" << entry.progId << '\n';
  if (entry.interfaceId != IID_NULL) {
    out << "interface\t" << ToString(entry.interfaceId) << '\n';
    out << "interfacename\t" << entry.interfaceName << '\n';
  }
  if (entry.typeLibraryId != IID_NULL) {
    out << "typelib\t" << ToString(entry.typeLibraryId) << '\n';
    out << "typelibversion\t" << entry.typeLibraryMajor << '.' << entry.typeLibraryMinor << '\n';
    out << "typelibpath\t" << entry.typeLibraryPath << '\n';
  }
  out << "end\n";
  return out.str();
}

std::string Serialise(const RegistryFile& file) {
  std::string out = file.format == Format::Missing ? std::string(kHeader) + "\n" : file.header;
  for (const Block& block : file.blocks) {
    // A last line without its line end must not run into the next record.
    if (!out.empty() && out.back() != '\n' && !block.text.empty()) out += '\n';
    out += block.text;
  }
  return out;
}

// "registry PATH: PROBLEM", for the error object a failure leaves behind.
std::u16string Describe(const std::filesystem::path& path, std::string_view problem) {
  std::u16string text = u"registry ";
  for (const char c : path.string()) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  text += u": ";
  text.append(problem.begin(), problem.end());
  return text;
}

HRESULT Fail(HRESULT code, const std::filesystem::path& path, std::string_view problem) {
  SetErrorInfo(code, Describe(path, problem), u"registry");
  return code;
}

// Opens without blocking (a FIFO or device at the path must not hang the caller) and takes only
// a regular file.
HRESULT ReadFile(const std::filesystem::path& path, RegistryFile* file, HRESULT notRegular) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? S_OK : FromErrno(errno);  // ENOENT: nothing registered yet
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Fail(notRegular, path, "not a regular file");
  }
  std::string contents;
  char buffer[8192];
  HRESULT hr = S_OK;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) hr = FromErrno(errno);
    if (got <= 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (FAILED(hr)) return hr;
  *file = Parse(contents);
  return S_OK;
}

HRESULT WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return S_OK;
}

// Replaces the file's contents in one rename: a crash leaves either the old file or the new one.
HRESULT ReplaceFile(const std::filesystem::path& path, std::string_view contents) {
  std::string pattern = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return FromErrno(errno);
  HRESULT hr = WriteAll(fd, contents);
  if (SUCCEEDED(hr) && ::fsync(fd) != 0) hr = FromErrno(errno);
  if (::close(fd) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
  if (SUCCEEDED(hr) && ::rename(pattern.c_str(), path.c_str()) != 0) hr = FromErrno(errno);
  if (FAILED(hr)) ::unlink(pattern.c_str());
  return hr;
}

// Holds the exclusive lock on the file beside the registry for one read-modify-write.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& registry) {
    const std::string lockPath = registry.string() + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd_ < 0) {
      status_ = FromErrno(errno);
      return;
    }
    struct stat file {};
    if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode)) {
      status_ = Fail(REGDB_E_WRITEREGDB, lockPath, "its lock is not a regular file");
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = FromErrno(errno);
        return;
      }
    }
    status_ = S_OK;
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  [[nodiscard]] HRESULT status() const noexcept { return status_; }

 private:
  int fd_ = -1;
  HRESULT status_ = E_FAIL;
};

template <typename Change>
HRESULT Update(Change change) noexcept {
  try {
    const std::filesystem::path path = RegistryPath();
    if (path.empty()) return E_FAIL;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return FromErrno(error.value());
    const WriteLock lock(path);
    if (FAILED(lock.status())) return lock.status();
    RegistryFile file;
    if (const HRESULT hr = ReadFile(path, &file, REGDB_E_WRITEREGDB); FAILED(hr)) return hr;
    if (file.format == Format::Unknown) {
      // Another version's file (or no registry at all): rewriting it could lose what it holds.
      return Fail(REGDB_E_INVALIDVALUE, path,
                  "its first line is not \"morvane-registry 1\" (a format this version cannot "
                  "write); left unchanged");
    }
    const HRESULT changed = change(file.blocks);
    if (FAILED(changed)) return changed;
    if (const HRESULT hr = ReplaceFile(path, Serialise(file)); FAILED(hr)) return hr;
    return changed;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

template <typename Visit>
HRESULT Read(Visit visit) noexcept {
  try {
    const std::filesystem::path path = RegistryPath();
    if (path.empty()) return E_FAIL;
    RegistryFile file;
    if (const HRESULT hr = ReadFile(path, &file, REGDB_E_READREGDB); FAILED(hr)) return hr;
    // Another version's records are not guessed at.
    Records records;
    if (file.format == Format::Known) {
      for (Block& block : file.blocks) {
        if (block.record) records.push_back(std::move(*block.record));
      }
    }
    return visit(records);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The ProgID moves away from this record: only its progid line goes, the rest stays as it was.
void DropProgId(Block& block) {
  std::string kept;
  std::string_view text = block.text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, length);
    if (Split(line).key != "progid") kept += line;
    text.remove_prefix(length);
  }
  block.text = std::move(kept);
  block.record->progId.clear();
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 &&
      user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path RegistryPath() {
  if (const char* chosen = std::getenv("MORVANE_REGISTRY"); chosen != nullptr && chosen[0] != 0) {
    return chosen;
  }
  // A relative XDG_DATA_HOME is invalid and ignored, so the store never depends on the cwd.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "morvane" / "registry";
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "share" / "morvane" / "registry";
}

HRESULT RegisterServer(const ServerRegistration& registration) noexcept {
  if (!IsValid(registration)) return E_INVALIDARG;
  return Update([&registration](std::vector<Block>& blocks) {
    std::erase_if(blocks, [&registration](const Block& block) {
      return block.record && block.record->classId == registration.classId;
    });
    if (!registration.progId.empty()) {
      for (Block& block : blocks) {
        if (block.record && block.record->progId == registration.progId) DropProgId(block);
      }
    }
    blocks.push_back(Block{Serialise(registration), registration});
    return S_OK;
  });
}

HRESULT UnregisterServer(const CLSID& classId) noexcept {
  return Update([&classId](std::vector<Block>& blocks) {
    const auto removed = std::erase_if(blocks, [&classId](const Block& block) {
      return block.record && block.record->classId == classId;
    });
    return removed > 0 ? S_OK : S_FALSE;
  });
}

HRESULT LookupClass(const CLSID& classId, ClassRegistration* out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Read([&](const Records& records) {
    for (const ServerRegistration& entry : records) {
      if (entry.classId == classId) {
        *out = ClassRegistration{entry.modulePath, entry.threadingModel};
        return S_OK;
      }
    }
    return REGDB_E_CLASSNOTREG;
  });
}

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* out) noexcept {
  if (out == nullptr) return E_POINTER;
  if (!IsProgId(progId)) return CO_E_CLASSSTRING;
  return Read([&](const Records& records) {
    for (const ServerRegistration& entry : records) {
      if (entry.progId == progId) {
        *out = entry.classId;
        return S_OK;
      }
    }
    return CO_E_CLASSSTRING;
  });
}

HRESULT LookupInterface(const IID& interfaceId, InterfaceRegistration* out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Read([&](const Records& records) {
    for (const ServerRegistration& entry : records) {
      if (entry.interfaceId == interfaceId && interfaceId != IID_NULL) {
        *out = InterfaceRegistration{entry.interfaceName, entry.typeLibraryId};
        return S_OK;
      }
    }
    return S_FALSE;
  });
}

HRESULT LookupTypeLibrary(const GUID& libraryId, TypeLibraryRegistration* out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Read([&](const Records& records) {
    for (const ServerRegistration& entry : records) {
      if (entry.typeLibraryId == libraryId && libraryId != IID_NULL) {
        *out = TypeLibraryRegistration{entry.typeLibraryMajor, entry.typeLibraryMinor,
                                       entry.typeLibraryPath};
        return S_OK;
      }
    }
    return S_FALSE;
  });
}

HRESULT ListServers(std::vector<ServerRegistration>* out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Read([&](const Records& records) {
    *out = records;
    return S_OK;
  });
}

}  // namespace morvane::platform
