// Free-space maps of a container: which pages are in use, and handing pages out and back.
//
// Three bitmaps live in memory for the container's lifetime and are written through:
//   PFS  one bit per page (map index k = page - 1): 1 free, 0 in use. Alone decides allocation.
//   GAM  one bit per extent: 1 the extent is wholly free.
//   SGAM one bit per extent: 1 the extent is mixed (several owners or map pages) and has room.
// An extent with both bits 0 is full or reserved for the one file that took it (uniform); it is
// found again only through the near-page step of GetPages.
// Map pages sit inside the extents they describe; their places follow from the header counts:
// PFS page i is page 1 + i*EPP*EPC, GAM page i is 2 + i*EPG*EPC and its SGAM twin the next page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/PageFileManager.h"

namespace quor {

// Growable list of page numbers, item numbers and flags of the container.
using TIntegerArray = std::vector<int32_t>;

// Helpers for writing runs of whole pages in one system call: the 32-byte page header of a
// record, and the XOR checksum (checksum type 0) computed a word pair at a time.
void StorePageHeader(const TPageRecord& page, uint8_t* out);
uint32_t XorChecksum(const uint8_t* data, int length);

// Largest page size a container may have; larger ones come from damaged headers.
inline constexpr int32_t kMaxPageSize = 16 * 1024 * 1024;

// Map geometry of one page size and extent size (all zero when the sizes are unusable).
struct TFreeSpaceGeometry {
  int32_t UsableSize = 0;
  int32_t ExtentPageCount = 0;  // EPC
  int32_t PFSByteCount = 0;     // data length of a PFS page
  int32_t ExtentsPerPFS = 0;    // EPP
  int32_t GAMByteCount = 0;     // data length of a GAM or SGAM page
  int32_t ExtentsPerGAM = 0;    // EPG

  TFreeSpaceGeometry() = default;
  TFreeSpaceGeometry(int32_t pageSize, int32_t extentPageCount);
  // Page numbers of map page i, in 64 bits: forged counts must not wrap around.
  int64_t PFSPageNo(int64_t i) const { return 1 + i * ExtentsPerPFS * ExtentPageCount; }
  int64_t GAMPageNo(int64_t i) const { return 2 + i * ExtentsPerGAM * ExtentPageCount; }
  int64_t SGAMPageNo(int64_t i) const { return GAMPageNo(i) + 1; }
  bool Valid() const { return ExtentsPerGAM > 0; }
};

class TFreeSpaceManager {
 public:
  // Loads all three bitmaps; raises when the header's map counts cannot cover the extents or a
  // map page cannot be read.
  explicit TFreeSpaceManager(TPageFileManager& pageFile);
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  // Hands out Count free pages, preferring the extent of NearPage, then extents in order, then
  // new extents at the end. Uniform asks for extents shared with no other owner. On failure (the
  // container could not grow) nothing of this call stays allocated.
  bool GetPages(int32_t count, int32_t nearPage, TIntegerArray& pages, bool uniform);
  // Marks the pages free; numbers at or beyond PageCount (and page 0) are ignored.
  void FreePages(const TIntegerArray& pages);

  // Write the map pages whose flag is 1 (one flag per PFS page, per GAM page).
  void SavePFS(const TIntegerArray& dirty);
  void SaveGAM(const TIntegerArray& dirty);

  // Read-only views, for checks and tests.
  const TFreeSpaceGeometry& Geometry() const { return geo_; }
  bool IsPageFree(int32_t pageNo) const;
  // The free bits of pages 1.. in page order (bit k of byte k / 8 for page k + 1).
  const std::vector<uint8_t>& FreeBits() const { return pfs_; }
  bool ExtentGAM(int32_t extent) const { return GetBit(gam_, extent); }
  bool ExtentSGAM(int32_t extent) const { return GetBit(sgam_, extent); }
  int32_t ExtentCount() const { return extentCount_; }
  int32_t FreeExtentCount() const { return freeExtents_; }
  int32_t MixedExtentCount() const { return mixedExtents_; }
  const TIntegerArray& PFSPageMap() const { return pfsPageMap_; }
  const TIntegerArray& GAMPageMap() const { return gamPageMap_; }
  int32_t FreePageCount() const;

 private:
  enum class Map : uint8_t { PFS, GAM, SGAM };
  struct UndoEntry {
    Map map;
    int32_t byte;
    uint8_t old;
  };

  void LoadPFS();
  void LoadGAM();
  static bool GetBit(const std::vector<uint8_t>& bits, int64_t n) {
    return (bits[size_t(n >> 3)] >> (n & 7)) & 1;
  }
  void SetBit(Map map, int64_t n, bool value);
  std::vector<uint8_t>& Bits(Map map);
  void TakeFromExtent(int32_t e, int32_t count, TIntegerArray& pages, bool uniform,
                      TIntegerArray& pfsDirty, TIntegerArray& gamDirty);
  int32_t AddExtents(int32_t needed, bool uniform, TIntegerArray& pfsDirty, TIntegerArray& gamDirty);
  bool ExtentAllFree(int32_t e) const;
  void MarkDirty(TIntegerArray& dirty, int32_t index);
  // Writes the dirty map pages of one GetPages or FreePages call: GAM pages (with their SGAM
  // twins where those changed) before PFS pages; neighbouring whole pages go out in one call.
  void SaveDirty(TIntegerArray& pfsDirty, TIntegerArray& gamDirty);
  // Extra wholly free extents added when the container grows, so that a growing file does not
  // extend the container at every call.
  int32_t GrowthReserve(int32_t extentsBefore) const;

  // A GetPages call that fails undoes its in-memory changes so that no page stays marked used
  // without an owner.
  struct Snapshot {
    int32_t extentCount, freeExtents, mixedExtents, pfsPageCount, gamPageCount;
    size_t pfsSize, gamSize, pfsMapSize, gamMapSize;
  };
  Snapshot TakeSnapshot() const;
  void Rollback(const Snapshot& s);

  TPageFileManager& pf_;
  TFreeSpaceGeometry geo_;
  std::vector<uint8_t> pfs_, gam_, sgam_;
  TIntegerArray pfsPageMap_, gamPageMap_;
  int32_t extentCount_ = 0;
  int32_t freeExtents_ = 0;
  int32_t mixedExtents_ = 0;
  bool logging_ = false;
  std::vector<uint8_t> sgamDirty_;  // GAM pages whose SGAM twin changed in the current call
  std::vector<uint8_t> run_;
  std::vector<UndoEntry> undo_;
};

}  // namespace quor
