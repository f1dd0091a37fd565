/*
 * Keeps the ordered data pages of inner files together with the chain of page-map pages that
 * stores them, and grows or shrinks both in step. GetMaps loads and checks a chain once; the
 * pointers it hands out lead into the two caches, so editing a list edits the cached state. Resize
 * chooses between AppendPages and DeletePagesFromEOF, which trade pages with the free-space
 * manager and store changed map pages through WriteMaps. Reading and writing map pages share one
 * buffer. FirstMapPageNo is updated in the caller's item, but its Size is left for the caller to
 * set.
 */
#include "engine/container/PageMapManager.h"

#include <climits>
#include <cstring>
#include <set>

#include "engine/container/ContainerDamage.h"

namespace quor {

namespace {
// Entries are little-endian on every host. Each byte is widened to unsigned before shifting, so a
// top byte of 0x80 or more does not shift into a sign bit; four 0xFF bytes give -1.
int32_t GetI32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
const char kInvalidChain[] = "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.";
}  // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : pf_(pageFile),
      fsm_(freeSpace),
      usable_(pageFile.UsableSize()),
      entries_(pageFile.UsableSize() / 4),
      buffer_(size_t(pageFile.UsableSize()), 0) {}

// Both lists must go together, because GetMaps reloads only when neither is cached and throws when
// just one is. The Find comes first since Delete expects a key that is present: it throws on an
// empty array.
void TUserFilePageMapManager::DropCache(int32_t firstMapPageNo) {
  if (mapCache_.Find(firstMapPageNo)) mapCache_.Delete(firstMapPageNo);
  if (dataCache_.Find(firstMapPageNo)) dataCache_.Delete(firstMapPageNo);
}

// The lists stay owned by the caches, and the pointers hold until DropCache removes the entry. The
// item's Size counts only on the first load; afterwards the cached list decides, which is why an
// append works before the caller has stored the new Size.
void TUserFilePageMapManager::GetMaps(const TDirItem& file, TIntegerArray*& maps, TIntegerArray*& data) {
  const int32_t first = file.FirstMapPageNo;
  if (first == -1) throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  maps = mapCache_.Find(first);
  data = dataCache_.Find(first);
  if (!maps && !data) {
    // A size that needs more pages than the container holds comes from a damaged item.
    const int64_t pages = file.Size > 0 ? (file.Size / usable_) + (file.Size % usable_ != 0) : 0;
    // Page 0 is refused as an entry below, so a file can own at most PageCount - 1 pages. The
    // bound also keeps the narrowing to 32 bits exact and the reserve small.
    if (file.Size < 0 || pages >= pf_.PageCount()) throw EContainerDamage(kInvalidChain);
    const int32_t n = int32_t(pages);
    // A file of size 0 that still has a chain gets its first map page read and checked too, hence
    // at least 1.
    const int32_t m = std::max(1, MapPagesFor(n));
    // The lists are built aside and cached only when the whole chain has passed, so a throw leaves
    // no half-loaded entry behind.
    auto mapList = std::make_unique<TIntegerArray>();
    auto dataList = std::make_unique<TIntegerArray>();
    mapList->reserve(size_t(m));
    dataList->reserve(size_t(n));
    std::set<int32_t> seen;
    int32_t pageNo = first;
    const int32_t pageCount = pf_.PageCount();
    for (int32_t j = 0; j < m; ++j) {
      if (pageNo < 1 || pageNo >= pageCount || !seen.insert(pageNo).second) throw EContainerDamage(kInvalidChain);
      TPageRecord rec;
      rec.pData = buffer_.data();
      if (!pf_.ReadPage(rec, pageNo, std::string(), usable_) || rec.PageType != kPageTypePageMap)
        throw EContainerDamage("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      mapList->push_back(pageNo);
      // Stops at n because the last map page is usually only partly used. With 1000 entries per
      // page and 2500 data pages, the third page yields 500 entries and its zero tail is ignored.
      for (int32_t i = 0; i < entries_ && int32_t(dataList->size()) < n; ++i) {
        const int32_t p = GetI32(buffer_.data() + size_t(i) * 4);
        if (p < 1 || p >= pageCount) throw EContainerDamage(kInvalidChain);
        dataList->push_back(p);
      }
      // The link matters only while entries are missing; what the last needed page links to is not
      // looked at.
      if (int32_t(dataList->size()) < n) {
        if (rec.NextPageNo == -1) throw EContainerDamage(kInvalidChain);
        pageNo = rec.NextPageNo;
      }
    }
    maps = mapCache_.Add(first, std::move(mapList));
    data = dataCache_.Add(first, std::move(dataList));
  }
  if (!maps) throw Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
  if (!data) throw Exception("TUserFilePageMapManager.GetMaps - Cannot find user file page map");
  if (maps->empty() || (*maps)[0] != first)
    throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
}

// The end counts as inclusive: with 4000 usable bytes, position 0 and count 4000 select pages 0
// and 1, and page 1 is dropped if the file has just one. False means that growing failed; a file
// without pages gives true and an empty list.
bool TUserFilePageMapManager::GetRangePages(TDirItem& file, bool grow, int64_t count, int64_t position,
                                            TIntegerArray& pages, bool initialise) {
  pages.clear();
  const int64_t end = position + count;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  if (file.FirstMapPageNo != -1) {
    GetMaps(file, maps, data);
    if (grow && end > file.Size && !Resize(file, initialise, end)) return false;
  } else if (grow) {
    if (!Resize(file, initialise, end)) return false;
  }
  if (file.FirstMapPageNo == -1) return true;
  // Fetched again because a file that had no chain before got its lists inside Resize.
  GetMaps(file, maps, data);
  if (position < 0) return true;
  const int64_t firstPage = position / usable_;
  // An empty list gives -1 here, so the loop does not run.
  const int64_t lastPage = std::min<int64_t>(end / usable_, int64_t(data->size()) - 1);
  for (int64_t i = firstPage; i <= lastPage; ++i) pages.push_back((*data)[size_t(i)]);
  return true;
}

// False comes only from growth that found no room or could not write a zero page; other failures
// arrive as exceptions. An unchanged page count writes nothing.
bool TUserFilePageMapManager::Resize(TDirItem& file, bool initialise, int64_t newSize) {
  lastError_ = 0;
  if (newSize < 0) newSize = 0;
  // Page numbers are 32-bit: a size needing more pages can never be given room.
  if (newSize / usable_ >= int64_t(INT32_MAX) / 2) {
    lastError_ = kUfmErrNoSpace;
    return false;
  }
  if (file.FirstMapPageNo == -1) {
    if (newSize == 0) return true;
    return AppendPages(file, PagesFor(newSize), initialise);
  }
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  GetMaps(file, maps, data);
  const int32_t have = int32_t(data->size());
  // The limit checked above keeps this count, and the sums formed from it in MapPagesFor, within
  // 32 bits.
  const int32_t want = PagesFor(newSize);
  if (want == 0) {
    DeletePagesFromEOF(file, have);  // a file of size 0 keeps no page-map page either
  } else if (want < have) {
    DeletePagesFromEOF(file, have - want);
  } else if (want > have) {
    return AppendPages(file, want - have, initialise);
  }
  return true;
}

// Takes map pages first, then data pages, then stores the map and last the zero pages. Each
// failure on the way puts the cached lists and FirstMapPageNo back as they were.
bool TUserFilePageMapManager::AppendPages(TDirItem& file, int32_t pageCount, bool initialise) {
  if (pageCount <= 0) throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  lastError_ = 0;
  const bool fresh = file.FirstMapPageNo == -1;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  size_t oldMapCount = 0;
  size_t oldDataCount = 0;
  int32_t writeFrom = 0;
  int32_t writeCount = 0;
  TIntegerArray got;
  if (fresh) {
    const int32_t mapPages = MapPagesFor(pageCount);
    if (!fsm_.GetPages(mapPages, 1, got, false)) {
      lastError_ = kUfmErrNoSpace;
      return false;
    }
    file.FirstMapPageNo = got[0];
    // The map cache receives the complete chain at once, while the data list starts empty and is
    // filled after the data pages are granted.
    maps = mapCache_.Add(got[0], std::make_unique<TIntegerArray>(got));
    data = dataCache_.Add(got[0], std::make_unique<TIntegerArray>());
    writeCount = mapPages;
  } else {
    GetMaps(file, maps, data);
    oldMapCount = maps->size();
    oldDataCount = data->size();
    // With 1000 entries per page, 900 data pages in one map page and 1200 more to come, 2100
    // entries need 3 map pages, so 2 are extra.
    const int32_t extra = MapPagesFor(int32_t(oldDataCount) + pageCount) - int32_t(oldMapCount);
    // Writing starts at the old last map page: its free entries take new page numbers, or its link
    // must now lead to the first extra page. Earlier map pages are full and keep their links.
    writeFrom = int32_t(oldMapCount) - 1;
    writeCount = 1;
    if (extra > 0) {
      if (!fsm_.GetPages(extra, maps->back() + 1, got, false)) {
        lastError_ = kUfmErrNoSpace;
        return false;
      }
      maps->insert(maps->end(), got.begin(), got.end());
      writeCount += extra;
    }
  }
  TIntegerArray dataPages;
  const int32_t nearPage = data->empty() ? 1 : data->back() + 1;
  const bool uniform = int64_t(oldDataCount) + pageCount > pf_.ExtentPageCount();
  // Page-map pages taken for this append would belong to nobody on disk: give them back.
  auto giveBackMaps = [&] {
    // Copied before the lists change, since DropCache destroys the very list that maps points to.
    TIntegerArray taken(maps->begin() + std::ptrdiff_t(oldMapCount), maps->end());
    if (fresh) {
      DropCache(file.FirstMapPageNo);
      file.FirstMapPageNo = -1;
    } else {
      maps->resize(oldMapCount);
    }
    fsm_.FreePages(taken);
  };
  bool gotData = false;
  try {
    gotData = fsm_.GetPages(pageCount, nearPage, dataPages, uniform);
  } catch (const std::exception&) {
    try {
      giveBackMaps();
    } catch (const std::exception&) {
      // The maps cannot be stored: the pages stay lost, which costs only space.
    }
    throw;
  }
  if (!gotData) {
    giveBackMaps();
    lastError_ = kUfmErrNoSpace;
    return false;
  }
  data->insert(data->end(), dataPages.begin(), dataPages.end());
  // Until the map and the zero pages are stored, the new pages are forgotten again on failure:
  // kept in the lists, a later append would take them as written and a stale page of another
  // file would come back as this file's content.
  auto forget = [&] {
    TIntegerArray taken(maps->begin() + std::ptrdiff_t(oldMapCount), maps->end());
    taken.insert(taken.end(), dataPages.begin(), dataPages.end());
    data->resize(oldDataCount);
    if (fresh) {
      DropCache(file.FirstMapPageNo);
      file.FirstMapPageNo = -1;
    } else {
      maps->resize(oldMapCount);
    }
    // Freeing comes last, so the cached lists are already restored if it throws.
    try {
      fsm_.FreePages(taken);
    } catch (const std::exception&) {
      // The maps could not be stored either: the pages stay lost, which costs only space.
    }
  };
  try {
    WriteMaps(writeFrom, writeCount, *data, *maps);
  } catch (const std::exception&) {
    forget();
    throw;
  }
  if (initialise) {
    for (int32_t p : dataPages) {
      if (!WriteZeroPage(p)) {
        // Read before forget, whose call to the free-space manager could replace the page file's
        // error.
        lastError_ = pf_.LastError();
        forget();
        return false;
      }
    }
  }
  return true;
}

bool TUserFilePageMapManager::WriteZeroPage(int32_t pageNo) {
  // One zero block serves every call, so nothing may write into it; a usable size above 65536
  // bytes gets a block of its own.
  static std::vector<uint8_t> zeros(size_t(64 * 1024), 0);
  std::vector<uint8_t> local;
  uint8_t* buf = zeros.data();
  if (size_t(usable_) > zeros.size()) {
    local.assign(size_t(usable_), 0);
    buf = local.data();
  }
  TPageRecord rec;
  rec.PageType = kPageTypeData;
  rec.EncryptionType = kEncryptionNone;  // a plain page is never changed by WritePage
  rec.pData = buf;
  return pf_.WritePage(rec, pageNo, std::string(), usable_);
}

// Rebuilds whole map pages from the lists, which must already hold the new state. With 1000
// entries per page, map page 2 takes entries 2000 to 2999. Clearing the buffer first keeps entries
// of the previous page out of the unused tail.
void TUserFilePageMapManager::WriteMaps(int32_t first, int32_t count, const TIntegerArray& data,
                                        const TIntegerArray& maps) {
  for (int32_t j = first; j < first + count; ++j) {
    std::memset(buffer_.data(), 0, buffer_.size());
    const size_t from = size_t(j) * size_t(entries_);
    for (size_t i = from; i < data.size() && i < from + size_t(entries_); ++i)
      PutI32(buffer_.data() + (i - from) * 4, data[i]);
    TPageRecord rec;
    rec.NextPageNo = size_t(j) + 1 < maps.size() ? maps[size_t(j) + 1] : -1;
    rec.PageType = kPageTypePageMap;
    rec.pData = buffer_.data();
    if (!pf_.WritePage(rec, maps[size_t(j)], std::string(), usable_))
      throw Exception("TUserFilePageMapManager.WriteMaps - can not save page, pageNo = " +
                      std::to_string(maps[size_t(j)]));
  }
}

// A count above the file's page count frees everything, and a negative one frees nothing. With
// 1000 entries per map page, removing 1200 of 2100 pages keeps 900 data pages and 1 map page, and
// frees 2 map pages as well.
void TUserFilePageMapManager::DeletePagesFromEOF(TDirItem& file, int32_t count) {
  if (file.FirstMapPageNo == -1)
    throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  GetMaps(file, maps, data);
  const int32_t kept = std::max(0, int32_t(data->size()) - std::max(0, count));
  const int32_t keptMaps = MapPagesFor(kept);
  TIntegerArray freed(maps->begin() + keptMaps, maps->end());
  freed.insert(freed.end(), data->begin() + kept, data->end());
  maps->resize(size_t(keptMaps));
  data->resize(size_t(kept));
  // The shorter map reaches the disk before its pages are freed, so that no stored map ever
  // lists a page that is free (and may be handed out again).
  if (keptMaps == 0) {
    DropCache(file.FirstMapPageNo);
    file.FirstMapPageNo = -1;
  } else {
    // Only the new last map page changes: its link becomes -1 and the entries past the end become
    // zero.
    WriteMaps(keptMaps - 1, 1, *data, *maps);
  }
  fsm_.FreePages(freed);
}

}  // namespace quor
