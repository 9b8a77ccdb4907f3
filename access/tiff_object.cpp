#include "access/tiff_object.h"

#include <algorithm>
#include <cstring>

#include "access/open_close.h"

namespace morvane::access {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string TextWithoutNul(std::span<const std::byte> bytes) {
  const char* first = static_cast<const char*>(static_cast<const void*>(bytes.data()));
  const char* last = first + bytes.size();
  // Counted first, so the text is sized exactly: a hostile file can ask for thousands of
  // 32 KiB runs of NULs, which must cost one scan each and no room at all.
  const auto kept =
      static_cast<std::size_t>(std::count_if(first, last, [](char c) { return c != 0; }));
  std::string text;
  if (kept == bytes.size()) {
    text.assign(first, last);
  } else if (kept > 0) {
    text.resize(kept);
    std::remove_copy(first, last, text.begin(), '\0');
  }
  return text;
}

// Most significant byte first: a little-endian file's bytes are taken from last to first.
std::string HexDigits(std::span<const std::byte> bytes, ByteOrder order) {
  std::string digits;
  digits.reserve(bytes.size() * 2);
  auto append = [&digits](std::byte byte) {
    const auto value = static_cast<unsigned>(byte);
    digits.push_back(kHexDigits[value >> 4]);
    digits.push_back(kHexDigits[value & 0xF]);
  };
  if (order == ByteOrder::Little) {
    std::for_each(bytes.rbegin(), bytes.rend(), append);
  } else {
    std::for_each(bytes.begin(), bytes.end(), append);
  }
  return digits;
}

}  // namespace

TiffObject::~TiffObject() {
  if (mFileNumber != -1) TIFFClose(*this);
}

void TiffObject::RequireOpen() const {
  if (!file_.IsOpen()) Fail(FailureKind::FileNotOpen);
}

FileView::OpenResult TiffObject::OpenFile(const std::string& path) {
  CloseFile();
  const FileView::OpenResult result = file_.Open(path);
  MarkStale();
  // The open has just taken the file's size and mapped or read that much, within this call:
  // the view is as fresh as a refresh would make it, so the call's first read need not look
  // again.
  if (result == FileView::OpenResult::Opened && callDepth_ > 0) {
    file_.GuardForCall();
    UseView();
  }
  return result;
}

void TiffObject::UseView() noexcept {
  stale_ = false;
  fastData_ = file_.bytes().data();
  fastLimit_ = static_cast<std::int64_t>(file_.bytes().size());
}

void TiffObject::CloseFile() noexcept {
  file_.Close();
  position_ = 0;
  MarkStale();
}

std::span<const std::byte> TiffObject::Bytes(std::int64_t offset, std::int64_t count) {
  if (stale_) {
    file_.Refresh();
    // Outside a call scope nothing says the file stays as it is, so the view stays stale
    // and the next read checks again.
    if (callDepth_ > 0) UseView();
  }
  if (file_.ReadsBlocks()) {
    // A long walk through a file read by blocks goes on through a mapping (the open's count
    // of a file of many pages), rather than a system call every few IFDs.
    if (!file_.MapWhenBusy()) return file_.Block(offset, count);
    if (callDepth_ > 0) UseView();
  }
  const std::span<const std::byte> view = file_.bytes();
  const auto size = static_cast<std::int64_t>(view.size());
  if (count > size || offset > size - count) Fail(FailureKind::ReadPastEnd);
  return view.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

void TiffObject::Position(std::int64_t offset) {
  if (offset > kMaxPosition) Fail(FailureKind::Overflow);
  RequireOpen();
  // An offset taken from the file is never negative when read at: continuing from the
  // previous read would hand back unrelated bytes as if they were the value.
  if (offset < 0) Fail(FailureKind::ReadPastEnd);
  position_ = offset;
}

std::int32_t TiffObject::LongFromBytes(std::span<const std::byte> bytes, ByteOrder order) {
  if (bytes.empty()) return -1;
  // The digits as one unsigned number; more than 32 bits of them do not fit.
  std::uint32_t value = 0;
  auto fold = [&value](std::byte byte) {
    if (value > 0xFFFFFFu) Fail(FailureKind::Overflow);
    value = (value << 8) | static_cast<std::uint32_t>(byte);
  };
  if (order == ByteOrder::Little) {
    std::for_each(bytes.rbegin(), bytes.rend(), fold);
  } else {
    std::for_each(bytes.begin(), bytes.end(), fold);
  }
  // Eight digits are a two's-complement value; fewer are never negative.
  return static_cast<std::int32_t>(value);
}

std::int32_t TiffObject::ReadLongSlow(int byteCount, std::int64_t offset) {
  Position(offset);
  const std::int64_t count = std::max(byteCount, 0);
  const std::span<const std::byte> bytes = Bytes(offset, count);
  position_ = offset + count;
  return LongFromBytes(bytes, mByteOrder.order());
}

std::string TiffObject::ReadText(int byteCount, std::int64_t offset) {
  Position(offset);
  const std::int64_t count = std::max(byteCount, 0);
  const std::span<const std::byte> bytes = Bytes(offset, count);
  position_ = offset + count;
  return TextWithoutNul(bytes);
}

ReaderValue TiffObject::ReadValueSlow(std::int16_t byteCount, std::int32_t offset,
                                      eReturnType returnType) {
  std::int64_t start = position_;
  if (offset >= 0 && offset > kMaxPosition) Fail(FailureKind::Overflow);
  RequireOpen();
  if (offset >= 0) {
    start = offset;
    position_ = start;
  }
  // A count below zero reads nothing, like a count of zero.
  const std::int64_t count = std::max<std::int64_t>(byteCount, 0);
  const std::span<const std::byte> bytes = Bytes(start, count);
  position_ = start + count;
  switch (returnType) {
    case eReturnType::etString:
      return ReaderValue(TextWithoutNul(bytes));
    case eReturnType::etHex:
      return ReaderValue(HexDigits(bytes, mByteOrder.order()));
    case eReturnType::etLong:
      return ReaderValue(LongFromBytes(bytes, mByteOrder.order()));
  }
  // Any other type read the bytes all the same, and answers the empty text.
  return ReaderValue();
}

}  // namespace morvane::access
