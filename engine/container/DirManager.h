// Directory of a container: one 512-byte item per inner file or folder, in a chain of directory
// pages, all held in memory and written through.
//
// Item i is slot i mod k of directory page i div k along the chain (k = usable size div 512).
// Items are never removed: a deleted item is marked and its slot reused by the next new item.
// Names are compared without regard to case; only their equality matters to the file format.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/FreeSpaceManager.h"
#include "engine/container/PageFileManager.h"
#include "engine/container/QSFSPassword.h"

namespace quor {

inline constexpr int kDirItemSize = 512;
inline constexpr int kMaxItemNameLength = 259;
inline constexpr uint32_t kFileAttrDirectory = 0x10;

// Item numbers and result codes of path lookups.
inline constexpr int32_t kRootItem = -1;
inline constexpr int32_t kDirInvalidPath = -2;
inline constexpr int32_t kDirNotFound = -3;
// Codes of folder listings.
inline constexpr int kFindOk = 0;
inline constexpr int kFindNoFolder = -2;
inline constexpr int kFindClosed = -4;
inline constexpr int kFindNoMatch = -5;
// Allocation failure of a directory page.
inline constexpr int kDirErrNoSpace = -17;

struct TDirItem {
  int32_t FirstMapPageNo = -1;
  int64_t Size = 0;
  uint64_t CreationTime = 0;    // FILETIME, UTC
  uint64_t LastWriteTime = 0;
  uint64_t LastAccessTime = 0;
  uint32_t Attributes = 0;
  int32_t ParentID = kRootItem;
  TPasswordRecord PasswordRecord{};
  bool IsFolder = false;
  bool Deleted = false;
  bool HasPassword = false;
  std::string Name;  // ANSI, this item alone

  void Store(uint8_t* out) const;             // kDirItemSize bytes
  static TDirItem Load(const uint8_t* in);    // kDirItemSize bytes
  // Whether the kDirItemSize bytes at `in` could have been stored by Store in a directory of
  // `itemCount` items: one-byte flags 0 or 1, reserved byte zero, a terminated name, counts and
  // links in range. Bytes decrypted with a wrong key fail this with near certainty.
  static bool LooksStored(const uint8_t* in, int32_t itemCount);
};

// Search record of a folder listing.
struct TSearchRec {
  int32_t Time = 0;  // last write time as local DOS date (high word) and time (low word)
  int32_t Size = 0;  // low 32 bits of the size
  int32_t Attr = 0;
  std::string Name;
  int32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;
  struct {
    uint32_t dwFileAttributes = 0;
    uint64_t ftCreationTime = 0;
    uint64_t ftLastAccessTime = 0;
    uint64_t ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
  } FindData;
  // The full 64-bit size, for callers that show it.
  int64_t Size64 = 0;
  int32_t ItemNo = -1;
};

// All items in item order, with a name ordering and a parent ordering of the live ones.
class TDIRArray {
 public:
  int32_t ItemCount() const { return int32_t(items_.size()); }
  int32_t LiveCount() const { return int32_t(byName_.size()); }
  const TDirItem& Item(int32_t n) const { return items_[size_t(n)]; }
  TDirItem ReadItem(int32_t n) const;
  void AppendItem(const TDirItem& item);
  void UpdateItem(int32_t n, const TDirItem& item);
  // Capacity; raises when asked to go below the item count.
  void SetSize(int32_t newSize);
  void Clear();

  // The live item named `name` (any case) in folder `parent`, or kDirNotFound.
  int32_t FindChild(int32_t parent, const std::string& name) const;
  // Live items of folder `parent`, ordered by name.
  std::vector<int32_t> Children(int32_t parent) const;
  int32_t FirstDeleted() const;

  // Open search lists of folder listings.
  int32_t OpenSearch(std::vector<int32_t> matches);
  // -4 for a closed list, -5 for an unknown handle or when no entry is left.
  int NextMatch(int32_t handle, int32_t& itemNo);
  void CloseSearch(int32_t handle);

 private:
  static std::string Key(const std::string& name);
  void Insert(int32_t n);
  void Remove(int32_t n, const TDirItem& old);
  bool NameLess(int32_t a, int32_t b) const;
  bool ParentLess(int32_t a, int32_t b) const;

  struct Search {
    bool used = false;
    std::vector<int32_t> matches;
    size_t next = 0;
  };
  std::vector<TDirItem> items_;
  std::vector<std::string> keys_;  // case-folded names
  std::vector<int32_t> byName_;    // live items by (key, item number)
  std::vector<int32_t> byParent_;  // live items by (parent, key, item number)
  std::vector<Search> searches_;
};

class TDIRManager {
 public:
  // Loads the whole directory; raises when a directory page cannot be read.
  TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  void Load();
  // Item number, kRootItem, kDirInvalidPath or kDirNotFound. Separators are "\" and "/".
  int32_t FindItem(const std::string& path) const;
  // Reuses the first deleted slot or appends; `itemNo` receives the slot. False: no page (-17).
  bool AddItem(const TDirItem& item, int32_t* itemNo = nullptr);
  TDirItem ReadItem(int32_t n) const { return items_.ReadItem(n); }
  void WriteItem(int32_t n, const TDirItem& item);

  // The new item's number, or -1 (the cause in LastError).
  int32_t CreateFileItem(const std::string& path, const std::string& password,
                         const std::string& question, const std::string& answer);
  bool CreateFolder(const std::string& path);
  bool FolderExists(const std::string& path);
  bool ForceFolders(const std::string& path);

  // Opens a file item: -1 for a missing path or a folder. When the item has a password, the file
  // key derived from `password` goes to `fileKey` (check it first with CheckItemPassword).
  int32_t OpenItem(const std::string& path, const std::string& password, std::string* fileKey = nullptr);
  // Opens item n whose password the caller has already checked.
  void OpenItemNo(int32_t n);
  bool CheckItemPassword(const std::string& path, const std::string& password);
  void CloseItem(int32_t n);
  int32_t OpenCount(int32_t n) const;
  bool RenameItem(const std::string& oldPath, const std::string& newPath);

  int FindFirst(const std::string& pattern, int32_t attributes, TSearchRec& rec);
  int FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);

  int LastError() const { return lastError_; }
  int32_t ItemsPerPage() const { return itemsPerPage_; }
  const TIntegerArray& DirPages() const { return dirPages_; }
  const TDIRArray& Items() const { return items_; }
  // The current time as items store it: local time cut to 2 seconds, in UTC.
  static uint64_t Now();
  static uint64_t NowUncached(uint64_t utcFileTime);
  // Mask matching of listings: "*", "?", other characters equal or 32 apart.
  static bool MatchesMask(const std::string& name, const std::string& mask);
  // Splits at the last separator; `hasFolder` tells whether there was one.
  static void SplitPath(const std::string& path, std::string& folder, std::string& name, bool& hasFolder);

 private:
  void WriteDirPage(int32_t pageIndex, const char* saveMessage);
  void FillSearchRec(int32_t n, TSearchRec& rec) const;
  int32_t ResolveFolder(const std::string& folder, bool hasFolder, const std::string& path) const;
  bool IsInside(int32_t folder, int32_t item) const;
  static bool ValidName(const std::string& name);

  TPageFileManager& pf_;
  TFreeSpaceManager& fsm_;
  int32_t itemsPerPage_;
  TDIRArray items_;
  TIntegerArray dirPages_;
  TIntegerArray openCounts_;
  int32_t currentFolder_ = kRootItem;
  int lastError_ = 0;
};

}  // namespace quor
