/*
 * Keeps track of which pages and extents of a container are free, hands pages out and takes them
 * back. The three bitmaps are loaded whole by the constructor and changed in memory through
 * SetBit, with freeExtents_ and mixedExtents_ adjusted beside them. GetPages searches existing
 * extents, then grows the maps through AddExtents and the container through AddPages, and writes
 * the touched map pages last with SaveDirty. While it runs, undo_ and a Snapshot let Rollback
 * restore the earlier state. FreePages changes the same bitmaps and ends in SaveDirty too.
 */
#include "engine/container/FreeSpaceManager.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <set>

#include "engine/container/QSFSFileCtrl.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

static_assert(std::endian::native == std::endian::little, "page words are stored little-endian");

void StorePageHeader(const TPageRecord& page, uint8_t* out) {
  std::memset(out, 0, kPageHeaderSize);
  const uint32_t next = uint32_t(page.NextPageNo);
  std::memcpy(out + kPhNextPageNo, &next, 4);
  std::memcpy(out + kPhDataChecksum, &page.DataChecksum, 4);
  out[kPhPageType] = page.PageType;
  out[kPhEncryptionType] = page.EncryptionType;
  out[kPhChecksumType] = page.ChecksumType;
}

uint32_t XorChecksum(const uint8_t* data, int length) {
  // XOR of the 32-bit words, folded from four independent 64-bit lanes so that the loop runs
  // at memory speed; trailing bytes beyond the last whole word are not covered.
  const int words = length / 4;
  const size_t bytes = size_t(words) * 4;
  uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    uint64_t w0, w1, w2, w3;
    std::memcpy(&w0, data + i, 8);
    std::memcpy(&w1, data + i + 8, 8);
    std::memcpy(&w2, data + i + 16, 8);
    std::memcpy(&w3, data + i + 24, 8);
    a0 ^= w0;
    a1 ^= w1;
    a2 ^= w2;
    a3 ^= w3;
  }
  uint64_t acc = a0 ^ a1 ^ a2 ^ a3;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    acc ^= w;
  }
  // XOR can be grouped in any order, so folding the two halves gives the same result as going word
  // by word. For 44 bytes the first loop takes 32, the second takes 8, and the last word is added
  // below.
  uint32_t x = uint32_t(acc) ^ uint32_t(acc >> 32);
  if (i < bytes) {
    uint32_t w;
    std::memcpy(&w, data + i, 4);
    x ^= w;
  }
  return x;
}

// Derives how many extents one map page can describe, rounding down so that a page holds whole
// extents. With 4096-byte pages and 8-page extents, 4064 bytes remain after the 32-byte header, or
// 32512 bits: a PFS page covers 32512 / 8 = 4064 extents and a GAM page 32512 extents. PFS page 1
// then is page 32513. An early return leaves every field zero, which Valid() reports as false.
TFreeSpaceGeometry::TFreeSpaceGeometry(int32_t pageSize, int32_t extentPageCount) {
  if (pageSize <= kPageHeaderSize || extentPageCount <= 0) return;  // a damaged header: all zero
  const int64_t usable = int64_t(pageSize) - kPageHeaderSize;
  const int64_t bits = usable * 8;
  const int64_t pfsBytes = (bits - bits % extentPageCount) / 8;
  const int64_t perPfs = pfsBytes * 8 / extentPageCount;
  if (perPfs <= 0) return;
  const int64_t gamBytes = (bits - bits % perPfs) / 8;
  const int64_t perGam = gamBytes * 8;
  // Geometry whose counts do not fit 32 bits belongs to no container this system can hold.
  if (perGam > INT32_MAX) return;
  UsableSize = int32_t(usable);
  ExtentPageCount = extentPageCount;
  PFSByteCount = int32_t(pfsBytes);
  ExtentsPerPFS = int32_t(perPfs);
  GAMByteCount = int32_t(gamBytes);
  ExtentsPerGAM = int32_t(perGam);
}

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pageFile)
    : pf_(pageFile), geo_(pageFile.PageSize(), pageFile.ExtentPageCount()) {
  if (pf_.PageSize() < 1024) throw Exception("TFreeSpaceManager.Create - page size should be >= 1 Kb.");
  if (pf_.PageSize() > kMaxPageSize || !geo_.Valid())
    throw Exception("TFreeSpaceManager.Create - page size should be <= " + std::to_string(kMaxPageSize / 1024) +
                    " Kb.");
  // The GAM and SGAM pages of a map boundary must fit in the extent that holds them.
  if (pf_.ExtentPageCount() < 3)
    throw Exception("TFreeSpaceManager.Create - extent page count should be >= 3 pages.");
  // Page 0 is the container header and belongs to no extent, hence the minus one. With 8-page
  // extents, 17 pages make 2 extents; a remainder too small for an extent is not counted.
  extentCount_ = int32_t((int64_t(pf_.PageCount()) - 1) / geo_.ExtentPageCount);
  if (extentCount_ < 0) extentCount_ = 0;
  // GetBit and SetBit index the bitmaps without a range check, so the map pages must cover every
  // extent before anything below may look at a bit.
  if (int64_t(pf_.PFSPageCount()) * geo_.ExtentsPerPFS < extentCount_)
    throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (int64_t(pf_.GAMPageCount()) * geo_.ExtentsPerGAM < extentCount_)
    throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  // Map pages lie inside the container and its file; counts beyond them come from a damaged
  // header (and would have the maps allocate memory for pages that do not exist).
  const int64_t lastPfs = geo_.PFSPageNo(int64_t(pf_.PFSPageCount()) - 1);
  // The SGAM page is the higher one of each pair, so testing it covers the GAM page as well. With
  // a count of zero the index is -1 and the result means nothing, which is why the test below
  // looks at the count first.
  const int64_t lastGam = geo_.SGAMPageNo(int64_t(pf_.GAMPageCount()) - 1);
  const int64_t pagesInFile = pf_.StreamSize() / pf_.PageSize();
  const int64_t limit = std::min<int64_t>(pf_.PageCount(), pagesInFile);
  if (pf_.PFSPageCount() < 0 || pf_.GAMPageCount() < 0 || (pf_.PFSPageCount() > 0 && lastPfs >= limit) ||
      (pf_.GAMPageCount() > 0 && lastGam >= limit))
    throw Exception("TFreeSpaceManager.Create - map page counts do not fit the container, PFSPageCount = " +
                    std::to_string(pf_.PFSPageCount()) + ", GAMPageCount = " + std::to_string(pf_.GAMPageCount()));
  LoadPFS();
  LoadGAM();
  // The counters are computed from the bits once, here. From then on each change of a GAM or SGAM
  // bit has to adjust its counter, because GetPages relies on them to skip its scan.
  for (int32_t e = 0; e < extentCount_; ++e) {
    if (GetBit(gam_, e)) ++freeExtents_;
    if (GetBit(sgam_, e)) ++mixedExtents_;
  }
}

// Reads each PFS page straight into its slice of pfs_, so page i starts at byte i * PFSByteCount
// and bit k of the whole vector is page k + 1. The length passed must be the one used when saving,
// since the page checksum covers just those bytes.
void TFreeSpaceManager::LoadPFS() {
  const int32_t n = pf_.PFSPageCount();
  pfs_.assign(size_t(std::max(n, 0)) * geo_.PFSByteCount, 0);
  pfsPageMap_.clear();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pageNo = int32_t(geo_.PFSPageNo(i));
    TPageRecord rec;
    rec.pData = pfs_.data() + size_t(i) * geo_.PFSByteCount;
    if (!pf_.ReadPage(rec, pageNo, std::string(), geo_.PFSByteCount))
      throw Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
    pfsPageMap_.push_back(pageNo);
  }
}

// Fills gam_ and sgam_ in parallel, with the same size and the same slices. gamPageMap_ keeps the
// GAM page number only; the SGAM twin is reached as that number plus one everywhere.
void TFreeSpaceManager::LoadGAM() {
  const int32_t n = pf_.GAMPageCount();
  gam_.assign(size_t(std::max(n, 0)) * geo_.GAMByteCount, 0);
  sgam_.assign(gam_.size(), 0);
  gamPageMap_.clear();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pageNo = int32_t(geo_.GAMPageNo(i));
    TPageRecord rec;
    rec.pData = gam_.data() + size_t(i) * geo_.GAMByteCount;
    if (!pf_.ReadPage(rec, pageNo, std::string(), geo_.GAMByteCount))
      throw Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(pageNo));
    rec.pData = sgam_.data() + size_t(i) * geo_.GAMByteCount;
    if (!pf_.ReadPage(rec, pageNo + 1, std::string(), geo_.GAMByteCount))
      throw Exception("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(pageNo));
    gamPageMap_.push_back(pageNo);
  }
}

std::vector<uint8_t>& TFreeSpaceManager::Bits(Map map) {
  switch (map) {
    case Map::PFS: return pfs_;
    case Map::GAM: return gam_;
    default: return sgam_;
  }
}

// Changes one bit and leaves the counters and the PFS and GAM dirty flags to the caller. Bit 10,
// for example, is mask 4 in byte 1. A bit that already has the value returns early, so it adds
// neither an undo entry nor an SGAM dirty flag.
void TFreeSpaceManager::SetBit(Map map, int64_t n, bool value) {
  auto& bits = Bits(map);
  uint8_t& byte = bits[size_t(n >> 3)];
  const uint8_t mask = uint8_t(1u << (n & 7));
  const uint8_t updated = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
  if (updated == byte) return;
  // The whole old byte is kept, not the bit, so Rollback has to replay entries from newest to
  // oldest.
  if (logging_) undo_.push_back({map, int32_t(n >> 3), byte});
  byte = updated;
  // SGAM changes are tracked apart from gamDirty so that SaveDirty can leave out an SGAM page
  // whose bits stayed the same.
  if (map == Map::SGAM) {
    const size_t gamPage = size_t(n / geo_.ExtentsPerGAM);
    if (sgamDirty_.size() <= gamPage) sgamDirty_.resize(gamPage + 1, 0);
    sgamDirty_[gamPage] = 1;
  }
}

// Page 0 gives k = -1 and counts as not free, as does a page past the end of the PFS maps.
bool TFreeSpaceManager::IsPageFree(int32_t pageNo) const {
  const int64_t k = int64_t(pageNo) - 1;
  if (k < 0 || size_t(k >> 3) >= pfs_.size()) return false;
  return GetBit(pfs_, k);
}

// Stops at the last extent in use, because a PFS page added by AddExtents starts with all bits
// set, including those of extents that do not exist yet.
int32_t TFreeSpaceManager::FreePageCount() const {
  int32_t n = 0;
  const int64_t pages = int64_t(extentCount_) * geo_.ExtentPageCount;
  for (int64_t k = 0; k < pages; ++k) n += GetBit(pfs_, k);
  return n;
}

bool TFreeSpaceManager::ExtentAllFree(int32_t e) const {
  const int64_t k0 = int64_t(e) * geo_.ExtentPageCount;
  for (int64_t k = k0; k < k0 + geo_.ExtentPageCount; ++k)
    if (!GetBit(pfs_, k)) return false;
  return true;
}

// The flag lists are sized when a call starts, but AddExtents may append map pages later in the
// same call, so the list grows on demand.
void TFreeSpaceManager::MarkDirty(TIntegerArray& dirty, int32_t index) {
  if (size_t(index) >= dirty.size()) dirty.resize(size_t(index) + 1, 0);
  dirty[size_t(index)] = 1;
}

// Takes free pages of extent e in ascending order until pages holds count entries in total,
// counting those found in earlier extents. It decides by the PFS bits alone and does not check
// that the extent suits the request; GetPages does that. With 8-page extents, asking for 3 pages
// of a free extent 2 scans from k = 16 and yields pages 17, 18 and 19.
void TFreeSpaceManager::TakeFromExtent(int32_t e, int32_t count, TIntegerArray& pages, bool uniform,
                                       TIntegerArray& pfsDirty, TIntegerArray& gamDirty) {
  const int64_t k0 = int64_t(e) * geo_.ExtentPageCount;
  const int64_t kLast = k0 + geo_.ExtentPageCount - 1;
  for (int64_t k = k0; k <= kLast && int32_t(pages.size()) < count; ++k) {
    if (!GetBit(pfs_, k)) continue;
    SetBit(Map::PFS, k, false);
    MarkDirty(pfsDirty, e / geo_.ExtentsPerPFS);
    pages.push_back(int32_t(k + 1));
    // The first page taken from a wholly free extent decides its kind. A uniform request leaves
    // both bits 0, so later scans pass the extent by; otherwise the SGAM bit is set and other
    // requests may share the rest.
    if (GetBit(gam_, e)) {
      SetBit(Map::GAM, e, false);
      --freeExtents_;
      if (uniform) {
        if (GetBit(sgam_, e)) {
          SetBit(Map::SGAM, e, false);
          --mixedExtents_;
        }
      } else if (!GetBit(sgam_, e)) {
        SetBit(Map::SGAM, e, true);
        ++mixedExtents_;
      }
      MarkDirty(gamDirty, e / geo_.ExtentsPerGAM);
    }
    // The scan goes upward and takes each free page it meets, so once it has taken the last page
    // the extent is full and must not be offered as mixed any more.
    if (k == kLast) {
      if (GetBit(sgam_, e)) {
        SetBit(Map::SGAM, e, false);
        --mixedExtents_;
      }
      SetBit(Map::GAM, e, false);
      MarkDirty(gamDirty, e / geo_.ExtentsPerGAM);
    }
  }
}

// Appends extents to the maps until they offer at least the needed number of pages, and returns
// how many were added. Only the memory and the header counts held there change; the caller grows
// the container and saves the maps. For 5 uniform pages in an empty container with 8-page extents,
// extent 0 holds map pages and gains nothing, extent 1 gains 8, and the result is 2.
int32_t TFreeSpaceManager::AddExtents(int32_t needed, bool uniform, TIntegerArray& pfsDirty,
                                      TIntegerArray& gamDirty) {
  const int32_t epc = geo_.ExtentPageCount;
  int64_t gained = 0;
  int32_t added = 0;
  while (gained < needed) {
    const int32_t e = extentCount_;
    // True when the next extent is the first one that the present map pages do not cover. In an
    // empty container both counts are 0, so extent 0 is a boundary for both maps and receives
    // pages 1, 2 and 3 as PFS, GAM and SGAM page.
    const bool pfsBoundary = int64_t(e) == int64_t(geo_.ExtentsPerPFS) * pf_.PFSPageCount();
    const bool gamBoundary = int64_t(e) == int64_t(geo_.ExtentsPerGAM) * pf_.GAMPageCount();
    if (pfsBoundary || gamBoundary) {
      const int32_t pfsIndex = pf_.PFSPageCount();
      pf_.SetPFSPageCount(pfsIndex + 1);
      // New map bytes describe free extents from the start: PFS and GAM bits are 1 and SGAM bits
      // 0. The extent counters are not touched here, because an extent counts only once the loop
      // has reached it.
      pfs_.resize(pfs_.size() + size_t(geo_.PFSByteCount), 0xFF);
      // The clamp keeps the number within 32 bits. GetPages turns down growth past that range
      // before any map page is written, and the GAM clamp below leaves room for the twin's plus
      // one.
      pfsPageMap_.push_back(int32_t(std::min<int64_t>(geo_.PFSPageNo(pfsIndex), INT32_MAX)));
      MarkDirty(pfsDirty, pfsIndex);
      if (gamBoundary) {
        const int32_t gamIndex = pf_.GAMPageCount();
        pf_.SetGAMPageCount(gamIndex + 1);
        gam_.resize(gam_.size() + size_t(geo_.GAMByteCount), 0xFF);
        sgam_.resize(sgam_.size() + size_t(geo_.GAMByteCount), 0x00);
        gamPageMap_.push_back(int32_t(std::min<int64_t>(geo_.GAMPageNo(gamIndex), INT32_MAX - 1)));
        MarkDirty(gamDirty, gamIndex);
      }
    }
    // A new extent holds only new pages: whatever stale bits the maps had for it, it starts free.
    const int64_t k0 = int64_t(e) * epc;
    for (int64_t k = k0; k < k0 + epc; ++k) {
      if (!GetBit(pfs_, k)) {
        SetBit(Map::PFS, k, true);
        MarkDirty(pfsDirty, e / geo_.ExtentsPerPFS);
      }
    }
    // An extent with map pages is mixed from birth: its map pages are marked used and the rest may
    // be shared. A uniform request cannot use that rest, so it gains nothing from this extent and
    // the loop goes on to another.
    if (pfsBoundary || gamBoundary) {
      SetBit(Map::PFS, k0, false);
      if (gamBoundary) {
        SetBit(Map::PFS, k0 + 1, false);
        SetBit(Map::PFS, k0 + 2, false);
      }
      SetBit(Map::GAM, e, false);
      SetBit(Map::SGAM, e, true);
      ++mixedExtents_;
      MarkDirty(gamDirty, e / geo_.ExtentsPerGAM);
      if (!uniform) gained += gamBoundary ? epc - 3 : epc - 1;
    } else {
      // Freshly added map bytes already say wholly free, so the GAM page is marked for writing
      // only where other bits had to be corrected.
      if (!GetBit(gam_, e) || GetBit(sgam_, e)) {
        SetBit(Map::GAM, e, true);
        SetBit(Map::SGAM, e, false);
        MarkDirty(gamDirty, e / geo_.ExtentsPerGAM);
      }
      ++freeExtents_;
      gained += epc;
    }
    ++extentCount_;
    ++added;
  }
  return added;
}

// Records counters and sizes only. Changed bits are recovered from undo_, which avoids copying the
// bitmaps on each GetPages call.
TFreeSpaceManager::Snapshot TFreeSpaceManager::TakeSnapshot() const {
  return {extentCount_,      freeExtents_, mixedExtents_,      pf_.PFSPageCount(), pf_.GAMPageCount(),
          pfs_.size(),       gam_.size(),  pfsPageMap_.size(), gamPageMap_.size()};
}

// Restores the bits first and then cuts off map pages added during the call. Going backwards
// matters when a byte changed more than once: its oldest value is written last and stays.
// PageCount is left alone, so pages already added to the container remain, and a later call needs
// that much less growth.
void TFreeSpaceManager::Rollback(const Snapshot& s) {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    auto& bits = Bits(it->map);
    if (size_t(it->byte) < bits.size()) bits[size_t(it->byte)] = it->old;
  }
  undo_.clear();
  logging_ = false;
  extentCount_ = s.extentCount;
  freeExtents_ = s.freeExtents;
  mixedExtents_ = s.mixedExtents;
  pf_.SetPFSPageCount(s.pfsPageCount);
  pf_.SetGAMPageCount(s.gamPageCount);
  pfs_.resize(s.pfsSize);
  gam_.resize(s.gamSize);
  sgam_.resize(s.gamSize);
  pfsPageMap_.resize(s.pfsMapSize);
  gamPageMap_.resize(s.gamMapSize);
}

bool TFreeSpaceManager::GetPages(int32_t count, int32_t nearPage, TIntegerArray& pages, bool uniform) {
  pages.clear();
  if (count <= 0) return true;
  TIntegerArray pfsDirty(pfsPageMap_.size(), 0);
  TIntegerArray gamDirty(gamPageMap_.size(), 0);
  const Snapshot snap = TakeSnapshot();
  sgamDirty_.assign(gamPageMap_.size(), 0);
  undo_.clear();
  logging_ = true;
  const int32_t epc = geo_.ExtentPageCount;

  // With 8-page extents, nearPage 17 gives 16 / 8 = 2, and page 0 gives -1 / 8 = 0. This step
  // takes free pages whatever the GAM and SGAM bits say, which is how a file gets at the rest of
  // its uniform extent.
  int32_t e = (nearPage - 1) / epc;  // truncates toward zero: page 0 means extent 0
  if (e >= 0 && e < extentCount_)
    TakeFromExtent(e, count, pages, uniform, pfsDirty, gamDirty);
  // A wholly free extent suits any request, a mixed one only a request that is not uniform.
  auto candidate = [&](int32_t x) { return GetBit(gam_, x) || (!uniform && GetBit(sgam_, x)); };
  auto found = [&] { return int32_t(pages.size()); };
  if (found() < count && (freeExtents_ > 0 || (!uniform && mixedExtents_ > 0))) {
    for (e = 0; e < extentCount_ && found() < count; ++e)
      if (candidate(e)) TakeFromExtent(e, count, pages, uniform, pfsDirty, gamDirty);
  }

  // Growing writes the header; when that raises, the maps in memory go back as well.
  auto addPages = [&](int32_t n) {
    try {
      return pf_.AddPages(n);
    } catch (const std::exception&) {
      Rollback(snap);
      pages.clear();
      throw;
    }
  };
  bool ok = true;
  if (found() < count) {
    // Remembers where the new extents begin. The older ones have been searched by now, so the
    // later pass can start here, and the reserve is worked out from the size before growth.
    const int32_t first = extentCount_;
    int32_t added = AddExtents(count - found(), uniform, pfsDirty, gamDirty);
    if (added > 0) {
      // The reserve is a number of extents but AddExtents counts pages, hence the multiplication.
      // 800 earlier extents give a reserve of 100; fewer than 8 give none.
      const int32_t reserve = GrowthReserve(first);
      if (reserve > 0) added += AddExtents(reserve * geo_.ExtentPageCount, false, pfsDirty, gamDirty);
    }
    if (added == 0) {
      Rollback(snap);
      pages.clear();
      throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    }
    // Pages the maps describe but the container does not hold yet (left by a damaged file).
    const int64_t target = int64_t(extentCount_) * epc + 1;
    const int64_t grow = target - pf_.PageCount();
    if (target > INT32_MAX) {
      ok = false;  // page numbers are 32-bit: the container is full
    } else if (grow > 0 && !addPages(int32_t(grow))) {
      ok = false;
    } else {
      for (e = first; e < extentCount_ && found() < count; ++e)
        if (candidate(e)) TakeFromExtent(e, count, pages, uniform, pfsDirty, gamDirty);
      if (found() < count) {
        Rollback(snap);
        pages.clear();
        throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
      }
    }
  }
  if (ok) {
    // The list cannot be empty here: count is positive, and each path that leaves ok true has
    // found that many pages. Page numbers handed out have to lie below PageCount, since FreePages
    // ignores those at or beyond it.
    const int32_t highest = *std::max_element(pages.begin(), pages.end());
    if (highest >= pf_.PageCount()) {
      const int64_t target = std::max<int64_t>(int64_t(extentCount_) * epc + 1, int64_t(highest) + 1);
      ok = addPages(int32_t(target - pf_.PageCount()));
    }
  }
  if (!ok) {
    Rollback(snap);
    pages.clear();
    return false;
  }
  // The maps are written only after the container has grown, because new map pages lie in the
  // added extents.
  try {
    SaveDirty(pfsDirty, gamDirty);
  } catch (const std::exception&) {
    // The maps on disk do not show these pages taken, so the maps in memory must not either:
    // otherwise the next save stores them as taken by nobody.
    Rollback(snap);
    pages.clear();
    throw;
  }
  logging_ = false;
  undo_.clear();
  return true;
}

int32_t TFreeSpaceManager::GrowthReserve(int32_t extentsBefore) const {
  // An eighth of the container, at most 16 MB with 4 KB pages; nothing for small containers.
  return std::min(extentsBefore / 8, 256);
}

// Writes the flagged map pages and clears the SGAM flags. When the bitmap slices fill the usable
// part of a page exactly, page images are built here and neighbours are written together;
// otherwise SaveGAM and SavePFS write page by page with the shorter length. Pages of 4096 bytes
// take the first way with 8-page extents, but the second with 3-page extents, where a PFS page
// holds 4063 of 4064 bytes.
void TFreeSpaceManager::SaveDirty(TIntegerArray& pfsDirty, TIntegerArray& gamDirty) {
  pfsDirty.resize(pfsPageMap_.size(), 0);
  gamDirty.resize(gamPageMap_.size(), 0);
  sgamDirty_.resize(gamPageMap_.size(), 0);
  const bool wholePages = geo_.PFSByteCount == geo_.UsableSize && geo_.GAMByteCount == geo_.UsableSize;
  if (!wholePages) {
    SaveGAM(gamDirty);
    SavePFS(pfsDirty);
    std::fill(sgamDirty_.begin(), sgamDirty_.end(), 0);
    return;
  }
  struct Out {
    int32_t pageNo;
    uint8_t type;
    const uint8_t* data;
  };
  std::vector<Out> out;
  for (size_t i = 0; i < gamDirty.size(); ++i) {
    // A changed SGAM page is enough to write its GAM page too, while the SGAM page itself is added
    // only when its own flag is set.
    if (gamDirty[i] != 1 && !sgamDirty_[i]) continue;
    const size_t at = i * size_t(geo_.GAMByteCount);
    out.push_back({gamPageMap_[i], kPageTypeGAM, gam_.data() + at});
    if (sgamDirty_[i]) out.push_back({gamPageMap_[i] + 1, kPageTypeSGAM, sgam_.data() + at});
  }
  for (size_t i = 0; i < pfsDirty.size(); ++i)
    if (pfsDirty[i] == 1)
      out.push_back({pfsPageMap_[i], kPageTypePFS, pfs_.data() + i * size_t(geo_.PFSByteCount)});
  std::fill(sgamDirty_.begin(), sgamDirty_.end(), 0);
  // Sorting by page number puts neighbours side by side. Pages 1, 2 and 3 of a new container
  // become one run, written as 12288 bytes when pages have 4 KB.
  std::sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.pageNo < b.pageNo; });
  const int32_t ps = pf_.PageSize();
  for (size_t i = 0; i < out.size();) {
    size_t j = i + 1;
    while (j < out.size() && out[j].pageNo == out[j - 1].pageNo + 1) ++j;
    run_.resize((j - i) * size_t(ps));
    for (size_t k = i; k < j; ++k) {
      uint8_t* raw = run_.data() + (k - i) * size_t(ps);
      std::memcpy(raw + kPageHeaderSize, out[k].data, size_t(geo_.UsableSize));
      TPageRecord rec;
      rec.PageType = out[k].type;
      // The sum covers the same length that LoadPFS and LoadGAM pass to ReadPage, so it will match
      // at the next load.
      rec.DataChecksum = XorChecksum(out[k].data, geo_.UsableSize);
      StorePageHeader(rec, raw);
    }
    int32_t put = 0;
    try {
      put = pf_.StreamWrite(pf_.PageOffset(out[i].pageNo), run_.data(), int32_t(run_.size()));
    } catch (const std::exception&) {
      put = 0;
    }
    if (put != int32_t(run_.size())) {
      // The bytes written tell which page of the run failed: 5000 bytes with 4096-byte pages point
      // to the second. After an exception put is 0 and the first page is named. For an SGAM page
      // the message gives the GAM page number, as SaveGAM does.
      const size_t bad = i + size_t(std::max(put, 0)) / size_t(ps);
      const Out& o = out[std::min(bad, j - 1)];
      const int32_t gamPage = o.type == kPageTypeSGAM ? o.pageNo - 1 : o.pageNo;
      if (o.type == kPageTypePFS)
        throw Exception("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(o.pageNo));
      throw Exception(std::string(o.type == kPageTypeGAM ? "TFreeSpaceManager.SaveGAM - can not save page, pageNo = "
                                                         : "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ") +
                      std::to_string(gamPage));
    }
    i = j;
  }
}

// Sets the PFS bits of all pages first and looks at the extents afterwards, so an extent whose
// pages are spread over the list is judged once, in its final state. A page listed twice or
// already free changes no bit, though its PFS page is still written.
void TFreeSpaceManager::FreePages(const TIntegerArray& pages) {
  TIntegerArray pfsDirty(pfsPageMap_.size(), 0);
  TIntegerArray gamDirty(gamPageMap_.size(), 0);
  std::set<int32_t> extents;
  sgamDirty_.assign(gamPageMap_.size(), 0);
  const int32_t pageCount = pf_.PageCount();
  for (int32_t p : pages) {
    if (p < 1 || p >= pageCount) continue;
    const int64_t k = int64_t(p) - 1;
    if (size_t(k >> 3) >= pfs_.size()) continue;
    SetBit(Map::PFS, k, true);
    const int32_t e = int32_t(k / geo_.ExtentPageCount);
    MarkDirty(pfsDirty, e / geo_.ExtentsPerPFS);
    extents.insert(e);
  }
  for (int32_t e : extents) {
    // An extent freed only in part keeps its GAM and SGAM bits. One that is now wholly free
    // changes from mixed, full or reserved to free, and the counters follow the bits that really
    // changed.
    if (e >= extentCount_ || !ExtentAllFree(e)) continue;
    if (GetBit(sgam_, e)) {
      SetBit(Map::SGAM, e, false);
      --mixedExtents_;
    }
    if (!GetBit(gam_, e)) {
      SetBit(Map::GAM, e, true);
      ++freeExtents_;
    }
    MarkDirty(gamDirty, e / geo_.ExtentsPerGAM);
  }
  SaveDirty(pfsDirty, gamDirty);
}

// Needs exactly one flag for each PFS page and writes those flagged 1. The length must stay
// PFSByteCount, the one LoadPFS reads and checks.
void TFreeSpaceManager::SavePFS(const TIntegerArray& dirty) {
  if (dirty.size() != pfsPageMap_.size())
    throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (size_t i = 0; i < dirty.size(); ++i) {
    if (dirty[i] != 1) continue;
    TPageRecord rec;
    rec.PageType = kPageTypePFS;
    rec.pData = pfs_.data() + i * size_t(geo_.PFSByteCount);
    if (!pf_.WritePage(rec, pfsPageMap_[i], std::string(), geo_.PFSByteCount))
      throw Exception("TFreeSpaceManager.SavePFS - can not save page, pageNo = " +
                      std::to_string(pfsPageMap_[i]));
  }
}

// Writes the GAM page and its SGAM twin together for each flag, without looking at sgamDirty_.
void TFreeSpaceManager::SaveGAM(const TIntegerArray& dirty) {
  if (dirty.size() != gamPageMap_.size())
    throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (size_t i = 0; i < dirty.size(); ++i) {
    if (dirty[i] != 1) continue;
    const int32_t pageNo = gamPageMap_[i];
    TPageRecord rec;
    rec.PageType = kPageTypeGAM;
    rec.pData = gam_.data() + i * size_t(geo_.GAMByteCount);
    if (!pf_.WritePage(rec, pageNo, std::string(), geo_.GAMByteCount))
      throw Exception("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(pageNo));
    TPageRecord srec;
    srec.PageType = kPageTypeSGAM;
    srec.pData = sgam_.data() + i * size_t(geo_.GAMByteCount);
    if (!pf_.WritePage(srec, pageNo + 1, std::string(), geo_.GAMByteCount))
      throw Exception("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " +
                      std::to_string(pageNo));
  }
}

}  // namespace quor
