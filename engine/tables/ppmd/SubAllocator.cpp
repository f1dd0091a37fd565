/*
 * Serves blocks of whole units from 38 size classes, rounding each request up to the next class.
 * Start reserves the heap, and Init must follow before the first allocation, since it sets the gap
 * and empties the lists. List requests try their own free list, then the gap, then a larger free
 * block that is split.
 */
#include "engine/tables/ppmd/SubAllocator.h"

#include <new>

namespace quor::ppmd {

SubAllocator::SubAllocator() {
  int i = 0, k = 1;
  for (; i < 4; i++, k += 1) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < 8; i++, k += 2) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < 12; i++, k += 3) indx2Units_[i] = static_cast<uint8_t>(k);
  for (k++; i < kIndexes; i++, k += 4) indx2Units_[i] = static_cast<uint8_t>(k);
  // Maps a unit count less one to the smallest class that holds it: 5 units give index 4, the
  // class of 6.
  for (k = 0, i = 0; k < 128; k++) {
    i += (indx2Units_[i] < k + 1);
    units2Indx_[k] = static_cast<uint8_t>(i);
  }
}

bool SubAllocator::Start(uint32_t megabytes) {
  const uint64_t units = (static_cast<uint64_t>(megabytes) << 20) / kUnitSize;
  // One spare unit in front keeps offset 0 free as the null reference.
  const uint64_t total = (units + 1) * kUnitSize;
  // The reserve and a fresh model must fit with room to spare.
  if (units < 2 * kReserveUnits || total > 0xFFFFFFF0u) return false;
  try {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(total);
  } catch (const std::bad_alloc&) {
    heap_.reset();
    return false;
  }
  base_ = heap_.get();
  units_ = static_cast<uint32_t>(units);
  std::memset(base_, 0, kUnitSize);
  return true;
}

void SubAllocator::Init() {
  for (auto& f : freeList_) f = 0;
  loUnit_ = kUnitSize + U2B(kReserveUnits);
  hiUnit_ = kUnitSize + kUnitSize * units_;
  reserveHeld_ = true;
}

void SubAllocator::SplitBlock(Ref p, int oldIndx, int newIndx) {
  int uDiff = indx2Units_[oldIndx] - indx2Units_[newIndx];
  p += U2B(indx2Units_[newIndx]);
  int i = units2Indx_[uDiff - 1];
  // For example, cutting 128 units to 1 leaves 127, freed as blocks of 124 and 3.
  if (indx2Units_[i] != uDiff) {
    // No class of that size: the largest class below it, then the 1 to 3 units left over.
    InsertNode(p, --i);
    p += U2B(i = indx2Units_[i]);
    uDiff -= i;
  }
  InsertNode(p, units2Indx_[uDiff - 1]);
}

Ref SubAllocator::AllocUnitsRare(int indx) {
  if (reserveHeld_) {
    reserveHeld_ = false;
    for (uint32_t u = 0; u < kReserveUnits; u += 128)
      InsertNode(kUnitSize + U2B(static_cast<int>(u)), kIndexes - 1);
  }
  // The requested class itself was empty a moment ago and is not looked at again.
  for (int i = indx + 1; i < kIndexes; i++) {
    if (freeList_[i]) {
      Ref r = RemoveNode(i);
      SplitBlock(r, i, indx);
      return r;
    }
  }
  return 0;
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
  // Both ends of the gap move by whole units, so a gap that is not empty has room for a context.
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  return AllocUnits(1);
}

Ref SubAllocator::ExpandUnits(Ref old, int oldNu) {
  // Growing from 5 to 6 units stays in the class of 6, while 6 to 7 moves to the class of 8.
  const int i0 = units2Indx_[oldNu - 1], i1 = units2Indx_[oldNu];
  if (i0 == i1) return old;
  Ref p = AllocUnits(oldNu + 1);
  if (p) {
    std::memmove(base_ + p, base_ + old, U2B(oldNu));
    // Must follow the copy, because the list link overwrites the block's first four bytes. On
    // failure the old block stays with the caller.
    InsertNode(old, i0);
  }
  return p;
}

Ref SubAllocator::ShrinkUnits(Ref old, int oldNu, int newNu) {
  const int i0 = units2Indx_[oldNu - 1], i1 = units2Indx_[newNu - 1];
  if (i0 == i1) return old;
  // Reusing a free block of the smaller class keeps the larger one whole instead of splitting it.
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
