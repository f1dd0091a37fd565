// Unit allocator of the PPMd model. All memory lives in one heap; blocks are addressed by 32-bit
// offsets into it so that the model fills (and restarts) at exactly the same point on every
// machine: a unit is 12 bytes, a context takes one unit, a symbol entry six bytes.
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

  SubAllocator();

  // Reserves `megabytes` MB of heap. False when the memory cannot be had.
  bool Start(uint32_t megabytes);
  // Empties the heap: text area at the bottom, units above it.
  void Init();

  uint8_t* Base() { return base_; }
  const uint8_t* Base() const { return base_; }

  Ref AllocContext();
  Ref AllocUnits(int nu);
  Ref ExpandUnits(Ref old, int oldNu);
  Ref ShrinkUnits(Ref old, int oldNu, int newNu);
  void FreeUnits(Ref p, int nu) { InsertNode(p, units2Indx_[nu - 1]); }

  // The text area grows upwards from the heap start; the model stores raw input bytes there.
  Ref Text() const { return text_; }
  void SetText(Ref t) { text_ = t; }
  Ref UnitsStart() const { return unitsStart_; }

  static uint32_t U2B(int nu) { return kUnitSize * static_cast<uint32_t>(nu); }

 private:
  uint32_t Load32(Ref p) const {
    uint32_t v;
    std::memcpy(&v, base_ + p, 4);
    return v;
  }
  void Store32(Ref p, uint32_t v) { std::memcpy(base_ + p, &v, 4); }
  uint16_t Load16(Ref p) const {
    uint16_t v;
    std::memcpy(&v, base_ + p, 2);
    return v;
  }
  void Store16(Ref p, uint16_t v) { std::memcpy(base_ + p, &v, 2); }

  void InsertNode(Ref p, int indx) {
    Store32(p, freeList_[indx]);
    freeList_[indx] = p;
  }
  Ref RemoveNode(int indx) {
    Ref r = freeList_[indx];
    freeList_[indx] = Load32(r);
    return r;
  }
  void SplitBlock(Ref p, int oldIndx, int newIndx);
  void GlueFreeBlocks();
  Ref AllocUnitsRare(int indx);

  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;  // bytes of the heap proper (without the guard unit)
  Ref freeList_[kIndexes] = {};
  Ref text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
  int glueCount_ = 0;
  uint8_t indx2Units_[kIndexes];
  uint8_t units2Indx_[128];
};

}  // namespace quor::ppmd
