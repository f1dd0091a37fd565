// The single file system: a container file and the small file system of its inner files.
//
// It wires the page file, the free-space maps, the directory and the page maps together and adds
// handles with their own positions, per-file passwords and page encryption. Everything is
// written through: page data at each write, map pages at each allocation, the directory item at
// each write or size change, the header when the container or the directory grows.
//
// Once a write, set-size or flush of the container file fails, the open container is spoilt: the
// change that failed may have left the maps, the directory and the page maps half done, and the
// layers above keep counts of their own that must not reach the file. It drops every change since
// the last flush, writes nothing more (not even at the close), and every later operation on an
// inner file, reads included, raises until the container is opened again, which then shows the
// state of the last flush. Reads raise because the managers' memory no longer matches the file.
// A failed read spoils nothing.
//
// A read-only container on disk is a reader: another program may write the file meanwhile (its
// checkpoints keep readers out while they rewrite pages in place; see PageLog.h). What a reader
// loads (header, maps, directory, page maps) is read holding the container's readers' lock, and
// each read (BeginRead .. EndRead) first checks the change indicator (ChangeStamp.h): when it
// moved, everything is loaded again and the open files are found again by their names. A reader
// writes nothing, also no access times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/DirManager.h"
#include "engine/container/FreeSpaceManager.h"
#include "engine/container/PageFileManager.h"
#include "engine/container/PageMapManager.h"

namespace quor {

namespace os {
class File;
}

// How long a reader waits for a writer's in-place update to end (a checkpoint takes milliseconds).
inline constexpr int kReaderWaitMs = 10000;

// Result codes of the single file system (LastError and negative results).
inline constexpr int kSfsOk = 0;
inline constexpr int kSfsErrNoFile = -1;      // no such file, a folder, or a wrong file password
inline constexpr int kSfsErrBadHandle = -6;   // unknown handle
inline constexpr int kSfsErrFileOpen = -16;   // the file to be replaced by a new one is open
inline constexpr int kSfsErrNoSpace = -17;    // no space could be allocated
inline constexpr int kSfsErrReadOnly = -18;   // a change through a read-only handle or container

struct TUserFileHandle {
  int32_t ItemNo = -1;  // -1 once a reader's reload no longer finds the file
  std::string Path;
  int64_t Position = 0;
  uint32_t Mode = 0;
  std::string FileKey;  // the file's own key when its item has a password
};

// Outcome of an integrity check of a container file.
struct TContainerCheck {
  bool Ok = true;
  std::string DamageClass;            // empty when Ok
  std::vector<std::string> Problems;  // one line per damaged page or item
  int32_t PageSize = 0;
  int32_t ExtentPageCount = 0;
  int32_t PageCount = 0;
  int32_t MapPages = 0;
  int32_t DirPages = 0;
  int32_t Files = 0;
  int32_t Folders = 0;
  int64_t FileBytes = 0;
  int32_t PageMapPages = 0;
  int32_t DataPages = 0;
  int32_t FreePages = 0;
  bool Encrypted = false;
  // A page log a writer left when it stopped; its committed batches are checked as part of the
  // container (the next open for writing puts them in place), the file itself is left alone.
  TPageLogState PageLog;
};

class TQSingleFileSystem {
 public:
  // Mode kModeCreate creates the container (an in-memory one loads an existing file instead);
  // any other mode opens it, after checking Password against an encrypted container.
  TQSingleFileSystem(const std::string& fileName, uint16_t mode, bool inMemory, const std::string& password,
                     const std::string& question, const std::string& answer, int pageSizeKB,
                     int extentPageCount);
  ~TQSingleFileSystem();
  TQSingleFileSystem(const TQSingleFileSystem&) = delete;
  TQSingleFileSystem& operator=(const TQSingleFileSystem&) = delete;

  // Open the file read-only for the moment of the call; a missing or corrupt file raises.
  static bool PasswordIsValid(const std::string& fileName, const std::string& password);
  static bool IsFileEncrypted(const std::string& fileName);
  bool IsEncrypted() const { return pf_->IsEncrypted(); }

  // >= 0 on success (the item number) or a negative code. An existing closed file is replaced.
  int32_t FileCreate(const std::string& path, const std::string& password = std::string(),
                     const std::string& question = std::string(), const std::string& answer = std::string());
  // A handle >= 0, or -1. Mode kModeCreate creates the file first.
  int32_t FileOpen(const std::string& path, uint32_t mode, const std::string& password = std::string(),
                   const std::string& question = std::string(), const std::string& answer = std::string());
  void FileClose(int32_t handle);
  int32_t FileRead(int32_t handle, void* buffer, int32_t count);
  int32_t FileWrite(int32_t handle, const void* buffer, int32_t count);
  // Replaces the whole content of the open file with `count` bytes, leaving the position at the
  // end: the bytes go to pages of their own, the item moves to them in one directory write, and
  // only then are the old pages freed. Pages free since the last flush are written once, outside
  // the page log, so a file rewritten at every flush costs its size and not twice that. Answers
  // count or a negative code.
  int32_t FileReplace(int32_t handle, const void* buffer, int32_t count);
  // Origin 0 beginning, 1 current, 2 end. A target before the start is refused (-1).
  int64_t FileSeek(int32_t handle, int origin, int64_t offset);
  // NewSize or a negative code.
  int64_t FileSetSize(int32_t handle, int64_t newSize);
  int64_t FileSize(int32_t handle) const;
  bool DeleteFile(const std::string& path);
  bool RenameFile(const std::string& oldPath, const std::string& newPath);
  bool FileExists(const std::string& path) const {
    RefuseIfSpoilt("FileExists");
    return dir_->FindItem(path) >= 0;
  }
  bool ForceFolders(const std::string& path);
  int FindFirst(const std::string& pattern, int32_t attributes, TSearchRec& rec) {
    RefuseIfSpoilt("FindFirst");
    return dir_->FindFirst(pattern, attributes, rec);
  }
  int FindNext(TSearchRec& rec) {
    RefuseIfSpoilt("FindNext");
    return dir_->FindNext(rec);
  }
  void FindClose(TSearchRec& rec) { dir_->FindClose(rec); }
  // Flushes the whole container file; the handle is not used. Inside BeginUpdate .. EndUpdate
  // the flush waits for the outer EndUpdate, so that the flushes of one change become one
  // checkpoint: readers see all of the change or none of it.
  void Flush(int32_t handle = -1);
  // Makes the changes made while it lives one: the page log commits none of them on its own, so
  // a kill before the next Flush leaves the state before the first, and the Flush stores them
  // all. Each single change is one already; a batch spans several (a file written in blocks).
  // What is logged under it is kept in memory until that Flush.
  class TWriteBatch {
   public:
    explicit TWriteBatch(TQSingleFileSystem& fs);
    ~TWriteBatch();
    TWriteBatch(const TWriteBatch&) = delete;
    TWriteBatch& operator=(const TWriteBatch&) = delete;

   private:
    TQSingleFileSystem& fs_;
  };
  // The same as a pair of calls, for owners whose batch outlives one scope; they nest.
  void BeginWriteBatch();
  void EndWriteBatch();
  void BeginUpdate() { ++updateDepth_; }
  // Raises what the deferred flush raises.
  void EndUpdate();
  int LastError() const { return lastError_; }
  // After a FileRead that stopped at a page it could not read (a page error in LastError): that
  // page and what is wrong with it, e.g. "page 6 of the container: checksum mismatch".
  int32_t FailedPage() const { return failedPage_; }
  std::string ReadFailure() const;
  // Whether a failed write has spoilt this open container (see above).
  bool Spoilt() const { return spoilt_; }
  // Gives up every change since the last flush, as a failed write would: for a caller whose
  // change failed for a reason of its own (its source could not be read).
  void DiscardChanges() {
    if (!spoilt_) Spoil();
  }
  // What spoilt it, as the system said it with its file ("No space left on device (file ...)");
  // empty when nothing did or the cause is unknown.
  const std::string& FailureText() const { return failureText_; }

  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return pf_->InMemory(); }
  // What is wrong with a file shorter than its pages (opened read-only); empty when nothing.
  std::string ShortFileFault() const { return pf_->ShortFileFault(); }
  // Whether a Flush stores everything since the last one at once (see TPageFileManager).
  bool Journaled() const { return pf_->Journaled(); }
  void SetInMemory(bool value);
  const std::string& FileName() const { return fileName_; }
  uint16_t Mode() const { return mode_; }
  void SetOnOutOfSpace(std::function<void(TQSingleFileSystem&)> hook) { onOutOfSpace_ = std::move(hook); }

  // Readers: one read of the file runs between BeginRead and EndRead, which hold the readers'
  // lock; BeginRead reloads first when the change indicator moved. Nested reads share the outer
  // one; writers and containers in memory are never reloaded. BeginRead raises when a writer's
  // in-place update holds the lock beyond the bound.
  void BeginRead();
  void EndRead();
  // Advances at every reload, so that what was read before can tell it is stale.
  uint64_t ViewGeneration() const { return viewGeneration_; }
  bool Reader() const { return reader_; }
  class TReadScope {
   public:
    explicit TReadScope(TQSingleFileSystem& fs) : fs_(fs) { fs_.BeginRead(); }
    ~TReadScope() { fs_.EndRead(); }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

   private:
    TQSingleFileSystem& fs_;
  };

  TPageFileManager& PageFile() { return *pf_; }
  TFreeSpaceManager& FreeSpace() { return *fsm_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *ufm_; }
  const TUserFileHandle* Handle(int32_t handle) const { return handles_.Find(handle); }

  // Reads every page of a container file and verifies its structure; stops at the first class
  // of damage. Raises for a missing file, a corrupt header or a wrong password.
  static TContainerCheck CheckContainer(const std::string& fileName, const std::string& password);

 private:
  static TContainerCheck CheckContainerOnce(const std::string& fileName, const std::string& password);

 private:
  class TChange;
  // Raises the message of a spoilt container for `operation`.
  void RefuseIfSpoilt(const char* operation) const;
  // After a change: a failed write under it spoils the container; true when it is spoilt.
  bool CheckSpoilt();
  // Gives up every change since the last flush and refuses further work.
  void Spoil();
  TUserFileHandle* FindHandle(int32_t handle) const { return handles_.Find(handle); }
  void OutOfSpace(int code);
  // The key and encryption type the pages of `item` use.
  const std::string& KeyOf(const TDirItem& item, const TUserFileHandle& h) const;
  uint8_t EncryptionOf(const TDirItem& item) const;
  // Runs of consecutive data pages move in one system call through io_: page i of a run has its
  // header at i * PageSize and its data at RunData(i).
  uint8_t* RunData(int32_t i);
  void ReserveRun(int32_t count);
  // Reads and checks `count` pages, data decrypted in place; returns the pages read completely,
  // leaving the failure code in lastError_.
  int32_t ReadRun(int32_t firstPage, int32_t count, const std::string& key);
  // Encrypts, checksums and writes the `count` pages whose plain data is at RunData(0..).
  int32_t WriteRun(int32_t firstPage, int32_t count, uint8_t encryption, const std::string& key);
  bool ZeroTail(TDirItem& item, const TUserFileHandle& h, int64_t newSize);
  // Frees the data pages beyond what the item's size needs.
  void TrimToSize(TDirItem& item);

  // Loads the page file and the managers over it.
  void Load(bool inMemory, const std::string& question, const std::string& answer, int pageSizeKB,
            int extentPageCount);
  // A reader's reload after the indicator moved.
  void Reload();
  // A writer's record of the pages free as of the flush just made (see FileReplace).
  void NoteCommittedFreePages();
  bool CommittedFree(int32_t pageNo) const;
  void LockForRead();

  std::string fileName_;
  uint16_t mode_;
  std::string password_;
  bool reader_ = false;
  std::unique_ptr<os::File> readLock_;  // a reader's handle for the readers' lock
  int readDepth_ = 0;
  int updateDepth_ = 0;
  bool flushWanted_ = false;
  std::vector<uint8_t> committedFree_;  // free bits as of the last flush
  uint64_t committedAt_ = 0;            // the page log's checkpoint count then
  uint64_t stamp_ = 0;
  uint64_t viewGeneration_ = 1;
  std::unique_ptr<TPageFileManager> pf_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> ufm_;
  TSortedPtrArray<TUserFileHandle> handles_;
  int32_t nextHandle_ = 0;
  bool readOnly_ = false;
  bool exclusive_ = false;
  int lastError_ = kSfsOk;
  int32_t failedPage_ = -1;
  bool spoilt_ = false;
  std::string failureText_;
  std::function<void(TQSingleFileSystem&)> onOutOfSpace_;
  std::vector<uint8_t> io_;       // raw pages of one run
  std::vector<uint8_t> pageBuf_;  // one partly overwritten page
};

}  // namespace quor
