#include "directory/ifd_chain.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "directory/ifd_layout.h"

namespace morvane::directory {

namespace {

// How many IFDs ahead the walk asks for memory: far enough to cover a load's wait from the
// caches behind L1, near enough that an uneven chain rarely wastes the request.
constexpr std::int64_t kStepsAhead = 16;

static_assert(kEntryCountSize == 2 && kOffsetSize == 4,
              "the walk reads a two-byte entry count and a four-byte next pointer");

// Offsets of IFDs 0 to `last`, read again from the start. Only a chain that steps backwards
// needs them, and the view does not change within a call, so the same offsets come back.
std::unordered_set<std::int32_t> OffsetsUpTo(TiffObject::LoopReads& reads, const TiffObject& object,
                                             std::int32_t last) {
  std::unordered_set<std::int32_t> offsets;
  std::int32_t ifdOffset = object.mFirstOffset;
  for (std::int32_t index = 0;; ++index) {
    offsets.insert(ifdOffset);
    if (index == last) break;
    const std::int32_t entryCount = reads.Long16(ifdOffset);
    ifdOffset = reads.Long32(NextPointerOffset(ifdOffset, entryCount));
  }
  return offsets;
}

// The rest of a walk that stepped back from IFD `index` (at `ifdOffset`) to `next`: from here
// on a set of the offsets walked finds the repeat.
ChainWalk WalkTracked(TiffObject::LoopReads& reads, const TiffObject& object,
                      std::int32_t ifdOffset, std::int32_t index, std::int32_t next,
                      std::int32_t target) {
  std::unordered_set<std::int32_t> visited = OffsetsUpTo(reads, object, index);
  for (;;) {
    if (!visited.insert(next).second) return {ifdOffset, index, ChainStop::Repeat};
    ifdOffset = next;
    if (++index >= target) return {ifdOffset, index, ChainStop::Target};
    const std::int32_t entryCount = reads.Long16(ifdOffset);
    next = reads.Long32(NextPointerOffset(ifdOffset, entryCount));
    if (next == 0) return {ifdOffset, index, ChainStop::EndMarker};
    if (next == -1) return {ifdOffset, index, ChainStop::MinusOne};
  }
}

// Walks of up to this many steps find their IFDs in the core's own cache from the walk before
// (two lines per IFD, and the line beside each that the cache fetches with it: 512 KiB); longer
// ones stream from the shared cache, where a step is bound by how many lines can be in flight.
constexpr std::int32_t kResidentSteps = 2048;

// Steps of an even stretch of the chain, where each next pointer is the last stride on from
// its IFD: the walk goes on at the predicted offset without waiting for the pointer, and each
// step's reads (its entry count and its pointer) only confirm the prediction, so the steps no
// longer wait on one another. Stops before the first step that does not confirm it, and
// before any whose reads would leave the view; returns the steps taken, each exactly the one
// the checked loop would make, and sets `at` to the last pointer read.
template <typename Order>
std::int32_t RunPredicted(const TiffObject::LoopReads::Bounds& view, std::int64_t entryCount,
                          std::int64_t stride, std::int32_t steps, std::int64_t& offset,
                          std::int64_t& at) {
  const std::int64_t pointerAt = NextPointerOffset(0, entryCount);
  // The largest IFD offset whose count and pointer both lie in the view.
  const std::int64_t last = std::min(static_cast<std::int64_t>(view.bound16) - 1,
                                     static_cast<std::int64_t>(view.bound32) - 1 - pointerAt);
  if (steps <= 0 || stride <= 0 || last < offset) return 0;
  const std::int64_t inView = (last - offset) / stride + 1;
  const std::int64_t count = std::min<std::int64_t>(steps, inView);
  std::int64_t current = offset;
  std::int64_t taken = 0;
  for (; taken < count; ++taken) {
    const std::int64_t ahead = current + kStepsAhead * stride;
    if (static_cast<std::uint64_t>(ahead) < view.bound16) __builtin_prefetch(view.data + ahead);
    if (static_cast<std::uint64_t>(ahead + pointerAt) < view.bound16) {
      __builtin_prefetch(view.data + ahead + pointerAt);
    }
    const std::int64_t readCount =
        access::Load16(std::span<const std::byte, 2>(view.data + current, 2), Order::kOrder);
    const auto next = static_cast<std::int32_t>(access::Load32(
        std::span<const std::byte, 4>(view.data + current + pointerAt, 4), Order::kOrder));
    if ((readCount != entryCount) | (next != current + stride)) break;
    current += stride;
  }
  if (taken > 0) at = current - stride + pointerAt;
  offset = current;
  return static_cast<std::int32_t>(taken);
}

// The common stretch of a walk: forward steps whose guessed next pointer the entry count
// confirms, with the view's bounds in locals, so that no step touches memory but the file's
// (no bound reloaded, no position stored). Stops before any step that is not of that kind and
// leaves it to the caller's checked loop; each step it took is exactly the one that loop makes.
template <typename Order>
void RunConfirmed(TiffObject::LoopReads& reads, std::int32_t target, std::int64_t guessedCount,
                  std::int32_t& ifdOffset, std::int32_t& index, std::int64_t& stride) {
  const TiffObject::LoopReads::Bounds view = reads.bounds();
  std::int64_t offset = ifdOffset;
  std::int64_t at = -1;
  std::int32_t step = index;
  for (; step < target; ++step) {
    const std::int64_t ahead = offset + kStepsAhead * stride;
    const std::int64_t aheadNext = NextPointerOffset(ahead, guessedCount);
    if (static_cast<std::uint64_t>(ahead) < view.bound16) __builtin_prefetch(view.data + ahead);
    if (static_cast<std::uint64_t>(aheadNext) < view.bound16) {
      __builtin_prefetch(view.data + aheadNext);
    }
    const std::int64_t guessedAt = NextPointerOffset(offset, guessedCount);
    if ((static_cast<std::uint64_t>(guessedAt) >= view.bound32) |
        (static_cast<std::uint64_t>(offset) >= view.bound16)) {
      break;
    }
    const auto next = static_cast<std::int32_t>(
        access::Load32(std::span<const std::byte, 4>(view.data + guessedAt, 4), Order::kOrder));
    const std::int64_t entryCount =
        access::Load16(std::span<const std::byte, 2>(view.data + offset, 2), Order::kOrder);
    // A count that moves the pointer, an end of the chain or a step back: the checked loop.
    if ((entryCount != guessedCount) | (next <= offset)) break;
    at = guessedAt;
    const std::int64_t nextStride = next - offset;
    offset = next;
    // Two equal strides in a row: the chain may run evenly from here.
    if (nextStride == stride && target <= kResidentSteps) {
      step += RunPredicted<Order>(view, guessedCount, stride, target - step - 1, offset, at);
    }
    stride = nextStride;
  }
  if (at >= 0) reads.Take(at, kOffsetSize);
  ifdOffset = static_cast<std::int32_t>(offset);
  index = step;
}

// The walk for a file of one byte order: an instance per order, so no read tests it.
template <typename Order>
ChainWalk WalkForward(TiffObject::LoopReads& reads, const TiffObject& object, std::int32_t target) {
  std::int32_t ifdOffset = object.mFirstOffset;
  // The pages of one file mostly have the same number of entries, so the next pointer is read
  // where the previous IFD's count puts it, alongside this IFD's own count rather than after
  // it, and taken only when that count confirms the place: each step then waits for one load
  // instead of two. The same steps also ask for the IFD a few strides ahead, where a chain
  // that runs through the file at an even pace will be.
  std::int64_t guessedCount = 0;
  std::int64_t stride = 0;
  // Chains nearly always run forward through the file, and while every offset is larger than
  // the one before none can repeat: this loop keeps nothing, and holds only registers.
  for (std::int32_t index = 0; index < target; ++index) {
    const std::int64_t ahead = ifdOffset + kStepsAhead * stride;
    reads.Prefetch(ahead);
    reads.Prefetch(NextPointerOffset(ahead, guessedCount));
    const std::int64_t guessedAt = NextPointerOffset(ifdOffset, guessedCount);
    std::int32_t guessedNext = 0;
    const bool peeked = reads.Peek32<Order>(guessedAt, guessedNext);
    const std::int32_t entryCount = reads.Long16<Order>(ifdOffset);
    std::int32_t next = guessedNext;
    // Both tests in one, without a branch between them.
    if (peeked & (entryCount == guessedCount)) [[likely]] {
      reads.Take(guessedAt, kOffsetSize);
    } else {
      next = reads.Long32<Order>(NextPointerOffset(ifdOffset, entryCount));
      guessedCount = entryCount;
    }
    if (next == 0) return {ifdOffset, index, ChainStop::EndMarker};
    if (next == -1) return {ifdOffset, index, ChainStop::MinusOne};
    if (next <= ifdOffset) return WalkTracked(reads, object, ifdOffset, index, next, target);
    stride = next - ifdOffset;
    ifdOffset = next;
    if (++index >= target) break;
    RunConfirmed<Order>(reads, target, guessedCount, ifdOffset, index, stride);
    --index;  // the loop's own step counts it again
  }
  return {ifdOffset, std::max(target, 0), ChainStop::Target};
}

}  // namespace

ChainWalk WalkChain(TiffObject& object, std::int32_t target) {
  TiffObject::LoopReads reads(object);
  if (reads.order() == access::ByteOrder::Little) {
    return WalkForward<TiffObject::FixedOrder<access::ByteOrder::Little>>(reads, object, target);
  }
  return WalkForward<TiffObject::FixedOrder<access::ByteOrder::Big>>(reads, object, target);
}

std::optional<std::int32_t> LocateIfd(TiffObject& object, std::int32_t IFDEntry) {
  if (IFDEntry == 0) return object.mFirstOffset;
  if (IFDEntry < 0 || IFDEntry > object.mIFDCount - 1) return std::nullopt;
  const ChainWalk walk = WalkChain(object, IFDEntry);
  switch (walk.stop) {
    case ChainStop::Target:
      return walk.ifdOffset;
    case ChainStop::MinusOne:
      return 0;
    case ChainStop::EndMarker:
    case ChainStop::Repeat:
      // Counted at open time, gone now: the file changed underneath.
      return std::nullopt;
  }
  return std::nullopt;
}

std::int32_t TIFFNextOffset(TiffObject& object, std::int32_t IFDEntry) {
  auto call = object.BeginCall();
  return LocateIfd(object, IFDEntry).value_or(-1);
}

std::int32_t TIFFTagCount(TiffObject& object, std::int32_t lIFDEntry) {
  auto call = object.BeginCall();
  const std::optional<std::int32_t> ifdOffset = LocateIfd(object, lIFDEntry);
  if (!ifdOffset) {
    // No IFD to read from; without a file this still fails as the read would.
    object.RequireOpen();
    return -1;
  }
  return object.ReadLong(kEntryCountSize, *ifdOffset);
}

std::int32_t TIFFCountIFD(TiffObject& object) {
  auto call = object.BeginCall();
  const ChainWalk walk = WalkChain(object, std::numeric_limits<std::int32_t>::max());
  // Every stop ends the chain: a repeat counts the distinct IFDs walked before it.
  if (walk.stop == ChainStop::Target) access::Fail(access::FailureKind::Overflow);
  return walk.index + 1;
}

}  // namespace morvane::directory
