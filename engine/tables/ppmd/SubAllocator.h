// Unit allocator of the PPMd model. All memory lives in one heap of 12-byte units addressed by
// 32-bit offsets, so that the model fills (and restarts) at exactly the same byte on every
// machine. Contexts are taken from the top of the free gap downwards, symbol lists from its
// bottom upwards; freed blocks go to per-size free lists and are never merged. The lowest
// kReserveUnits units are held back at every start and handed out only once the gap and the
// lists can no longer serve a symbol list.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace quor::ppmd {

using Ref = uint32_t;  // offset into the heap; 0 is the null reference

class SubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexes = 38;
  static constexpr uint32_t kReserveUnits = 128 * 128;

  SubAllocator();

  // Reserves `megabytes` MB of heap. False when the memory cannot be had.
  bool Start(uint32_t megabytes);
  // Empties the heap: no free blocks, the reserve held, the whole rest one gap.
  void Init();

  uint8_t* Base() { return base_; }
  const uint8_t* Base() const { return base_; }

  // Each answers 0 when the memory is exhausted.
  Ref AllocContext();
  Ref AllocUnits(int nu);
  // Moves a list of `oldNu` units to room for one unit more when its size class changes; the
  // old block is freed only once the new one is had.
  Ref ExpandUnits(Ref old, int oldNu);
  Ref ShrinkUnits(Ref old, int oldNu, int newNu);
  void FreeUnits(Ref p, int nu) { InsertNode(p, units2Indx_[nu - 1]); }

  static uint32_t U2B(int nu) { return kUnitSize * static_cast<uint32_t>(nu); }

 private:
  uint32_t Load32(Ref p) const {
    uint32_t v;
    std::memcpy(&v, base_ + p, 4);
    return v;
  }
  void Store32(Ref p, uint32_t v) { std::memcpy(base_ + p, &v, 4); }

  void InsertNode(Ref p, int indx) {
    Store32(p, freeList_[indx]);
    freeList_[indx] = p;
  }
  Ref RemoveNode(int indx) {
    Ref r = freeList_[indx];
    freeList_[indx] = Load32(r);
    return r;
  }
  // Keeps the first units of `p` for class newIndx and frees the tail.
  void SplitBlock(Ref p, int oldIndx, int newIndx);
  Ref AllocUnitsRare(int indx);

  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* base_ = nullptr;
  uint32_t units_ = 0;  // units of the heap proper (without the null unit in front)
  Ref freeList_[kIndexes] = {};
  Ref loUnit_ = 0, hiUnit_ = 0;  // the gap
  bool reserveHeld_ = false;
  uint8_t indx2Units_[kIndexes];
  uint8_t units2Indx_[128];
};

}  // namespace quor::ppmd
