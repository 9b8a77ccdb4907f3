// The registry file: one text record per class, rewritten whole under a lock and renamed into
// place, so readers never see half a file and concurrent writers never lose a record.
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
#include <sstream>
#include <system_error>
#include <vector>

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

// Fields are "key<TAB>value" lines; a record opens with "class" and closes with "end".
// Anything unreadable is dropped rather than guessed at.
Records Parse(std::istream& in) {
  Records records;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return records;
  std::optional<ServerRegistration> open;
  bool broken = false;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    const std::string_view key = std::string_view(line).substr(0, tab);
    const std::string_view value =
        tab == std::string::npos ? std::string_view{} : std::string_view(line).substr(tab + 1);
    if (key == "class") {
      open.emplace();
      const auto id = ParseGuid(value);
      broken = !id;
      if (id) open->classId = *id;
    } else if (!open) {
      continue;
    } else if (key == "end") {
      if (!broken && IsValid(*open)) records.push_back(std::move(*open));
      open.reset();
    } else if (key == "name") {
      open->className = value;
    } else if (key == "module") {
      open->modulePath = value;
    } else if (key == "threading") {
      open->threadingModel = value;
    } else if (key == "progid") {
      open->progId = value;
    } else if (key == "interface" || key == "typelib") {
      const auto id = ParseGuid(value);
      broken = broken || !id;
      if (id) (key == "interface" ? open->interfaceId : open->typeLibraryId) = *id;
    } else if (key == "interfacename") {
      open->interfaceName = value;
    } else if (key == "typelibversion") {
      const std::size_t dot = value.find('.');
      const auto major = ParseNumber(value.substr(0, dot));
      const auto minor =
          dot == std::string_view::npos ? std::nullopt : ParseNumber(value.substr(dot + 1));
      broken = broken || !major || !minor;
      open->typeLibraryMajor = major.value_or(0);
      open->typeLibraryMinor = minor.value_or(0);
    } else if (key == "typelibpath") {
      open->typeLibraryPath = value;
    }
  }
  return records;
}

std::string Serialise(const Records& records) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const ServerRegistration& entry : records) {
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
  }
  return out.str();
}

HRESULT ReadRecords(const std::filesystem::path& path, Records* records) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? S_OK : FromErrno(errno);  // ENOENT: nothing registered yet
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
  std::istringstream in(contents);
  *records = Parse(in);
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
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      status_ = FromErrno(errno);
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
    Records records;
    if (const HRESULT hr = ReadRecords(path, &records); FAILED(hr)) return hr;
    const HRESULT changed = change(records);
    if (FAILED(changed)) return changed;
    if (const HRESULT hr = ReplaceFile(path, Serialise(records)); FAILED(hr)) return hr;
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
    Records records;
    if (const HRESULT hr = ReadRecords(path, &records); FAILED(hr)) return hr;
    return visit(records);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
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
  return Update([&registration](Records& records) {
    std::erase_if(records, [&registration](const ServerRegistration& entry) {
      return entry.classId == registration.classId;
    });
    if (!registration.progId.empty()) {
      for (ServerRegistration& entry : records) {
        if (entry.progId == registration.progId) entry.progId.clear();
      }
    }
    records.push_back(registration);
    return S_OK;
  });
}

HRESULT UnregisterServer(const CLSID& classId) noexcept {
  return Update([&classId](Records& records) {
    const auto removed = std::erase_if(
        records, [&classId](const ServerRegistration& entry) { return entry.classId == classId; });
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
