// The floor of a full listing with the faster chain walk: the reads of floor_listing.cpp, but each
// step reads the next pointer where the previous IFD's entry count puts it (taken only when this
// IFD's count confirms it) and asks for the IFD a few strides ahead. The second reference line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// IFDs ahead of the walk that it asks for.
constexpr std::int64_t kStepsAhead = 16;

[[noreturn]] void PastEnd() {
  std::fputs("read past end of file\n", stderr);
  std::exit(1);
}

// A bounds-checked read in the file's byte order, as cheap as a read can be: always inlined,
// so the floor is the tightest loop the compiler makes of these reads.
class Reader {
 public:
  Reader(const unsigned char* data, std::int64_t size, bool little)
      : data_(data), size_(size), little_(little) {}

  [[gnu::always_inline]] std::uint32_t Load16(std::int64_t offset) const {
    const unsigned char* at = Check(offset, 2);
    return little_ ? (at[0] | (at[1] << 8u)) : ((at[0] << 8u) | at[1]);
  }
  [[gnu::always_inline]] std::int32_t Load32(std::int64_t offset) const {
    const unsigned char* at = Check(offset, 4);
    const std::uint32_t value =
        little_ ? (at[0] | (at[1] << 8u) | (at[2] << 16u) | (std::uint32_t{at[3]} << 24u))
                : ((std::uint32_t{at[0]} << 24u) | (at[1] << 16u) | (at[2] << 8u) | at[3]);
    return static_cast<std::int32_t>(value);
  }
  // A read ahead of knowing it is wanted: false, and nothing read, outside the file.
  [[gnu::always_inline]] bool Peek32(std::int64_t offset, std::int32_t& value) const {
    if (offset < 0 || offset > size_ - 4) return false;
    const unsigned char* at = data_ + offset;
    value = static_cast<std::int32_t>(
        little_ ? (at[0] | (at[1] << 8u) | (at[2] << 16u) | (std::uint32_t{at[3]} << 24u))
                : ((std::uint32_t{at[0]} << 24u) | (at[1] << 16u) | (at[2] << 8u) | at[3]));
    return true;
  }
  [[gnu::always_inline]] void Prefetch(std::int64_t offset) const {
    if (offset >= 0 && offset < size_) __builtin_prefetch(data_ + offset);
  }
  // A text run: checked and touched, not copied.
  std::uint32_t Run(std::int64_t offset, std::int64_t count) const {
    if (count <= 0) return 0;
    const unsigned char* at = Check(offset, count);
    return at[0] + at[count - 1];
  }

 private:
  [[gnu::always_inline]] const unsigned char* Check(std::int64_t offset, std::int64_t count) const {
    if (offset < 0 || count > size_ || offset > size_ - count) PastEnd();
    return data_ + offset;
  }

  const unsigned char* data_;
  std::int64_t size_;
  bool little_;
};

// One read per value (two per rational), as the listing renders them.
std::uint64_t ReadValues(const Reader& reader, std::int64_t fieldOffset, std::int32_t type,
                         std::int32_t count, std::int32_t field) {
  std::uint64_t sum = 0;
  switch (type) {
    case 1:
    case 2:
      return count > 4 ? reader.Run(field, count) : reader.Run(fieldOffset, 4);
    case 3:
      if (count <= 1) return reader.Load16(fieldOffset);
      if (count == 2) return reader.Load16(fieldOffset) + reader.Load16(fieldOffset + 2);
      for (std::int64_t index = 0; index < count; ++index) sum += reader.Load16(field + 2 * index);
      return sum;
    case 4:
      if (count <= 1) return static_cast<std::uint32_t>(reader.Load32(fieldOffset));
      for (std::int64_t index = 0; index < count; ++index) {
        sum += static_cast<std::uint32_t>(reader.Load32(field + 4 * index));
      }
      return sum;
    case 5: {
      const std::int64_t items = count <= 1 ? 1 : count;
      for (std::int64_t index = 0; index < items; ++index) {
        sum += static_cast<std::uint32_t>(reader.Load32(field + 8 * index));
        sum += static_cast<std::uint32_t>(reader.Load32(field + 8 * index + 4));
      }
      return sum;
    }
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int descriptor = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_size < 8) {
    std::perror(argv[1]);
    return 1;
  }
  void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED,
                         descriptor, 0);
  if (mapping == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* data = static_cast<const unsigned char*>(mapping);
  const Reader reader(data, status.st_size, data[0] == 'I' && data[1] == 'I');
  const std::int32_t firstOffset = reader.Load32(4);

  // The count walk that opening makes: two reads per IFD.
  std::int32_t ifdCount = 1;
  for (std::int32_t offset = firstOffset;; ++ifdCount) {
    const std::int32_t next = reader.Load32(offset + 2 + 12 * std::int64_t{reader.Load16(offset)});
    if (next == 0 || next == -1) break;
    offset = next;
  }

  // Then each IFD as a listing asks for it: the walk to it, its entry count, four field reads
  // per entry and the values.
  std::uint64_t checksum = 0;
  for (std::int32_t target = 0; target < ifdCount; ++target) {
    std::int32_t ifdOffset = firstOffset;
    std::int64_t guessedCount = 0;
    std::int64_t stride = 0;
    for (std::int32_t step = 0; step < target; ++step) {
      const std::int64_t ahead = ifdOffset + kStepsAhead * stride;
      reader.Prefetch(ahead);
      reader.Prefetch(ahead + 2 + 12 * guessedCount);
      std::int32_t next = 0;
      const bool peeked = reader.Peek32(ifdOffset + 2 + 12 * guessedCount, next);
      const std::uint32_t entryCount = reader.Load16(ifdOffset);
      if (!peeked || entryCount != guessedCount) {
        next = reader.Load32(ifdOffset + 2 + 12 * std::int64_t{entryCount});
        guessedCount = entryCount;
      }
      stride = next - std::int64_t{ifdOffset};
      ifdOffset = next;
    }
    const std::uint32_t entryCount = reader.Load16(ifdOffset);
    for (std::int64_t index = 0; index < entryCount; ++index) {
      const std::int64_t entryOffset = ifdOffset + 2 + 12 * index;
      const std::uint32_t tag = reader.Load16(entryOffset);
      const auto type = static_cast<std::int32_t>(reader.Load16(entryOffset + 2));
      const std::int32_t count = reader.Load32(entryOffset + 4);
      const std::int32_t field = reader.Load32(entryOffset + 8);
      checksum += tag + ReadValues(reader, entryOffset + 8, type, count, field);
    }
  }
  std::printf("%d IFDs, checksum %llu\n", ifdCount, static_cast<unsigned long long>(checksum));
  ::munmap(mapping, static_cast<std::size_t>(status.st_size));
  ::close(descriptor);
  return 0;
}
