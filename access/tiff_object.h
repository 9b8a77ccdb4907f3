// The state of one reader object and the positioned reader: the only code that reads file bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "access/byte_order.h"
#include "access/failure.h"
#include "access/file_view.h"
#include "access/value_reader.h"

namespace morvane::access {

class TiffObject {
 public:
  TiffObject() = default;
  TiffObject(const TiffObject&) = delete;
  TiffObject& operator=(const TiffObject&) = delete;
  ~TiffObject();  // closes the file, as TIFFClose does

  // Object state. -1 is "none" for the numbers; mFileNumber tells whether a file is open.
  std::int16_t mFileNumber = -1;
  std::u16string mFileName;  // the client's text, kept exactly
  ByteOrderMark mByteOrder;  // two spaces while no mark was read
  std::int32_t mFirstOffset = -1;
  std::int32_t mIFDCount = -1;

  // Reads ByteCount bytes at Offset (negative: where the previous read ended) and returns
  // them as text without NULs, as hexadecimal digits, or as a 32-bit integer in the file's
  // byte order. Offsets are positions as the client sees them; the largest one overflows,
  // as positions underneath count from 1.
  ReaderValue ReadValue(std::int16_t ByteCount, const std::int32_t& Offset,
                        const eReturnType& ReturnType);

  // Fast paths for offsets computed from file values. Unlike ReadValue they never continue
  // from the previous read: a negative offset fails with ReadPastEnd, and an offset that
  // does not fit a 32-bit position (or is the largest one) fails with Overflow.
  // Integers as etLong gives them: 0 bytes -1, 1 and 2 bytes unsigned, 4 bytes signed.
  std::int32_t ReadLong(int byteCount, std::int64_t offset);
  // Text as etString gives it: the bytes with every NUL removed.
  std::string ReadText(int byteCount, std::int64_t offset);

  [[nodiscard]] bool IsOpen() const noexcept { return file_.IsOpen(); }
  // Fails with FileNotOpen unless a read could reach the file.
  void RequireOpen() const;

  // Every public call runs inside one scope: its first read checks the file's size once and
  // remaps when it changed, and the whole call then sees that one view. Scopes nest, as
  // public calls call one another; only the outermost one refreshes.
  class CallScope {
   public:
    explicit CallScope(TiffObject& object) noexcept : object_(object) {
      if (object_.callDepth_++ == 0) object_.MarkStale();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope() {
      if (--object_.callDepth_ == 0) object_.MarkStale();
    }

   private:
    TiffObject& object_;
  };
  [[nodiscard]] CallScope BeginCall() noexcept { return CallScope(*this); }

  // ReadLong for a loop of many reads at offsets it computes (the chain walk, two reads per
  // IFD and the hottest loop of a listing): the view, its bounds and the byte order stay in
  // registers instead of being fetched and tested afresh for each read. Same results, same
  // failures and the same position afterwards; any read it cannot make at once is made by
  // ReadLong itself. Lives within one call scope.
  struct ViewOrder {};
  template <ByteOrder kFixed>
  struct FixedOrder {
    static constexpr ByteOrder kOrder = kFixed;
  };

  class LoopReads {
   public:
    explicit LoopReads(TiffObject& object) noexcept : object_(object) { Renew(); }
    LoopReads(const LoopReads&) = delete;
    LoopReads& operator=(const LoopReads&) = delete;
    ~LoopReads() { Sync(); }

    // Reads in the view's byte order, or in `Order` (FixedOrder) for a loop that chose its
    // instance by the order once, so that no read tests it.
    template <typename Order = ViewOrder>
    std::int32_t Long16(std::int64_t offset) {
      if (static_cast<std::uint64_t>(offset) < bound16_) {
        end_ = offset + 2;
        return Load16(std::span<const std::byte, 2>(data_ + offset, 2), OrderOf<Order>());
      }
      return Checked(2, offset);
    }
    template <typename Order = ViewOrder>
    std::int32_t Long32(std::int64_t offset) {
      if (static_cast<std::uint64_t>(offset) < bound32_) {
        end_ = offset + 4;
        return static_cast<std::int32_t>(
            Load32(std::span<const std::byte, 4>(data_ + offset, 4), OrderOf<Order>()));
      }
      return Checked(4, offset);
    }

    // A read made before the walk knows it wants it (the next pointer where the previous IFD's
    // entry count says it lies): no failure and no position; false when the four bytes are not
    // in the view, in which case the walk reads the checked way. Take() then makes it the
    // walk's read, once a checked read has shown the guess right.
    template <typename Order = ViewOrder>
    bool Peek32(std::int64_t offset, std::int32_t& value) const noexcept {
      if (static_cast<std::uint64_t>(offset) >= bound32_) return false;
      value = static_cast<std::int32_t>(
          Load32(std::span<const std::byte, 4>(data_ + offset, 4), OrderOf<Order>()));
      return true;
    }
    void Take(std::int64_t offset, int byteCount) noexcept { end_ = offset + byteCount; }
    // Asks for the line at `offset` ahead of its read; nothing outside the view.
    void Prefetch(std::int64_t offset) const noexcept {
      if (static_cast<std::uint64_t>(offset) < bound16_) __builtin_prefetch(data_ + offset);
    }

    [[nodiscard]] ByteOrder order() const noexcept { return order_; }

    // The view as this loop reads it, for a run of steps that keeps it in locals and takes
    // only reads it has checked against these bounds (below bound16 two bytes can be read,
    // below bound32 four); Take() then gives the run's last read its place.
    struct Bounds {
      const std::byte* data;
      std::uint64_t bound16;
      std::uint64_t bound32;
    };
    [[nodiscard]] Bounds bounds() const noexcept { return {data_, bound16_, bound32_}; }

   private:
    template <typename Order>
    ByteOrder OrderOf() const noexcept {
      if constexpr (std::is_same_v<Order, ViewOrder>) {
        return order_;
      } else {
        return Order::kOrder;
      }
    }

    // Offsets below the bound can be read whole and positioned at: the conditions of
    // ReadLong's fast path in one unsigned comparison (negative offsets wrap above it).
    static std::uint64_t Bound(std::int64_t limit, std::int64_t width) noexcept {
      if (limit < width) return 0;
      return static_cast<std::uint64_t>(std::min(limit - width, kMaxPosition)) + 1;
    }
    void Renew() noexcept {
      data_ = object_.fastData_;
      bound16_ = Bound(object_.fastLimit_, 2);
      bound32_ = Bound(object_.fastLimit_, 4);
      order_ = object_.mByteOrder.order();
      end_ = -1;
    }
    void Sync() noexcept {
      if (end_ >= 0) object_.position_ = end_;
      end_ = -1;
    }
    // The first read of a call refreshes the view; a read that fails throws from here.
    std::int32_t Checked(int byteCount, std::int64_t offset) {
      Sync();
      const std::int32_t value = object_.ReadLong(byteCount, offset);
      Renew();
      return value;
    }

    TiffObject& object_;
    const std::byte* data_ = nullptr;
    std::uint64_t bound16_ = 0;
    std::uint64_t bound32_ = 0;
    ByteOrder order_ = ByteOrder::Big;
    std::int64_t end_ = -1;  // where the last read here ended; -1: none since the last sync
  };

  // Used by TIFFOpen and TIFFClose only: the file behind mFileNumber.
  FileView::OpenResult OpenFile(const std::string& path);
  void CloseFile() noexcept;

 private:
  // Largest offset that can be positioned at: one more overflows 32 bits.
  static constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max() - 1;

  // The current view serves this call's reads without another size check.
  void UseView() noexcept;
  void MarkStale() noexcept {
    stale_ = true;
    fastLimit_ = -1;
  }
  // The bytes [offset, offset + count) of the current view, or ReadPastEnd.
  std::span<const std::byte> Bytes(std::int64_t offset, std::int64_t count);
  std::int32_t ReadLongSlow(int byteCount, std::int64_t offset);
  ReaderValue ReadValueSlow(std::int16_t byteCount, std::int32_t offset, eReturnType returnType);
  // Start of a read at a non-negative offset: overflow, open and position checks in order.
  void Position(std::int64_t offset);
  static std::int32_t LongFromBytes(std::span<const std::byte> bytes, ByteOrder order);

  FileView file_;
  std::int64_t position_ = 0;  // where a read with a negative offset continues
  int callDepth_ = 0;
  bool stale_ = true;
  // Valid view for the fast path, or -1 so every read takes the checked slow path
  // (no file, stale view, or a read outside any call scope).
  const std::byte* fastData_ = nullptr;
  std::int64_t fastLimit_ = -1;
};

inline std::int32_t TiffObject::ReadLong(int byteCount, std::int64_t offset) {
  // One comparison chain that cannot overflow; anything unusual goes the checked way.
  if (offset >= 0 && offset <= kMaxPosition &&
      (byteCount == 4 || byteCount == 2 || byteCount == 1) && byteCount <= fastLimit_ &&
      offset <= fastLimit_ - byteCount) {
    const std::byte* at = fastData_ + offset;
    position_ = offset + byteCount;
    const ByteOrder order = mByteOrder.order();
    if (byteCount == 4) {
      return static_cast<std::int32_t>(Load32(std::span<const std::byte, 4>(at, 4), order));
    }
    if (byteCount == 2) return Load16(std::span<const std::byte, 2>(at, 2), order);
    return static_cast<std::int32_t>(*at);
  }
  return ReadLongSlow(byteCount, offset);
}

inline ReaderValue TiffObject::ReadValue(std::int16_t ByteCount, const std::int32_t& Offset,
                                         const eReturnType& ReturnType) {
  // A numeric read at a given offset is the fast path: no allocation, no system call.
  if (ReturnType == eReturnType::etLong && Offset >= 0 && ByteCount >= 1 && ByteCount <= 4) {
    return ReaderValue(ReadLong(ByteCount, Offset));
  }
  return ReadValueSlow(ByteCount, Offset, ReturnType);
}

}  // namespace morvane::access
