/*
 * Keeps a container's files and folders as a flat, numbered array of fixed-size items, stored on a
 * chain of directory pages and held whole in memory. Loading walks the chain once; lookups,
 * listings and path walks then run on the array and its two sorted orderings, while a change goes
 * into the array first and from there to the page that holds the item. An item's number gives its
 * page and slot, the parent link of its children and the index of its open count. Numbers
 * therefore must not shift: a deleted item keeps its slot until a new item takes it over.
 */
#include "engine/container/DirManager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/container/ContainerDamage.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// Byte by byte, lowest first, so the stored form does not depend on the host's byte order:
// 0x01020304 becomes 04 03 02 01. Signed fields pass through as unsigned, and -1 comes back as -1
// after the cast in Load.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
bool IsSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

// ---- TDirItem ---------------------------------------------------------------------------------

void TDirItem::Store(uint8_t* out) const {
  // Clearing the whole slot first zeroes the gaps between fields and the bytes after the name.
  // LooksStored relies on this for byte 223 and for the name's terminator.
  std::memset(out, 0, kDirItemSize);
  PutU32(out + 0, uint32_t(FirstMapPageNo));
  PutU64(out + 4, uint64_t(Size));
  PutU64(out + 12, CreationTime);
  PutU64(out + 20, LastWriteTime);
  PutU64(out + 28, LastAccessTime);
  PutU32(out + 36, Attributes);
  PutU32(out + 40, uint32_t(ParentID));
  std::memcpy(out + 48, PasswordRecord.data(), kPasswordRecordSize);
  out[220] = IsFolder ? 1 : 0;
  out[221] = Deleted ? 1 : 0;
  out[222] = HasPassword ? 1 : 0;
  // A longer name is cut, which leaves at least one zero byte behind it in the name field.
  const size_t n = std::min<size_t>(Name.size(), kMaxItemNameLength);
  std::memcpy(out + 224, Name.data(), n);
}

TDirItem TDirItem::Load(const uint8_t* in) {
  TDirItem item;
  item.FirstMapPageNo = int32_t(GetU32(in + 0));
  item.Size = int64_t(GetU64(in + 4));
  item.CreationTime = GetU64(in + 12);
  item.LastWriteTime = GetU64(in + 20);
  item.LastAccessTime = GetU64(in + 28);
  item.Attributes = GetU32(in + 36);
  item.ParentID = int32_t(GetU32(in + 40));
  std::memcpy(item.PasswordRecord.data(), in + 48, kPasswordRecordSize);
  item.IsFolder = in[220] != 0;
  item.Deleted = in[221] != 0;
  item.HasPassword = in[222] != 0;
  const char* name = reinterpret_cast<const char*>(in + 224);
  // The bounded length keeps the read inside the name field even when a damaged slot holds no
  // terminator.
  item.Name.assign(name, strnlen(name, kMaxItemNameLength));
  return item;
}

// Tells whether raw bytes could have come from Store, without building an item. It is stricter
// than Load: a flag byte of 2 is refused here, while Load would take it as true. The parent must
// be the root or a number below itemCount.
bool TDirItem::LooksStored(const uint8_t* in, int32_t itemCount) {
  for (int at : {220, 221, 222})
    if (in[at] > 1) return false;
  if (in[223] != 0) return false;
  if (std::memchr(in + 224, 0, kMaxItemNameLength + 1) == nullptr) return false;
  const int32_t firstMap = int32_t(GetU32(in + 0)), parent = int32_t(GetU32(in + 40));
  return firstMap >= -1 && int64_t(GetU64(in + 4)) >= 0 && parent >= kRootItem && parent < itemCount;
}

// ---- TDIRArray --------------------------------------------------------------------------------

std::string TDIRArray::Key(const std::string& name) { return AnsiUpperCase(name); }

// Equal keys are ordered by item number, so no two items compare equal. That lets Remove land on
// exactly item n by binary search, even when many folders hold an item of the same name.
bool TDIRArray::NameLess(int32_t a, int32_t b) const {
  const int c = keys_[size_t(a)].compare(keys_[size_t(b)]);
  return c != 0 ? c < 0 : a < b;
}

// Grouping by parent first makes the children of one folder a contiguous run, sorted by name
// within it.
bool TDIRArray::ParentLess(int32_t a, int32_t b) const {
  const int32_t pa = items_[size_t(a)].ParentID, pb = items_[size_t(b)].ParentID;
  if (pa != pb) return pa < pb;
  return NameLess(a, b);
}

TDirItem TDIRArray::ReadItem(int32_t n) const {
  if (n < 0 || n >= ItemCount()) throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(n));
  return items_[size_t(n)];
}

// Item n must already be in items_ and keys_, because both comparisons read its content from
// there.
void TDIRArray::Insert(int32_t n) {
  byName_.insert(std::lower_bound(byName_.begin(), byName_.end(), n,
                                  [this](int32_t a, int32_t b) { return NameLess(a, b); }),
                 n);
  byParent_.insert(std::lower_bound(byParent_.begin(), byParent_.end(), n,
                                    [this](int32_t a, int32_t b) { return ParentLess(a, b); }),
                   n);
}

// Takes n out of both orderings while items_ and keys_ still hold its old content.
void TDIRArray::Remove(int32_t n, const TDirItem& old) {
  // If the entry found is not n itself, the ordering no longer agrees with the items, and raising
  // is preferred to erasing some other item's entry.
  auto byNamePos = std::lower_bound(byName_.begin(), byName_.end(), n,
                                    [this](int32_t a, int32_t b) { return NameLess(a, b); });
  if (byNamePos == byName_.end() || *byNamePos != n)
    throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(n) +
                    ", ItemCount = " + std::to_string(ItemCount()) + ", FileName = \"" + old.Name + "\"");
  byName_.erase(byNamePos);
  auto byParentPos = std::lower_bound(byParent_.begin(), byParent_.end(), n,
                                      [this](int32_t a, int32_t b) { return ParentLess(a, b); });
  if (byParentPos == byParent_.end() || *byParentPos != n)
    throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                    std::to_string(n) + ", ItemCount = " + std::to_string(ItemCount()) +
                    ", ParentID = " + std::to_string(old.ParentID));
  byParent_.erase(byParentPos);
}

// Deleted items take up a number too, so that numbers keep matching the slots on the pages, but
// they stay out of both orderings and no search by name or parent meets them.
void TDIRArray::AppendItem(const TDirItem& item) {
  items_.push_back(item);
  keys_.push_back(Key(item.Name));
  if (!item.Deleted) Insert(ItemCount() - 1);
}

void TDIRArray::UpdateItem(int32_t n, const TDirItem& item) {
  if (n < 0 || n >= ItemCount()) throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(n));
  // This is a reference to the element that is overwritten below, so everything that depends on
  // the old state has to be worked out before the assignment.
  const TDirItem& old = items_[size_t(n)];
  const bool moved = old.Name != item.Name || old.ParentID != item.ParentID;
  if (!old.Deleted && (item.Deleted || moved)) Remove(n, old);
  // An item that stays live with the same name and parent keeps its places in both orderings. A
  // new time stamp or size thus costs no search. A change of letter case alone counts as moved and
  // is taken out and put back.
  const bool wasLiveInPlace = !old.Deleted && !item.Deleted && !moved;
  items_[size_t(n)] = item;
  keys_[size_t(n)] = Key(item.Name);
  if (!item.Deleted && !wasLiveInPlace) Insert(n);
}

// Only reserves room; the item count stays as it is, and Load depends on that when it appends
// until the count is reached.
void TDIRArray::SetSize(int32_t newSize) {
  if (newSize < ItemCount())
    throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(newSize) +
                    " itemCount = " + std::to_string(ItemCount()));
  items_.reserve(size_t(newSize));
  keys_.reserve(size_t(newSize));
}

void TDIRArray::Clear() {
  items_.clear();
  keys_.clear();
  byName_.clear();
  byParent_.clear();
  searches_.clear();
}

// Finds the first entry with the upper-cased name, then steps through the items of that name in
// all folders until the parent fits. If several fit, the lowest item number wins, as ties are
// ordered by number.
int32_t TDIRArray::FindChild(int32_t parent, const std::string& name) const {
  const std::string key = Key(name);
  auto it = std::lower_bound(byName_.begin(), byName_.end(), key,
                             [this](int32_t a, const std::string& k) { return keys_[size_t(a)] < k; });
  for (; it != byName_.end() && keys_[size_t(*it)] == key; ++it)
    if (items_[size_t(*it)].ParentID == parent) return *it;
  return kDirNotFound;
}

// The result is a copy of the numbers in name order, so the caller may change the directory while
// going through it.
std::vector<int32_t> TDIRArray::Children(int32_t parent) const {
  auto it = std::lower_bound(byParent_.begin(), byParent_.end(), parent,
                             [this](int32_t a, int32_t p) { return items_[size_t(a)].ParentID < p; });
  std::vector<int32_t> out;
  for (; it != byParent_.end() && items_[size_t(*it)].ParentID == parent; ++it) out.push_back(*it);
  return out;
}

int32_t TDIRArray::FirstDeleted() const {
  // Spares the scan over all items in the usual case of a directory without deleted slots.
  if (LiveCount() == ItemCount()) return -1;
  for (int32_t n = 0; n < ItemCount(); ++n)
    if (items_[size_t(n)].Deleted) return n;
  return -1;
}

// The handle is an index into searches_. The lowest closed slot is taken again, so the list grows
// only as far as the number of searches open at once.
int32_t TDIRArray::OpenSearch(std::vector<int32_t> matches) {
  size_t h = 0;
  while (h < searches_.size() && searches_[h].used) ++h;
  if (h == searches_.size()) searches_.emplace_back();
  searches_[h].used = true;
  searches_[h].matches = std::move(matches);
  searches_[h].next = 0;
  return int32_t(h);
}

// A handle outside the list reports no match, while a slot that was closed reports kFindClosed.
// The list holds numbers, not copies, so an item renamed during the listing shows its new name.
int TDIRArray::NextMatch(int32_t handle, int32_t& itemNo) {
  if (handle < 0 || size_t(handle) >= searches_.size()) return kFindNoMatch;
  Search& s = searches_[size_t(handle)];
  if (!s.used) return kFindClosed;
  // Items deleted since the listing began are skipped.
  while (s.next < s.matches.size()) {
    const int32_t n = s.matches[s.next++];
    if (n < ItemCount() && !items_[size_t(n)].Deleted) {
      itemNo = n;
      return kFindOk;
    }
  }
  return kFindNoMatch;
}

void TDIRArray::CloseSearch(int32_t handle) {
  if (handle < 0 || size_t(handle) >= searches_.size()) return;
  searches_[size_t(handle)] = Search{};
}

// ---- TDIRManager ------------------------------------------------------------------------------

TDIRManager::TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : pf_(pageFile), fsm_(freeSpace), itemsPerPage_(pageFile.UsableSize() / kDirItemSize) {
  if (itemsPerPage_ < 1) throw Exception("TDIRManager.Load - page size is too small for directory items.");
  Load();
}

uint64_t TDIRManager::Now() {
  // Every write stamps its item; the local-time conversion is done once per 2-second step.
  static uint64_t cachedStep = ~uint64_t(0), cachedValue = 0;
  const uint64_t utc = os::CurrentFileTime();
  // File times count 100 ns units, so 20000000 of them make 2 seconds, the resolution of a DOS
  // time. The starting value of cachedStep is larger than any quotient can be, so the first call
  // always computes.
  const uint64_t step = utc / 20000000;
  if (step == cachedStep) return cachedValue;
  cachedValue = NowUncached(utc);
  cachedStep = step;
  return cachedValue;
}

// Takes the time through the DOS format and back, so that a stored stamp is one a DOS date and
// time can express exactly. A time that format cannot hold is returned unrounded.
uint64_t TDIRManager::NowUncached(uint64_t utc) {
  const uint64_t local = os::FileTimeToLocalFileTime(utc);
  uint16_t dosDate = 0, dosTime = 0;
  uint64_t rounded = 0;
  if (!os::FileTimeToDosDateTime(local, &dosDate, &dosTime) ||
      !os::DosDateTimeToFileTime(dosDate, dosTime, &rounded))
    return utc;
  return os::LocalFileTimeToFileTime(rounded);
}

void TDIRManager::Load() {
  items_.Clear();
  dirPages_.clear();
  const int32_t pageCount = pf_.DirPageCount();
  const int32_t itemCount = pf_.DirItemCount();
  const int32_t dataLength = itemsPerPage_ * kDirItemSize;
  // Checked before any memory is reserved from these counts. With 10 items per page and 2 pages,
  // 20 items pass and 21 are refused; the product is taken in 64 bits so that a damaged count
  // cannot overflow it.
  if (pageCount < 0 || itemCount < 0 || pageCount > pf_.PageCount() ||
      int64_t(itemCount) > int64_t(pageCount) * itemsPerPage_)
    throw EContainerDamage("TDIRManager.Load - directory counts are inconsistent, DirPageCount = " +
                    std::to_string(pageCount) + ", DirItemCount = " + std::to_string(itemCount));
  items_.SetSize(itemCount);
  std::vector<uint8_t> buffer(static_cast<size_t>(dataLength));
  std::set<int32_t> seen;
  int32_t pageNo = pf_.FirstDirPageNo();
  for (int32_t j = 0; j < pageCount; ++j) {
    TPageRecord rec;
    rec.pData = buffer.data();
    // The set of visited pages catches a chain that runs back into itself, which would otherwise
    // load the same items twice under different numbers.
    if (pageNo < 1 || pageNo >= pf_.PageCount() || !seen.insert(pageNo).second ||
        !pf_.ReadPage(rec, pageNo, std::string(), dataLength))
      throw EContainerDamage("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
    dirPages_.push_back(pageNo);
    // The last page may be partly filled; its slots past the item count are not read.
    for (int32_t s = 0; s < itemsPerPage_ && items_.ItemCount() < itemCount; ++s)
      items_.AppendItem(TDirItem::Load(buffer.data() + size_t(s) * kDirItemSize));
    pageNo = rec.NextPageNo;
  }
  openCounts_.assign(size_t(itemCount), 0);
}

// Splits at the last separator: "a\b\c" gives "a\b" and "c". Both "\c" and "c" give an empty
// folder, and hasFolder tells them apart: the first means the root, the second the current folder.
void TDIRManager::SplitPath(const std::string& path, std::string& folder, std::string& name, bool& hasFolder) {
  size_t pos = path.find_last_of("\\/");
  hasFolder = pos != std::string::npos;
  if (!hasFolder) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, pos);
    name = path.substr(pos + 1);
  }
}

// Walks the path one component at a time, from the root if it starts with a separator, else from
// the current folder. The root is not an index into items_, and failure codes lie below kRootItem,
// so callers compare with kRootItem to tell a usable folder from an error. For "\a\..\b" the walk
// goes root, a, root, b.
int32_t TDIRManager::FindItem(const std::string& path) const {
  if (path.size() == 1 && IsSep(path[0])) return kRootItem;
  size_t i = 0;
  int32_t current = currentFolder_;
  if (!path.empty() && IsSep(path[0])) {
    current = kRootItem;
    i = 1;
  }
  if (i >= path.size()) return path.empty() ? kDirInvalidPath : kRootItem;
  // Syntax first: an empty component makes the path invalid wherever it is.
  for (size_t k = i; k <= path.size(); ++k)
    if ((k == path.size() || IsSep(path[k])) && (k == i || IsSep(path[k - 1]))) return kDirInvalidPath;
  while (true) {
    size_t end = i;
    while (end < path.size() && !IsSep(path[end])) ++end;
    std::string part = path.substr(i, end - i);
    if (part.empty()) return kDirInvalidPath;
    if (part == "..") {
      // At the root ".." stays at the root.
      if (current != kRootItem) current = items_.Item(current).ParentID;
      if (current < kRootItem || current >= items_.ItemCount()) return kDirNotFound;  // a damaged parent
    } else {
      // Names are cut to the same length when items are created, so an overlong name still finds
      // the item made with it.
      if (part.size() > size_t(kMaxItemNameLength)) part.resize(kMaxItemNameLength);
      const int32_t n = items_.FindChild(current, part);
      if (n < 0) return kDirNotFound;
      current = n;
    }
    if (end >= path.size()) return current;
    i = end + 1;
  }
}

// Rebuilds the whole page from memory, so items_ and dirPages_ must be up to date before the call.
// With 8 items per page, item 19 is on page index 2 in slot 3; slots past the last item are
// written as zeros.
void TDIRManager::WriteDirPage(int32_t pageIndex, const char* saveMessage) {
  const int32_t dataLength = itemsPerPage_ * kDirItemSize;
  std::vector<uint8_t> buffer(size_t(dataLength), 0);
  const int32_t first = pageIndex * itemsPerPage_;
  for (int32_t s = 0; s < itemsPerPage_ && first + s < items_.ItemCount(); ++s)
    items_.Item(first + s).Store(buffer.data() + size_t(s) * kDirItemSize);
  TPageRecord rec;
  // The chain is known in memory, so the old page header need not be read back.
  rec.NextPageNo = size_t(pageIndex) + 1 < dirPages_.size() ? dirPages_[size_t(pageIndex) + 1] : -1;
  rec.PageType = kPageTypeDirectory;
  rec.EncryptionType = pf_.EncryptionType();
  rec.ChecksumType = kChecksumXor;
  rec.pData = buffer.data();
  const int32_t pageNo = dirPages_[size_t(pageIndex)];
  if (!pf_.WritePage(rec, pageNo, std::string(), dataLength))
    throw Exception(std::string(saveMessage) + std::to_string(pageNo));
}

bool TDIRManager::AddItem(const TDirItem& item, int32_t* itemNo) {
  lastError_ = 0;
  // Taking over a deleted slot changes no counts and needs no new page, so neither the header nor
  // the chain is touched.
  const int32_t reuse = items_.FirstDeleted();
  if (reuse >= 0) {
    WriteItem(reuse, item);
    if (itemNo) *itemNo = reuse;
    return true;
  }
  const int32_t count = items_.ItemCount();
  // Every page is full when this holds, e.g. 3 pages of 8 with 24 items; the next item then needs
  // a page of its own.
  if (int64_t(dirPages_.size()) * itemsPerPage_ == count) {
    TIntegerArray pages;
    const int32_t nearPage = dirPages_.empty() ? 0 : dirPages_.back();
    if (!fsm_.GetPages(1, nearPage, pages, dirPages_.size() > 16)) {
      lastError_ = kDirErrNoSpace;
      return false;
    }
    // The new page has to be linked from the old last page, or from the header if it is the first;
    // Load follows just these links.
    if (!dirPages_.empty()) {
      const int32_t last = dirPages_.back();
      TPageRecord rec;
      if (!pf_.ReadPage(rec, last, std::string(), 0))
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(last));
      rec.NextPageNo = pages[0];
      if (!pf_.WritePage(rec, last, std::string(), 0))
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(last));
    } else {
      pf_.SetFirstDirPageNo(pages[0]);
    }
    dirPages_.push_back(pages[0]);
    pf_.SetDirPageCount(int32_t(dirPages_.size()));
  }
  // The item joins items_ before its page is built from there, and the header is saved after that
  // page. If writing the page raises, SaveHeader is not reached.
  pf_.SetDirItemCount(count + 1);
  items_.AppendItem(item);
  openCounts_.push_back(0);
  WriteDirPage(count / itemsPerPage_, "TDIRManager.AddItem - can not save page, pageNo = ");
  pf_.SaveHeader();
  if (itemNo) *itemNo = count;
  return true;
}

// The caller sees to it that n is a valid number. Deleting drops the open count, so that a later
// item in this slot starts at zero.
void TDIRManager::WriteItem(int32_t n, const TDirItem& item) {
  items_.UpdateItem(n, item);
  if (item.Deleted) openCounts_[size_t(n)] = 0;
  WriteDirPage(n / itemsPerPage_, "TDIRManager.WriteItem - can not save page, pageNo = ");
}

// A path ending in a separator yields an empty name and is refused here. FindItem reads ".." as a
// step up, so an item of that name could not be reached.
bool TDIRManager::ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

// The folder an item of `path` goes into, or a negative code when it cannot hold items.
int32_t TDIRManager::ResolveFolder(const std::string& folder, bool hasFolder, const std::string& path) const {
  if (!hasFolder) return currentFolder_;
  if (folder.empty()) return kRootItem;  // the path starts with its only separator
  const int32_t f = FindItem(folder);
  if (f < kRootItem) return f;
  // Items under a plain file would be unreachable by any listing.
  if (f >= 0 && !items_.Item(f).IsFolder) return kDirNotFound;
  return f;
}

int32_t TDIRManager::CreateFileItem(const std::string& path, const std::string& password,
                                    const std::string& question, const std::string& answer) {
  // Stands for each refusal before AddItem, which sets its own value: 0 at its start, or
  // kDirErrNoSpace when no page can be had.
  lastError_ = -1;
  if (path.empty() || (path.size() == 1 && IsSep(path[0]))) return -1;
  std::string folder, name;
  bool hasFolder = false;
  SplitPath(path, folder, name, hasFolder);
  if (!ValidName(name)) return -1;
  const int32_t parent = ResolveFolder(folder, hasFolder, path);
  if (parent < kRootItem) return -1;
  TDirItem item;
  item.Name = name.substr(0, kMaxItemNameLength);
  item.ParentID = parent;
  item.CreationTime = item.LastWriteTime = item.LastAccessTime = Now();
  if (!password.empty()) {
    item.HasPassword = true;
    item.PasswordRecord = BuildPasswordRecord(password, question, answer);
  }
  int32_t n = -1;
  if (!AddItem(item, &n)) return -1;
  lastError_ = 0;
  return n;
}

bool TDIRManager::CreateFolder(const std::string& path) {
  if (path.empty() || (path.size() == 1 && IsSep(path[0]))) return false;
  if (FolderExists(path)) return false;
  std::string folder, name;
  bool hasFolder = false;
  SplitPath(path, folder, name, hasFolder);
  if (!ValidName(name)) return false;
  const int32_t parent = ResolveFolder(folder, hasFolder, path);
  if (parent < kRootItem) return false;
  TDirItem item;
  item.Name = name.substr(0, kMaxItemNameLength);
  item.ParentID = parent;
  item.CreationTime = item.LastWriteTime = item.LastAccessTime = Now();
  item.Attributes = kFileAttrDirectory;
  item.IsFolder = true;
  return AddItem(item);
}

bool TDIRManager::FolderExists(const std::string& path) {
  if (path == "\\" || path == "/" || path == ".") return true;
  TSearchRec rec;
  const int r = FindFirst(path, int32_t(kFileAttrDirectory), rec);
  // FindFirst opens a search even when it finds nothing, so the slot is given back whatever the
  // result.
  FindClose(rec);
  return r == kFindOk;
}

// Recurses on the part before the last separator, so parents are made before children: "a\b\c"
// makes "a", then "a\b", then "a\b\c". With a trailing separator the name is empty, and the work
// is done once the folder part exists.
bool TDIRManager::ForceFolders(const std::string& path) {
  std::string folder, name;
  bool hasFolder = false;
  SplitPath(path, folder, name, hasFolder);
  if (!hasFolder || folder.empty()) return FolderExists(path) || CreateFolder(path);
  if (!FolderExists(folder) && !ForceFolders(folder))
    throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
  const std::string full = folder + "\\" + name;
  if (name.empty()) return true;
  return FolderExists(full) || CreateFolder(full);
}

// Opening writes the directory page to record the access time, except in a read-only container,
// where just the count in memory changes.
void TDIRManager::OpenItemNo(int32_t n) {
  ++openCounts_[size_t(n)];
  if (!pf_.ReadOnly()) {
    TDirItem item = items_.Item(n);
    item.LastAccessTime = Now();
    WriteItem(n, item);
  }
}

// Folders cannot be opened. fileKey is set for an item with a password and otherwise left as the
// caller passed it.
int32_t TDIRManager::OpenItem(const std::string& path, const std::string& password, std::string* fileKey) {
  const int32_t n = FindItem(path);
  if (n < 0 || items_.Item(n).IsFolder) return -1;
  if (items_.Item(n).HasPassword && fileKey) {
    std::string key;
    DeriveKey(items_.Item(n).PasswordRecord.data(), password, key);
    *fileKey = key;
  }
  OpenItemNo(n);
  return n;
}

// An item without a password accepts any; a path that is not found gives false.
bool TDIRManager::CheckItemPassword(const std::string& path, const std::string& password) {
  const int32_t n = FindItem(path);
  if (n < 0) return false;
  if (!items_.Item(n).HasPassword) return true;
  std::string key;
  return DeriveKey(items_.Item(n).PasswordRecord.data(), password, key);
}

// A close without a matching open is ignored, so the count cannot fall below zero and block
// RenameItem, which wants exactly 0.
void TDIRManager::CloseItem(int32_t n) {
  if (n >= 0 && size_t(n) < openCounts_.size() && openCounts_[size_t(n)] > 0) --openCounts_[size_t(n)];
}

int32_t TDIRManager::OpenCount(int32_t n) const {
  if (n < 0 || size_t(n) >= openCounts_.size()) return -1;
  return openCounts_[size_t(n)];
}

// Climbs from folder through the parents until it meets item, the root or a number already seen;
// the set ends the climb when damaged parents form a ring. Moving "a" to "a\b\a" gives folder b,
// whose parent is a, so the answer is true.
bool TDIRManager::IsInside(int32_t folder, int32_t item) const {
  std::set<int32_t> seen;
  for (int32_t f = folder; f >= 0 && f < items_.ItemCount() && seen.insert(f).second; f = items_.Item(f).ParentID)
    if (f == item) return true;
  return false;
}

// Also moves an item between folders, and makes missing target folders. Children refer to their
// parent by number, so everything below a renamed folder follows it without being rewritten.
bool TDIRManager::RenameItem(const std::string& oldPath, const std::string& newPath) {
  const int32_t n = FindItem(oldPath);
  // A taken target name is refused unless it is the item itself (a change of letter case).
  const int32_t target = FindItem(newPath);
  if (target >= 0 && target != n && AnsiLowerCase(oldPath) != AnsiLowerCase(newPath)) return false;
  if (n < 0 || OpenCount(n) != 0) return false;
  std::string folder, name;
  bool hasFolder = false;
  SplitPath(newPath, folder, name, hasFolder);
  if (!ValidName(name)) return false;
  int32_t parent = ResolveFolder(folder, hasFolder, newPath);
  if (parent < kRootItem && hasFolder && !folder.empty()) {
    if (!ForceFolders(folder)) return false;
    parent = ResolveFolder(folder, hasFolder, newPath);
  }
  if (parent < kRootItem) return false;
  // A folder moved into its own subtree would be cut off from the root.
  if (IsInside(parent, n)) return false;
  // Copied only now, because ForceFolders above may have added items and so moved the array in
  // memory; the number n stays valid.
  TDirItem item = items_.Item(n);
  item.ParentID = parent;
  item.Name = name.substr(0, kMaxItemNameLength);
  item.LastWriteTime = item.LastAccessTime = Now();
  // Delete-then-reinsert in memory; the page is written once.
  TDirItem gone = items_.Item(n);
  gone.Deleted = true;
  items_.UpdateItem(n, gone);
  WriteItem(n, item);
  return true;
}

// Matches greedily and remembers only the last '*'. On a mismatch it lets that '*' take one more
// character and tries again: for "abcc" and "a*c" the star first takes nothing, then "b", then
// "bc". Bytes whose codes differ by 32 count as equal, as 'a' (97) and 'A' (65) do.
bool TDIRManager::MatchesMask(const std::string& name, const std::string& mask) {
  if (mask == "*.*") return true;
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || mask[m] == name[n] ||
                std::abs(int(uint8_t(mask[m])) - int(uint8_t(name[n]))) == 32)) {
      ++m;
      ++n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void TDIRManager::FillSearchRec(int32_t n, TSearchRec& rec) const {
  const TDirItem& item = items_.Item(n);
  uint16_t dosDate = 0, dosTime = 0;
  os::FileTimeToDosDateTime(os::FileTimeToLocalFileTime(item.LastWriteTime), &dosDate, &dosTime);
  // The DOS date goes into the upper 16 bits, so later times compare greater within the positive
  // range.
  rec.Time = int32_t((uint32_t(dosDate) << 16) | dosTime);
  // Holds just the low 32 bits: a file of 5368709120 bytes shows 1073741824 here, while Size64 has
  // the full length.
  rec.Size = int32_t(uint32_t(uint64_t(item.Size)));
  rec.Size64 = item.Size;
  rec.Attr = int32_t(item.Attributes);
  rec.Name = item.Name;
  rec.ItemNo = n;
  rec.FindData.dwFileAttributes = item.Attributes;
  rec.FindData.ftCreationTime = item.CreationTime;
  rec.FindData.ftLastAccessTime = item.LastAccessTime;
  rec.FindData.ftLastWriteTime = item.LastWriteTime;
  rec.FindData.nFileSizeHigh = 0;
  rec.FindData.nFileSizeLow = uint32_t(uint64_t(item.Size));
  rec.FindData.cFileName = item.Name;
}

int TDIRManager::FindFirst(const std::string& pattern, int32_t attributes, TSearchRec& rec) {
  // Leaves the bits of 0x1E that the caller did not ask for, and an item with any of them is
  // skipped. Attributes of 0x10 give 0x0E, so an item with bit 0x02 is left out; an item with none
  // of these bits is always listed.
  rec.ExcludeAttr = (attributes & 0x1E) ^ 0x1E;
  std::string folder, mask;
  bool hasFolder = false;
  SplitPath(pattern, folder, mask, hasFolder);
  int32_t parent = currentFolder_;
  bool folderOk = true;
  if (hasFolder && !folder.empty()) {
    parent = FindItem(folder);
    folderOk = parent >= kRootItem;
  } else if (hasFolder) {
    parent = kRootItem;
  }
  std::vector<int32_t> matches;
  if (folderOk) {
    for (int32_t n : items_.Children(parent)) {
      const TDirItem& item = items_.Item(n);
      if ((int32_t(item.Attributes) & rec.ExcludeAttr) != 0) continue;
      if (MatchesMask(item.Name, mask)) matches.push_back(n);
    }
  }
  // Opened with an empty list when the folder is missing, so the caller can use FindNext and
  // FindClose in the same way after every FindFirst.
  rec.FindHandle = items_.OpenSearch(std::move(matches));
  if (!folderOk) return kFindNoFolder;
  return FindNext(rec);
}

// On any result but kFindOk the record keeps the data of the previous match.
int TDIRManager::FindNext(TSearchRec& rec) {
  int32_t n = -1;
  const int r = items_.NextMatch(rec.FindHandle, n);
  if (r == kFindOk) FillSearchRec(n, rec);
  return r;
}

void TDIRManager::FindClose(TSearchRec& rec) {
  items_.CloseSearch(rec.FindHandle);
  // With -1 a second close does nothing, and cannot hit a search that has since taken over the
  // slot.
  rec.FindHandle = -1;
}

}  // namespace quor
