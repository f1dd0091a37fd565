/*
 * Hands out blocks of 12-byte units from one heap, sorted into 38 size classes with a free list
 * each. Start reserves the memory and Init must follow it before the first allocation; calling
 * Init again empties the heap. Requests are met from their free list or from the gap between
 * loUnit_ and hiUnit_, and failing both by AllocUnitsRare, which glues, splits or takes room from
 * the text area. A result of 0 means that nothing was left.
 */
#include "engine/tables/ppmd/SubAllocator.h"

#include <new>

namespace quor::ppmd {

namespace {
// Free-block header while the free lists are being glued: a stamp that no used block can carry
// at its first two bytes (a context's symbol count or a symbol entry's symbol and frequency),
// the block's size in units and a ring of all free blocks.
constexpr uint16_t kFreeStamp = 0xFFFF;
}  // namespace

// Class sizes run from 1 to 4 by one, 6 to 12 by two, 15 to 24 by three and 28 to 128 by four.
// units2Indx_[n - 1] is the smallest class that holds n units, so 5 units land in the class of 6.
SubAllocator::SubAllocator() {
  int i = 0, k = 1;
  for (; i < 4; i++, k += 1) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < 8; i++, k += 2) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < 12; i++, k += 3) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < kIndexes; i++, k += 4) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k = 0, i = 0; k < 128; k++) {
    i += (indx2Units_[i] < k + 1);
    units2Indx_[k] = static_cast<uint8_t>(i);
  }
}

bool SubAllocator::Start(uint32_t megabytes) {
  const uint64_t bytes = static_cast<uint64_t>(megabytes) << 20;
  // One spare unit in front (the null reference and the glue ring's head) and one behind (a
  // guard that stops gluing at the heap's end).
  const uint64_t total = bytes + 2 * kUnitSize;
  // Refs have 32 bits, so 4095 MB is the largest size that passes.
  if (megabytes == 0 || total > 0xFFFFFFF0u) return false;
  try {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(total);
  } catch (const std::bad_alloc&) {
    heap_.reset();
    return false;
  }
  base_ = heap_.get();
  size_ = static_cast<uint32_t>(bytes);
  std::memset(base_, 0, kUnitSize);
  std::memset(base_ + kUnitSize + size_, 0, kUnitSize);
  return true;
}

void SubAllocator::Init() {
  for (auto& f : freeList_) f = 0;
  const Ref start = kUnitSize;
  text_ = start;
  hiUnit_ = start + size_;
  // Units get seven eighths, rounded down to whole units: of 1 MB they take 917448 bytes and leave
  // 131128 for text.
  const uint32_t diff = kUnitSize * (size_ / 8 / kUnitSize * 7);
  loUnit_ = unitsStart_ = hiUnit_ - diff;
  glueCount_ = 0;
}

void SubAllocator::SplitBlock(Ref p, int oldIndx, int newIndx) {
  int uDiff = indx2Units_[oldIndx] - indx2Units_[newIndx];
  p += U2B(indx2Units_[newIndx]);
  int i = units2Indx_[uDiff - 1];
  // A remainder that is no class size is cut in two: 12 units less 1 leaves 11, filed as 10 and 1.
  if (indx2Units_[i] != uDiff) {
    InsertNode(p, --i);
    p += U2B(i = indx2Units_[i]);
    uDiff -= i;
  }
  InsertNode(p, units2Indx_[uDiff - 1]);
}

void SubAllocator::GlueFreeBlocks() {
  // Block header fields: stamp @0, units @2, next @4, prev @8. The ring's head is the spare unit.
  auto next = [&](Ref p) { return Load32(p + 4); };
  auto prev = [&](Ref p) { return Load32(p + 8); };
  auto setNext = [&](Ref p, Ref v) { Store32(p + 4, v); };
  auto setPrev = [&](Ref p, Ref v) { Store32(p + 8, v); };
  auto nu = [&](Ref p) { return static_cast<uint32_t>(Load16(p + 2)); };
  const Ref head = 0;
  setNext(head, head);
  setPrev(head, head);
  // Stops a merge at the untouched gap, whose stale bytes could read as a stamp. Without a gap
  // this address may belong to a live context and must not be written.
  if (loUnit_ != hiUnit_) Store16(loUnit_, 0);
  for (int i = 0; i < kIndexes; i++) {
    while (freeList_[i]) {
      Ref p = RemoveNode(i);
      // Insert right after the head.
      Ref n = next(head);
      setNext(p, n);
      setPrev(p, head);
      setNext(head, p);
      setPrev(n, p);
      Store16(p, kFreeStamp);
      Store16(p + 2, indx2Units_[i]);
    }
  }
  for (Ref p = next(head); p != head; p = next(p)) {
    for (;;) {
      Ref p1 = p + U2B(static_cast<int>(nu(p)));
      // The size field has 16 bits, so a merged block stays below 65536 units.
      if (Load16(p1) != kFreeStamp || nu(p) + nu(p1) >= 0x10000) break;
      setNext(prev(p1), next(p1));
      setPrev(next(p1), prev(p1));
      Store16(p + 2, static_cast<uint16_t>(nu(p) + nu(p1)));
    }
  }
  Ref p;
  while ((p = next(head)) != head) {
    setNext(prev(p), next(p));
    setPrev(next(p), prev(p));
    int sz = static_cast<int>(nu(p));
    for (; sz > 128; sz -= 128, p += U2B(128)) InsertNode(p, kIndexes - 1);
    int i = units2Indx_[sz - 1];
    if (indx2Units_[i] != sz) {
      // Here k is 1 to 3, and list k - 1 holds blocks of exactly k units: 13 units become 12 and
      // 1.
      int k = sz - indx2Units_[--i];
      InsertNode(p + U2B(sz - k), k - 1);
    }
    InsertNode(p, i);
  }
}

Ref SubAllocator::AllocUnitsRare(int indx) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    GlueFreeBlocks();
    if (freeList_[indx]) return RemoveNode(indx);
  }
  int i = indx;
  do {
    if (++i == kIndexes) {
      // Only searches that find no larger block count down, so 255 of them pass between two
      // gluings.
      glueCount_--;
      const uint32_t bytes = U2B(indx2Units_[indx]);
      if (unitsStart_ - text_ > bytes) return unitsStart_ -= bytes;
      return 0;
    }
  } while (!freeList_[i]);
  Ref r = RemoveNode(i);
  SplitBlock(r, i, indx);
  return r;
}

Ref SubAllocator::AllocUnits(int nu) {
  const int indx = units2Indx_[nu - 1];
  if (freeList_[indx]) return RemoveNode(indx);
  const uint32_t bytes = U2B(indx2Units_[indx]);
  if (hiUnit_ - loUnit_ >= bytes) {
    Ref r = loUnit_;
    loUnit_ += bytes;
    return r;
  }
  return AllocUnitsRare(indx);
}

Ref SubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0]) return RemoveNode(0);
  return AllocUnitsRare(0);
}

Ref SubAllocator::ExpandUnits(Ref old, int oldNu) {
  const int i0 = units2Indx_[oldNu - 1], i1 = units2Indx_[oldNu];
  if (i0 == i1) return old;
  Ref p = AllocUnits(oldNu + 1);
  // On failure the old block stays allocated and unchanged.
  if (p) {
    std::memmove(base_ + p, base_ + old, U2B(oldNu));
    InsertNode(old, i0);
  }
  return p;
}

Ref SubAllocator::ShrinkUnits(Ref old, int oldNu, int newNu) {
  const int i0 = units2Indx_[oldNu - 1], i1 = units2Indx_[newNu - 1];
  if (i0 == i1) return old;
  // Moving to a free block of the wanted class returns the old one whole. Otherwise the tail is
  // split off in place, which needs no new memory.
  if (freeList_[i1]) {
    Ref p = RemoveNode(i1);
    std::memmove(base_ + p, base_ + old, U2B(newNu));
    InsertNode(old, i0);
    return p;
  }
  SplitBlock(old, i0, i1);
  return old;
}

}  // namespace quor::ppmd
