/*
 * Keeps user files inside one paged container file and opens, reads, writes, resizes, deletes and
 * checks them. A file call finds its handle, takes the directory item the handle names, has the
 * page-map manager turn a byte range into page numbers, and moves runs of consecutive pages
 * through the shared buffer io_. File-changing calls run under TChange, which holds checkpoints
 * back and turns a failed write into a spoilt container that refuses further changes. A reader
 * locks the file and rebuilds its view when the change stamp has moved. CheckContainer stands
 * apart: it opens the file itself and compares its maps with the pages' owners.
 */
#include "engine/container/QSingleFileSystem.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/container/ChangeStamp.h"
#include "engine/container/ContainerDamage.h"
#include "engine/container/DirManager.h"
#include "engine/container/QSFSFileCtrl.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

// Longest run of consecutive pages moved in one system call.
constexpr int32_t kMaxRunPages = 256;

// Little-endian, put together byte by byte, so p needs no alignment and the host's byte order does
// not matter: the bytes 01 02 00 00 give 0x201.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A type other than XOR or CRC-16 passes without a look at the data. The sum covers the bytes as
// stored, so ReadRun checks before it decrypts and WriteRun sums after it has encrypted.
bool ChecksumOk(uint8_t type, const uint8_t* data, int length, uint32_t stored) {
  if (type == kChecksumXor) return XorChecksum(data, length) == stored;
  if (type != kChecksumCrc16) return true;
  return PageChecksum(type, data, length) == stored;
}

// Quotes inside the name are doubled, so that a"b comes out as "a""b" and the end of the name
// stays clear in a message.
std::string QuotedName(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

TQSingleFileSystem::TQSingleFileSystem(const std::string& fileName, uint16_t mode, bool inMemory,
                                       const std::string& password, const std::string& question,
                                       const std::string& answer, int pageSizeKB, int extentPageCount)
    : fileName_(fileName), mode_(mode), password_(password) {
  // An in-memory container over an existing file loads it instead of replacing it.
  if (inMemory && mode_ == kModeCreate && os::FileExists(fileName)) mode_ = kModeReadWrite;
  // A reader is a container on disk, not being created, whose mode has no write access bits. Any
  // other container is loaded without the readers' lock, and BeginRead and EndRead do nothing for
  // it.
  reader_ = !inMemory && mode_ != kModeCreate && (mode_ & kModeAccessMask) == 0;
  if (!reader_) {
    Load(inMemory, question, answer, pageSizeKB, extentPageCount);
    return;
  }
  // A handle of its own carries the lock: the page file is replaced at each reload.
  readLock_ = os::File::Open(fileName, os::Access::Read, os::Share::Shared, os::Disposition::OpenExisting);
  LockForRead();
  try {
    // Stamp and pages are taken under one lock, so no update of a writer that honours the lock
    // falls between them and stamp_ describes exactly the view that was loaded.
    stamp_ = ReadChangeStamp(fileName_);
    Load(inMemory, question, answer, pageSizeKB, extentPageCount);
  } catch (...) {
    // The destructor does not run for an object whose constructor raises, so the lock is given
    // back here.
    if (readLock_) readLock_->UnlockReaders();
    throw;
  }
  if (readLock_) readLock_->UnlockReaders();
}

// The password is judged before the page manager opens the file with it. After that the order
// follows the references: the free-space manager is built on the page manager, the directory and
// page-map managers on both.
void TQSingleFileSystem::Load(bool inMemory, const std::string& question, const std::string& answer,
                              int pageSizeKB, int extentPageCount) {
  // A container about to be created has no password record to compare with, so only existing ones
  // are tested. PasswordIsValid opens the file on its own and closes it again before the real open
  // below.
  if (mode_ != kModeCreate && !PasswordIsValid(fileName_, password_))
    throw Exception("TQSingleFileSystem.Create - invalid password specified, file name = " + QuotedName(fileName_));
  pf_ = std::make_unique<TPageFileManager>(fileName_, mode_, password_, question, answer, inMemory, pageSizeKB,
                                           extentPageCount);
  fsm_ = std::make_unique<TFreeSpaceManager>(*pf_);
  dir_ = std::make_unique<TDIRManager>(*pf_, *fsm_);
  ufm_ = std::make_unique<TUserFilePageMapManager>(*pf_, *fsm_);
  readOnly_ = pf_->ReadOnly();
  exclusive_ = pf_->Exclusive();
  // An unencrypted container accepts any password. The unused one is forgotten here, and Reload
  // then passes an empty string on.
  if (!pf_->IsEncrypted()) password_.clear();
  // The record of free pages serves the page manager of a writer on disk, which asks through the
  // callback whether the last committed state still uses a page.
  if (!readOnly_ && !inMemory) {
    NoteCommittedFreePages();
    pf_->SetUnreferencedPages([this](int32_t pageNo) { return CommittedFree(pageNo); });
  }
}

// Stores the free bits together with the checkpoint count they belong to, because CommittedFree
// trusts the bits only while that count stands. Call it only where file and memory agree: after
// loading, after a flush, after SetInMemory.
void TQSingleFileSystem::NoteCommittedFreePages() {
  committedFree_ = fsm_->FreeBits();
  committedAt_ = pf_->Checkpoints();
}

bool TQSingleFileSystem::CommittedFree(int32_t pageNo) const {
  // An automatic checkpoint since the record makes it unreliable: nothing is taken as free then.
  if (pf_->Checkpoints() != committedAt_) return false;
  // Bit k stands for page k + 1, as page 0 is the header: page 10 gives k = 9, which is bit 1 of
  // byte 1. The header and pages past the recorded bits, such as those added since, are reported
  // as not free.
  const int64_t k = int64_t(pageNo) - 1;
  if (k < 0 || size_t(k >> 3) >= committedFree_.size()) return false;
  return (committedFree_[size_t(k >> 3)] >> (k & 7)) & 1;
}

// Without a lock handle there is nothing to wait for. When the lock is refused this raises, and
// the caller holds nothing that it would have to release.
void TQSingleFileSystem::LockForRead() {
  if (readLock_ && !readLock_->LockReaders(false, kReaderWaitMs))
    throw Exception("TQSingleFileSystem.BeginRead - another program keeps updating the file, try again later. "
                    "File name = " + QuotedName(fileName_));
}

// Read scopes nest: only the outermost one locks and compares the stamp, so the view is not
// replaced in the middle of a nested read. The depth goes up before the lock is tried; when
// locking fails it is lowered by hand, because EndRead would also unlock what was not locked.
void TQSingleFileSystem::BeginRead() {
  if (!reader_ || readDepth_++ > 0) return;
  try {
    LockForRead();
  } catch (...) {
    --readDepth_;
    throw;
  }
  try {
    const uint64_t now = ReadChangeStamp(fileName_);
    if (now != stamp_) {
      // stamp_ moves only after Reload has succeeded. After a failure the old stamp stays, and the
      // next outermost BeginRead tries the reload again.
      Reload();
      stamp_ = now;
    }
  } catch (...) {
    EndRead();
    throw;
  }
}

void TQSingleFileSystem::EndRead() {
  // A call without a matching BeginRead is ignored at depth 0; otherwise the count would drop
  // below zero and later scopes would lock and unlock at the wrong time.
  if (!reader_ || readDepth_ == 0) return;
  if (--readDepth_ == 0 && readLock_) readLock_->UnlockReaders();
}

// Builds a second set of managers from the file and ties the open handles to it. Question and
// answer are left empty, since the container exists already. It must run under the readers' lock,
// as BeginRead does it, or the new view could mix two states of the file.
void TQSingleFileSystem::Reload() {
  // Everything is built anew before anything is replaced: a reload that fails keeps the old view.
  auto pf = std::make_unique<TPageFileManager>(fileName_, mode_, password_, std::string(), std::string(), false, 4, 16);
  auto fsm = std::make_unique<TFreeSpaceManager>(*pf);
  auto dir = std::make_unique<TDIRManager>(*pf, *fsm);
  auto ufm = std::make_unique<TUserFilePageMapManager>(*pf, *fsm);
  // Item numbers may differ in the new directory, so each handle is looked up again by its path. A
  // path that is gone or now names a folder gets ItemNo -1; the handle stays in the list, FileRead
  // returns 0 for it and FileSize reports 0.
  for (int32_t i = 0; i < handles_.ItemCount(); ++i) {
    TUserFileHandle* h = handles_.Find(handles_.KeyAt(i));
    const int32_t n = dir->FindItem(h->Path);
    if (n >= 0 && !dir->Items().Item(n).IsFolder) {
      h->ItemNo = n;
      // The new directory manager has not seen the open handles. Each is counted again here, so
      // that the CloseItem in FileClose has an open to match.
      dir->OpenItemNo(n);
    } else {
      h->ItemNo = -1;
    }
  }
  // Dependants are replaced before what they were built on. The old page manager goes last,
  // because the other three old managers refer to it.
  ufm_ = std::move(ufm);
  dir_ = std::move(dir);
  fsm_ = std::move(fsm);
  pf_ = std::move(pf);
  ++viewGeneration_;
}

// A spoilt container is not flushed, as Spoil has dropped its pending changes. The managers are
// then released in the reverse order of their building, so that none outlives the page manager it
// refers to.
TQSingleFileSystem::~TQSingleFileSystem() {
  handles_.Clear();
  try {
    if (!spoilt_) pf_->Flush();
  } catch (const std::exception&) {
    // A close reports nothing; what the failed flush committed stays in the page log.
  }
  ufm_.reset();
  dir_.reset();
  fsm_.reset();
  pf_.reset();
}

// Opens the file for reading without a password, which is enough to reach the header and the
// password record. False means that the password is wrong; where the directory gives nothing to
// judge by, the result is true and the load that follows deals with the damage.
bool TQSingleFileSystem::PasswordIsValid(const std::string& fileName, const std::string& password) {
  TPageFileManager pf(fileName, kModeRead, std::string(), std::string(), std::string(), false, 4, 16);
  if (!pf.IsEncrypted()) return true;
  std::string key;
  if (!DeriveKey(pf.PasswordRecord(), password, key)) return false;
  // The 16-bit check lets about one wrong password in 65536 through, and a search finds one in
  // seconds. Its key turns the directory into garbage, which would read as an empty container
  // and be overwritten by the next write; so the first directory item must decrypt to an item.
  // Only that item is judged, so damage further along the page is left to the directory's load.
  const int32_t items = pf.DirItemCount(), firstPage = pf.FirstDirPageNo();
  // With no items, or with header values that lead to no readable directory page, there is nothing
  // to decrypt as a test, and the check of the password record alone decides.
  if (items <= 0 || pf.DirPageCount() <= 0 || firstPage < 1 || firstPage >= pf.PageCount() ||
      pf.UsableSize() < kDirItemSize)
    return true;
  // The whole data length, as the directory stores it: its page checksum covers all of it.
  std::vector<uint8_t> page(size_t(pf.UsableSize() / kDirItemSize * kDirItemSize));
  TPageRecord rec;
  rec.pData = page.data();
  if (!pf.ReadPage(rec, firstPage, key, int(page.size()))) return true;  // damage, reported on load
  // A page stored unencrypted reads the same under any key, so it says nothing about the password
  // and is accepted.
  return rec.EncryptionType == 0 || TDirItem::LooksStored(page.data(), items);
}

bool TQSingleFileSystem::IsFileEncrypted(const std::string& fileName) {
  TPageFileManager pf(fileName, kModeRead, std::string(), std::string(), std::string(), false, 4, 16);
  return pf.IsEncrypted();
}

// Watches one change: a write that fails under it spoils the container, also when the change
// ends with a message.
class TQSingleFileSystem::TChange {
 public:
  // RefuseIfSpoilt and CheckpointIfDue come before HoldCheckpoints. When a constructor raises, the
  // destructor does not run, so a hold taken earlier would not be released and automatic
  // checkpoints would stay blocked.
  TChange(TQSingleFileSystem& fs, const char* operation) : fs_(fs) {
    fs.RefuseIfSpoilt(operation);
    // A failure noted from here on is this change's.
    os::ClearWriteFailure();
    // A checkpoint the log is due for comes before the change; one in the middle would commit
    // half of it.
    fs.pf_->CheckpointIfDue();
    fs.pf_->HoldCheckpoints();
  }
  // Runs on every way out, early returns and exceptions included, so a failed write is noticed
  // even when the method did not ask. The method's result is fixed by then; methods whose result
  // must show the failure call CheckSpoilt themselves before they return.
  ~TChange() {
    fs_.pf_->ReleaseCheckpoints();
    fs_.CheckSpoilt();
  }
  TChange(const TChange&) = delete;
  TChange& operator=(const TChange&) = delete;

 private:
  TQSingleFileSystem& fs_;
};

void TQSingleFileSystem::RefuseIfSpoilt(const char* operation) const {
  if (spoilt_)
    throw Exception(std::string("TQSingleFileSystem.") + operation +
                    " - an earlier write to the file failed" + (failureText_.empty() ? "" : " (" + failureText_ + ")") +
                    "; changes since the last flush were dropped, open the file again. File name = " +
                    QuotedName(fileName_));
}

// The failure text is fetched at once, because the next ClearWriteFailure would forget it;
// RefuseIfSpoilt quotes it later. Dropping the unflushed changes leaves the file at its last
// committed state.
void TQSingleFileSystem::Spoil() {
  spoilt_ = true;
  failureText_ = os::DescribeWriteFailure();
  pf_->DropUnflushed();
}

// Turns a write failure noted by the page manager into the spoilt state, once. A lastError_ below
// 0 already names a cause and is kept; a value of 0 or above becomes kPageErrWriteData, so callers
// can return lastError_ as their failure result.
bool TQSingleFileSystem::CheckSpoilt() {
  if (!spoilt_ && pf_->WriteFailed()) Spoil();
  if (spoilt_ && lastError_ >= 0) lastError_ = kPageErrWriteData;
  return spoilt_;
}

// Ties the hold on checkpoints to a scope, so that it is released when an exception leaves the
// batch too. Whoever calls BeginWriteBatch directly must see to the matching EndWriteBatch.
TQSingleFileSystem::TWriteBatch::TWriteBatch(TQSingleFileSystem& fs) : fs_(fs) { fs.BeginWriteBatch(); }

TQSingleFileSystem::TWriteBatch::~TWriteBatch() { fs_.EndWriteBatch(); }

void TQSingleFileSystem::BeginWriteBatch() { pf_->HoldCheckpoints(); }

void TQSingleFileSystem::EndWriteBatch() { pf_->ReleaseCheckpoints(); }

void TQSingleFileSystem::SetInMemory(bool value) {
  RefuseIfSpoilt("SetInMemory");
  pf_->SetInMemory(value);
  // The files now hold everything there is: that is what the next writes must not touch unlogged.
  if (!readOnly_) NoteCommittedFreePages();
}

// The handler runs while the failing method's TChange is still in force, so checkpoints stay held
// meanwhile. Codes other than kSfsErrNoSpace do not reach it.
void TQSingleFileSystem::OutOfSpace(int code) {
  if (code == kSfsErrNoSpace && onOutOfSpace_) onOutOfSpace_(*this);
}

// An item with its own password uses the key its handle received in FileOpen, even in an encrypted
// container. Other items use the container's key, or an empty string without encryption. The
// result is a reference into the handle or the page manager and lives no longer than they do.
const std::string& TQSingleFileSystem::KeyOf(const TDirItem& item, const TUserFileHandle& h) const {
  static const std::string none;
  if (item.HasPassword) return h.FileKey;
  return pf_->IsEncrypted() ? pf_->ContainerKey() : none;
}

// Has to agree with KeyOf: an item with its own password is stored with AES even when the
// container itself is not encrypted.
uint8_t TQSingleFileSystem::EncryptionOf(const TDirItem& item) const {
  return item.HasPassword ? kEncryptionAES : pf_->EncryptionType();
}

// Returns a directory item number or an error code, not a handle. FileOpen with kModeCreate calls
// this and then finds the new item by its path.
int32_t TQSingleFileSystem::FileCreate(const std::string& path, const std::string& password,
                                       const std::string& question, const std::string& answer) {
  TChange change(*this, "FileCreate");
  lastError_ = kSfsOk;
  if (readOnly_) return lastError_ = kSfsErrReadOnly;
  const int32_t existing = dir_->FindItem(path);
  if (existing >= 0) {
    // A folder is not replaced by a file: that would cut off whatever it holds.
    if (dir_->Items().Item(existing).IsFolder) return lastError_ = kSfsErrNoFile;
    // The old item is deleted rather than emptied, so its password record does not pass to the new
    // file. Read-only containers, missing paths and folders are ruled out by now, so a refusal
    // without a write failure means that the file is open.
    if (!DeleteFile(path)) return CheckSpoilt() ? lastError_ : lastError_ = kSfsErrFileOpen;
  }
  const int32_t n = dir_->CreateFileItem(path, password, question, answer);
  if (n < 0) {
    lastError_ = dir_->LastError() < 0 ? dir_->LastError() : kSfsErrNoFile;
    OutOfSpace(lastError_);
    CheckSpoilt();
    return lastError_;
  }
  return CheckSpoilt() ? lastError_ : n;
}

int32_t TQSingleFileSystem::FileOpen(const std::string& path, uint32_t mode, const std::string& password,
                                     const std::string& question, const std::string& answer) {
  TChange change(*this, "FileOpen");  // the open stores the access time
  TReadScope read(*this);
  lastError_ = kSfsOk;
  if (mode == kModeCreate && FileCreate(path, password, question, answer) < 0 && spoilt_) return lastError_;
  // A missing path, a folder and, further down, a wrong password give the same code, so the caller
  // cannot tell them apart by lastError_.
  const int32_t n = dir_->FindItem(path);
  if (n < 0 || dir_->Items().Item(n).IsFolder) return lastError_ = kSfsErrNoFile;
  auto rec = std::make_unique<TUserFileHandle>();
  const TDirItem& item = dir_->Items().Item(n);
  // One timed check both verifies the password and yields the file key.
  if (item.HasPassword && !DeriveKey(item.PasswordRecord.data(), password, rec->FileKey))
    return lastError_ = kSfsErrNoFile;
  // Counts the item as open, which makes DeleteFile refuse it. If storing the access time failed,
  // the count is taken back, because no handle will exist whose close could do it.
  dir_->OpenItemNo(n);
  if (CheckSpoilt()) {
    dir_->CloseItem(n);
    return lastError_;
  }
  rec->ItemNo = n;
  // The path is kept for Reload, which uses it to find the item again when item numbers have
  // changed.
  rec->Path = path;
  rec->Mode = mode;
  const int32_t handle = nextHandle_++;
  handles_.Add(handle, std::move(rec));
  return handle;
}

// Unknown handles are ignored. ItemNo -1 marks a file that a reload no longer found; it has no
// open count to give back. Closing does not flush: written data waits for Flush or the destructor.
void TQSingleFileSystem::FileClose(int32_t handle) {
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return;
  if (h->ItemNo >= 0) dir_->CloseItem(h->ItemNo);
  handles_.Delete(handle);
}

// io_ has the layout of the file, header and body page by page, so that a whole run moves in one
// call. With 4096-byte pages slot 2 starts at byte 8192 and its body follows the header. The
// pointer holds until ReserveRun enlarges io_.
uint8_t* TQSingleFileSystem::RunData(int32_t i) {
  return io_.data() + size_t(i) * size_t(pf_->PageSize()) + kPageHeaderSize;
}

// The buffer grows but does not shrink, and bytes of earlier runs stay in it. Whoever prepares a
// write must therefore fill each body completely, or old content of another file would be stored.
void TQSingleFileSystem::ReserveRun(int32_t count) {
  const size_t bytes = size_t(count) * size_t(pf_->PageSize());
  if (io_.size() < bytes) io_.resize(bytes);
}

// Reads count consecutive pages in one call, then checks and decrypts them in place. The result is
// the number of good pages at the front; slots from there on must not be used. For the first bad
// page lastError_ holds the reason and failedPage_ the number.
int32_t TQSingleFileSystem::ReadRun(int32_t firstPage, int32_t count, const std::string& key) {
  const int32_t pageSize = pf_->PageSize();
  const int32_t usable = pf_->UsableSize();
  ReserveRun(count);
  int64_t got = 0;
  try {
    got = pf_->StreamRead(pf_->PageOffset(firstPage), io_.data(), count * pageSize);
  } catch (const std::exception&) {
    got = 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int64_t base = int64_t(i) * pageSize;
    failedPage_ = firstPage + i;
    // A short read is judged page by page, so whole pages before its end still count. With
    // 4096-byte pages and got = 10000, pages 0 and 1 are complete, while page 2 would need bytes
    // up to 12288 and fails.
    if (got < base + kPageHeaderSize) {
      lastError_ = kPageErrReadHeader;
      return i;
    }
    if (got < base + pageSize) {
      lastError_ = kPageErrReadData;
      return i;
    }
    const uint8_t* raw = io_.data() + base;
    uint8_t* data = RunData(i);
    if (!ChecksumOk(raw[kPhChecksumType], data, usable, GetU32(raw + kPhDataChecksum))) {
      lastError_ = kPageErrChecksum;
      return i;
    }
    // The page header decides whether to decrypt, not the item, so plain and encrypted pages may
    // stand in one run. An AES page without a key, or any other type, is a decryption error.
    const uint8_t enc = raw[kPhEncryptionType];
    if (enc == kEncryptionNone) continue;
    bool ok = enc == kEncryptionAES && !key.empty();
    if (ok) {
      try {
        DecryptBuffer(key, data, usable);
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (!ok) {
      lastError_ = kPageErrDecrypt;
      return i;
    }
  }
  failedPage_ = -1;
  return count;
}

// Callers place plain bodies in io_ first. They are encrypted in place, so afterwards io_ holds
// what was written and the plain bytes are gone. The result is the number of pages at the front
// that were written whole.
int32_t TQSingleFileSystem::WriteRun(int32_t firstPage, int32_t count, uint8_t encryption, const std::string& key) {
  const int32_t pageSize = pf_->PageSize();
  const int32_t usable = pf_->UsableSize();
  int32_t prepared = count;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* raw = io_.data() + size_t(i) * size_t(pageSize);
    uint8_t* body = RunData(i);
    if (encryption != kEncryptionNone) {
      try {
        if (encryption != kEncryptionAES) throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
        EncryptBuffer(key, body, usable);
      } catch (const std::exception&) {
        lastError_ = kPageErrEncrypt;
        // The pages before the failing one are complete and are still written. The caller learns
        // of the stop from a result below count.
        prepared = i;
        break;
      }
    }
    TPageRecord rec;
    rec.PageType = kPageTypeData;
    rec.EncryptionType = encryption;
    rec.DataChecksum = XorChecksum(body, usable);
    StorePageHeader(rec, raw);
  }
  if (prepared == 0) return 0;
  const int32_t total = prepared * pageSize;
  int64_t put = 0;
  try {
    put = pf_->StreamWrite(pf_->PageOffset(firstPage), io_.data(), total);
  } catch (const std::exception&) {
    put = 0;
  }
  if (put < total) {
    // Only whole pages count. With 4096-byte pages and put = 10000 the result is 2, and the
    // remaining 1808 bytes tell whether the third page broke off in its header or in its data.
    lastError_ = (put % pageSize) < kPageHeaderSize ? kPageErrWriteHeader : kPageErrWriteData;
    return int32_t(put / pageSize);
  }
  return prepared;
}

// Words the failure that ReadRun left in failedPage_ and lastError_. It must be asked before
// another file call, since the next FileRead resets both.
std::string TQSingleFileSystem::ReadFailure() const {
  const std::string page = "page " + std::to_string(failedPage_) + " of the container";
  switch (lastError_) {
    case kPageErrReadHeader:
    case kPageErrReadData: return page + " lies beyond the end of the file (the file is shorter than its pages)";
    case kPageErrChecksum: return page + ": checksum mismatch";
    case kPageErrDecrypt: return page + " cannot be decrypted";
    default: return page + ": read error " + std::to_string(lastError_);
  }
}

// Returns the number of bytes copied, which is less than count at the end of the file or before
// the first bad page. lastError_ tells the two apart: reaching the end leaves it at kSfsOk.
int32_t TQSingleFileSystem::FileRead(int32_t handle, void* buffer, int32_t count) {
  RefuseIfSpoilt("FileRead");
  TReadScope read(*this);
  lastError_ = kSfsOk;
  failedPage_ = -1;
  TUserFileHandle* h = FindHandle(handle);
  if (!h || h->ItemNo < 0) return 0;
  TDirItem item = dir_->ReadItem(h->ItemNo);
  // A position past the size makes n negative, and the read ends like one at the end of the file.
  const int64_t n = std::min<int64_t>(count, item.Size - h->Position);
  if (n <= 0) return 0;
  TIntegerArray pages;
  ufm_->GetRangePages(item, false, n, h->Position, pages);
  // Here n is above 0 and lies inside the stored size, so there must be pages. None means that
  // directory and page map disagree.
  if (pages.empty()) throw EContainerDamage("TQSingleFileSystem.FileRead - no pages were found by UFM.");
  const std::string& key = KeyOf(item, *h);
  const int32_t usable = pf_->UsableSize();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  int32_t start = int32_t(h->Position % usable);
  size_t i = 0;
  while (i < pages.size() && copied < n) {
    // Pages still needed, rounded up and counting the skipped front of the first page. With 1000
    // usable bytes, start 500 and 1200 bytes left this is (500 + 1200 + 999) / 1000 = 2.
    const int64_t needed = (start + (n - copied) + usable - 1) / usable;
    // Page numbers that follow each other form one run and one read: pages 7, 8, 9, 20 become a
    // run of three and a run of one.
    size_t j = i + 1;
    while (j < pages.size() && int64_t(j - i) < std::min<int64_t>(needed, kMaxRunPages) &&
           pages[j] == pages[j - 1] + 1)
      ++j;
    const int32_t run = int32_t(j - i);
    const int32_t done = ReadRun(pages[i], run, key);
    for (int32_t k = 0; k < done && copied < n; ++k) {
      const int64_t len = std::min<int64_t>(n - copied, usable - start);
      std::memcpy(out + copied, RunData(k) + start, size_t(len));
      copied += len;
      start = 0;
    }
    // Bytes behind a bad page are not delivered, as the caller could not see the hole. The
    // position then stands just after the last good byte.
    if (done < run) break;
    i = j;
  }
  h->Position += copied;
  return int32_t(copied);
}

// Zeroes the old tail, allocates pages, zeroes a gap, writes the data and only then stores the
// item. The larger size therefore reaches the directory after the content it covers.
int32_t TQSingleFileSystem::FileWrite(int32_t handle, const void* buffer, int32_t count) {
  TChange change(*this, "FileWrite");
  lastError_ = kSfsOk;
  if (count <= 0) return 0;
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return 0;
  if (readOnly_ || (h->Mode & kModeAccessMask) == 0) {
    lastError_ = kSfsErrReadOnly;
    return 0;
  }
  const int32_t usable = pf_->UsableSize();
  TDirItem item = dir_->ReadItem(h->ItemNo);
  // Remembered to see whether the allocation gave the item its first map page. If so, the item is
  // stored even when the allocation fails, or the new map page would belong to no item.
  const int32_t storedFirstMap = item.FirstMapPageNo;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  // The page count before this write. Pages with a lower index may hold data to keep; those from
  // here on are new and hold whatever was last stored there.
  int64_t oldPages = 0;
  if (item.FirstMapPageNo != -1) {
    ufm_->GetMaps(item, maps, data);
    oldPages = int64_t(data->size());
  }
  const int64_t pos = h->Position;
  // Bytes between the size and the write must read as zero; the last page may still hold bytes of
  // a write whose size never reached the directory (a failure or a crash in between).
  if (pos > item.Size && !ZeroTail(item, *h, item.Size)) return 0;
  TIntegerArray pages;
  // New pages are not zero-filled up front: those this write covers get their content at once.
  if (!ufm_->GetRangePages(item, true, count, pos, pages, false)) {
    lastError_ = ufm_->LastError();
    if (item.FirstMapPageNo != storedFirstMap) dir_->WriteItem(h->ItemNo, item);
    OutOfSpace(lastError_);
    return 0;
  }
  // With 1000 usable bytes, a size of 1500 in two pages and a write at 4200, firstIndex is 4:
  // ZeroTail has cleared the end of page 1, pages 2 and 3 are written as zeros below, and page 4
  // is left to the main loop.
  const int64_t firstIndex = pos / usable;
  // Pages of a gap between the old end and the write are written as zero pages.
  if (item.FirstMapPageNo != -1) {
    // Fetched again, because the allocation has lengthened the lists or, for a file that was
    // empty, created them.
    ufm_->GetMaps(item, maps, data);
    for (int64_t g = oldPages; g < firstIndex && g < int64_t(data->size()); ++g) {
      if (!ufm_->WriteZeroPage((*data)[size_t(g)])) {
        lastError_ = pf_->LastError();
        TrimToSize(item);
        item.LastWriteTime = TDIRManager::Now();
        dir_->WriteItem(h->ItemNo, item);
        return 0;
      }
    }
  }
  const std::string& key = KeyOf(item, *h);
  const uint8_t encryption = EncryptionOf(item);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t written = 0;
  int32_t start = int32_t(pos % usable);
  size_t i = 0;
  std::vector<int32_t> lens;
  if (pageBuf_.size() < size_t(usable)) pageBuf_.resize(size_t(usable));
  while (i < pages.size() && written < count) {
    const int64_t needed = (start + (count - written) + usable - 1) / usable;
    size_t j = i + 1;
    while (j < pages.size() && int64_t(j - i) < std::min<int64_t>(needed, kMaxRunPages) &&
           pages[j] == pages[j - 1] + 1)
      ++j;
    int32_t run = int32_t(j - i);
    ReserveRun(run);
    lens.assign(size_t(run), 0);
    bool stop = false;
    int64_t offset = written;
    for (int32_t k = 0; k < run; ++k) {
      const int32_t s = k == 0 ? start : 0;
      const int32_t len = int32_t(std::min<int64_t>(count - offset, usable - s));
      uint8_t* dst = RunData(k);
      const int64_t index = firstIndex + int64_t(i) + k;
      // Only a partly covered page needs bytes from elsewhere: zeros for a new page, the old
      // content for an old one. A page covered whole has s = 0 and len = usable, so the copy below
      // overwrites everything io_ held.
      if (len < usable) {
        if (index >= oldPages) {
          std::memset(dst, 0, size_t(usable));  // a new page: nothing to keep
        } else {
          // Only a partly covered old page is read; the run buffer is being filled, so it goes
          // through a page buffer of its own.
          TPageRecord rec;
          rec.pData = pageBuf_.data();
          if (!pf_->ReadPage(rec, pages[i + size_t(k)], key, usable)) {
            lastError_ = pf_->LastError();
            // The run is cut before the page that could not be read. The k pages in front of it
            // are complete and still written; then the loop ends.
            run = k;
            stop = true;
            break;
          }
          std::memcpy(dst, pageBuf_.data(), size_t(usable));
        }
      }
      std::memcpy(dst + s, in + offset, size_t(len));
      lens[size_t(k)] = len;
      offset += len;
    }
    const int32_t done = run > 0 ? WriteRun(pages[i], run, encryption, key) : 0;
    // Added up page by page, since the first and last page may carry fewer bytes of the caller
    // than a whole page holds.
    for (int32_t k = 0; k < done; ++k) written += lens[size_t(k)];
    if (done > 0) start = 0;
    if (stop || done < run) break;
    i = j;
  }
  h->Position += written;
  // An overwrite inside the file leaves its size alone: with size 5000 and a write that ends at
  // 1200, the size stays 5000.
  if (h->Position > item.Size || item.Size == 0) item.Size = h->Position;
  // Trimming goes by item.Size, so it follows the new size. It comes before WriteItem, because
  // freeing pages may change the item.
  if (written < count) TrimToSize(item);
  item.LastWriteTime = TDIRManager::Now();
  dir_->WriteItem(h->ItemNo, item);
  // Nothing of a write that spoilt the container is kept.
  return CheckSpoilt() ? 0 : int32_t(written);
}

// Writes the new content to new pages beside the old ones, switches the item over with one
// WriteItem and only then frees the old pages. Until the switch the directory still names the old
// pages, so a failure leaves the old content in place. For that time the container needs room for
// both.
int32_t TQSingleFileSystem::FileReplace(int32_t handle, const void* buffer, int32_t count) {
  TChange change(*this, "FileReplace");
  lastError_ = kSfsOk;
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return lastError_ = kSfsErrBadHandle;
  if (readOnly_ || (h->Mode & kModeAccessMask) == 0) return lastError_ = kSfsErrReadOnly;
  if (count < 0) return lastError_ = kSfsErrNoFile;
  const TDirItem old = dir_->ReadItem(h->ItemNo);
  TDirItem item = old;
  // Without a first map page the allocation starts a new chain instead of extending the old one.
  // The password fields of the copy stay, so KeyOf and EncryptionOf answer as for the old content.
  item.FirstMapPageNo = -1;
  item.Size = 0;
  const int32_t usable = pf_->UsableSize();
  // Gives back what a replacement that stopped early took: the old content stays the file's.
  auto abandon = [&](int code) {
    if (item.FirstMapPageNo != -1) ufm_->Resize(item, false, 0);
    OutOfSpace(code);
    return lastError_ = code;
  };
  if (count > 0) {
    TIntegerArray pages;
    if (!ufm_->GetRangePages(item, true, count, 0, pages, false)) return abandon(ufm_->LastError());
    const std::string& key = KeyOf(item, *h);
    const uint8_t encryption = EncryptionOf(item);
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    size_t i = 0;
    while (i < pages.size()) {
      size_t j = i + 1;
      while (j < pages.size() && int32_t(j - i) < kMaxRunPages && pages[j] == pages[j - 1] + 1) ++j;
      const int32_t run = int32_t(j - i);
      ReserveRun(run);
      for (int32_t k = 0; k < run; ++k) {
        // The last page is usually filled in part. With 1000 usable bytes and count 2500, the
        // third page (k = 2) takes 500 bytes and 500 zeros, which also cover what an earlier run
        // left in io_.
        const int64_t len = std::min<int64_t>(usable, count - done - int64_t(k) * usable);
        uint8_t* dst = RunData(k);
        std::memcpy(dst, in + done + int64_t(k) * usable, size_t(len));
        if (len < usable) std::memset(dst + len, 0, size_t(usable - len));
      }
      if (WriteRun(pages[i], run, encryption, key) != run) {
        const int code = lastError_ < 0 ? lastError_ : kPageErrWriteData;
        return abandon(code);
      }
      done += int64_t(run) * usable;
      i = j;
    }
  }
  item.Size = count;
  item.LastWriteTime = TDIRManager::Now();
  dir_->WriteItem(h->ItemNo, item);
  if (old.FirstMapPageNo != -1) {
    TDirItem pages = old;
    ufm_->Resize(pages, false, 0);
  }
  h->Position = count;
  return CheckSpoilt() ? lastError_ : count;
}

// Frees pages and changes the item in memory only; the caller must store the item afterwards, as
// both failure paths of FileWrite do.
void TQSingleFileSystem::TrimToSize(TDirItem& item) {
  // Pages allocated for a write that stopped early hold no data the size covers; left in the
  // list they would come back with stale content when the file grows.
  if (item.FirstMapPageNo == -1) return;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  ufm_->GetMaps(item, maps, data);
  const int32_t keep = ufm_->PagesFor(std::max<int64_t>(item.Size, 0));
  if (int32_t(data->size()) > keep) ufm_->DeletePagesFromEOF(item, int32_t(data->size()) - keep);
}

// Origins 0, 1 and 2 count from the start, the position and the end; another value leaves the
// position as it is. A position past the end is allowed and allocates nothing: reads there return
// 0, and a write fills the gap with zeros. A refused seek keeps the old position.
int64_t TQSingleFileSystem::FileSeek(int32_t handle, int origin, int64_t offset) {
  RefuseIfSpoilt("FileSeek");
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return 0;
  int64_t target = h->Position;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = h->Position + offset; break;
    case 2: target = (h->ItemNo >= 0 ? dir_->Items().Item(h->ItemNo).Size : 0) + offset; break;
    default: break;
  }
  // A position before the start has no page; it is refused as the platform's seek refuses it.
  if (target < 0) return -1;
  h->Position = target;
  return target;
}

// An unknown handle gives -1; a handle whose file a reload no longer found gives 0.
int64_t TQSingleFileSystem::FileSize(int32_t handle) const {
  RefuseIfSpoilt("FileSize");
  const TUserFileHandle* h = FindHandle(handle);
  if (!h) return -1;
  return h->ItemNo >= 0 ? dir_->Items().Item(h->ItemNo).Size : 0;
}

// Rewrites the page that holds newSize with zeros from there to its end. With 1000 usable bytes,
// newSize 2500 clears bytes 500 to 999 of page index 2, while 3000 falls on a boundary and needs
// nothing. It works in slot 0 of io_, so it must not be called while a run is being prepared. On
// false, lastError_ tells why.
bool TQSingleFileSystem::ZeroTail(TDirItem& item, const TUserFileHandle& h, int64_t newSize) {
  const int32_t usable = pf_->UsableSize();
  const int32_t offset = int32_t(newSize % usable);
  if (offset == 0 || item.FirstMapPageNo == -1) return true;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  ufm_->GetMaps(item, maps, data);
  const size_t index = size_t(newSize / usable);
  if (index >= data->size()) return true;
  const std::string& key = KeyOf(item, h);
  if (ReadRun((*data)[index], 1, key) != 1) return false;
  std::memset(RunData(0) + offset, 0, size_t(usable - offset));
  return WriteRun((*data)[index], 1, EncryptionOf(item), key) == 1;
}

int64_t TQSingleFileSystem::FileSetSize(int32_t handle, int64_t newSize) {
  TChange change(*this, "FileSetSize");
  lastError_ = kSfsOk;
  TUserFileHandle* h = FindHandle(handle);
  if (!h) return lastError_ = kSfsErrBadHandle;
  if (readOnly_ || (h->Mode & kModeAccessMask) == 0) return lastError_ = kSfsErrReadOnly;
  if (newSize < 0) return lastError_ = kSfsErrNoFile;
  TDirItem item = dir_->ReadItem(h->ItemNo);
  if (newSize < item.Size) {
    // Shrinking: the smaller size is stored before the map gives up its pages, so that the stored
    // item never needs pages its stored map no longer lists.
    const bool zeroed = ZeroTail(item, *h, newSize);
    // Saved because the calls below may change lastError_. The smaller size is stored even when
    // zeroing failed, and this code is returned afterwards.
    const int code = lastError_;
    // Keeps the old map reference, so that the pages can still be found and freed after the item
    // itself has let go of them.
    TDirItem pages = item;
    item.Size = newSize;
    item.LastWriteTime = TDIRManager::Now();
    // An empty file keeps no map: the item lets go of it before its pages are freed.
    if (newSize == 0) item.FirstMapPageNo = -1;
    dir_->WriteItem(h->ItemNo, item);
    if (!zeroed) return lastError_ = code;
    if (newSize == 0 && pages.FirstMapPageNo != -1) ufm_->Resize(pages, false, 0);
  }
  // Growing: what the old last page holds past the size (see FileWrite) must read as zero.
  if (newSize > item.Size && !ZeroTail(item, *h, item.Size)) return lastError_;
  const int32_t storedFirstMap = item.FirstMapPageNo;
  // Serves both directions. A shrink gives up pages after the smaller size was stored above, and
  // growth adds pages before the larger size is stored below, so the stored size does not run
  // ahead of the page list.
  if (!ufm_->Resize(item, true, newSize)) {
    lastError_ = ufm_->LastError();
    if (item.FirstMapPageNo != storedFirstMap) dir_->WriteItem(h->ItemNo, item);
    OutOfSpace(lastError_);
    return lastError_;
  }
  item.Size = newSize;
  item.LastWriteTime = TDIRManager::Now();
  dir_->WriteItem(h->ItemNo, item);
  if (CheckSpoilt()) return lastError_;
  // The position moves to the new end of the file, and only when the change succeeded.
  h->Position = newSize;
  return newSize;
}

bool TQSingleFileSystem::DeleteFile(const std::string& path) {
  TChange change(*this, "DeleteFile");
  if (readOnly_) return false;
  const int32_t n = dir_->FindItem(path);
  // An open item is left alone, because its handles hold the item number and would go on working
  // with a deleted item.
  if (n < 0 || dir_->OpenCount(n) != 0) return false;
  TDirItem item = dir_->ReadItem(n);
  // Deleting a folder that still holds items would leave them with a parent that a new item
  // may take over.
  if (item.IsFolder && !dir_->Items().Children(n).empty()) return false;
  // The item is unlinked on disk before its pages are freed: a failure or a crash in between
  // then only loses the pages, whereas the other order leaves a live item on pages that the next
  // allocation hands to another file.
  const TDirItem old = item;
  // The slot is marked, not removed, so the numbers of the other items, which serve as their
  // children's ParentID, do not shift.
  item.Deleted = true;
  item.LastAccessTime = TDIRManager::Now();
  item.FirstMapPageNo = -1;
  item.Size = 0;
  dir_->WriteItem(n, item);
  TDirItem pages = old;
  if (pages.FirstMapPageNo != -1) ufm_->Resize(pages, false, 0);
  return !CheckSpoilt();
}

bool TQSingleFileSystem::RenameFile(const std::string& oldPath, const std::string& newPath) {
  TChange change(*this, "RenameFile");
  if (readOnly_) return false;
  // A rename that the directory accepted still counts as failed when a write under it failed,
  // since its changes were dropped. ForceFolders reports in the same way.
  return dir_->RenameItem(oldPath, newPath) && !CheckSpoilt();
}

bool TQSingleFileSystem::ForceFolders(const std::string& path) {
  TChange change(*this, "ForceFolders");
  if (readOnly_) return false;
  return dir_->ForceFolders(path) && !CheckSpoilt();
}

// Updates nest. Flush calls made inside are put off and become one flush when the outermost update
// ends; without such a request nothing is flushed. A surplus call at depth 0 does nothing.
void TQSingleFileSystem::EndUpdate() {
  if (updateDepth_ == 0 || --updateDepth_ > 0 || !flushWanted_) return;
  flushWanted_ = false;
  Flush();
}

void TQSingleFileSystem::Flush(int32_t) {
  RefuseIfSpoilt("Flush");
  if (updateDepth_ > 0) {
    flushWanted_ = true;
    return;
  }
  // Old failure notes are cleared first, so that the text Spoil picks up belongs to this flush.
  os::ClearWriteFailure();
  try {
    pf_->Flush();
  } catch (const EPageLogCommitted&) {
    // Stored: the next open replays it from the log. Only this open container is done for.
    Spoil();
  } catch (const std::exception&) {
    // Nothing of it was committed: what was logged since the last flush is given up.
    Spoil();
    throw;
  }
  // The flush has moved the committed state, so pages freed since the previous one are
  // unreferenced from now on.
  if (!readOnly_) NoteCommittedFreePages();
}

// ---- Integrity check --------------------------------------------------------------------------

namespace {

// The role a page was found to have by following the container's structures, not the type stored
// in its header. kFree also stands for a page nobody has claimed so far.
enum PageKind : uint8_t { kFree = 0, kHeader, kPFS, kGAM, kSGAM, kDir, kPageMap, kData };

const char* KindName(uint8_t k) {
  switch (k) {
    case kHeader: return "the header";
    case kPFS: return "a PFS page";
    case kGAM: return "a GAM page";
    case kSGAM: return "an SGAM page";
    case kDir: return "a directory page";
    case kPageMap: return "a page-map page";
    case kData: return "a data page";
    default: return "nothing";
  }
}

std::string PageErrorText(int code) {
  switch (code) {
    case kPageErrReadHeader: return "its header cannot be read";
    case kPageErrReadData: return "its data cannot be read";
    case kPageErrChecksum: return "checksum mismatch";
    case kPageErrDecrypt: return "its data cannot be decrypted";
    default: return "read error " + std::to_string(code);
  }
}

}  // namespace

TContainerCheck TQSingleFileSystem::CheckContainer(const std::string& fileName, const std::string& password) {
  if (!PasswordIsValid(fileName, password))
    throw Exception("TQSingleFileSystem.Create - invalid password specified, file name = " + QuotedName(fileName));
  auto lock = os::File::Open(fileName, os::Access::Read, os::Share::Shared, os::Disposition::OpenExisting);
  const auto hold = [&] {
    if (lock && !lock->LockReaders(false, kReaderWaitMs))
      throw Exception("TQSingleFileSystem.CheckContainer - another program keeps updating the file, try again "
                      "later. File name = " + QuotedName(fileName));
  };
  // A check reads the whole file, which can take longer than a writer may wait for readers: it
  // runs without the readers' lock and counts only when no writer's update came in meanwhile (the
  // lock, taken at the end, waits for one under way). A file that keeps changing is checked
  // holding the lock.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Up to two passes run without the lock, and a pass counts only when the stamp is the same
    // before and after. An exception is held back for the same reason: if the stamp has moved, it
    // may come from a half-written update, so it is dropped and the check repeated.
    const uint64_t before = ReadChangeStamp(fileName);
    std::optional<TContainerCheck> c;
    std::exception_ptr failure;
    try {
      c = CheckContainerOnce(fileName, password);
    } catch (const std::exception&) {
      failure = std::current_exception();  // a header read half-way through an update, perhaps
    }
    hold();
    const uint64_t after = ReadChangeStamp(fileName);
    if (lock) lock->UnlockReaders();
    if (after != before) continue;
    if (failure) std::rethrow_exception(failure);
    return *c;
  }
  hold();
  return CheckContainerOnce(fileName, password);
}

// Goes in stages: header, map pages, directory, page maps, ownership, checksums, free-space maps.
// The first stage with findings ends the check and names the damage class. Later stages rely on
// this order: they index by counts, page numbers and parents that earlier ones found to be in
// range, so a new test must not move ahead of the stage it depends on.
TContainerCheck TQSingleFileSystem::CheckContainerOnce(const std::string& fileName, const std::string& password) {
  TPageFileManager pf(fileName, kModeRead, password, std::string(), std::string(), false, 4, 16);
  TContainerCheck c;
  auto& problems = c.Problems;
  c.PageSize = pf.PageSize();
  c.ExtentPageCount = pf.ExtentPageCount();
  c.PageCount = pf.PageCount();
  c.Encrypted = pf.IsEncrypted();
  c.PageLog = pf.FoundPageLog();
  // The messages need no copying: problems refers to c.Problems, so they are already in the result
  // returned here.
  auto damaged = [&](const char* cls) {
    c.Ok = false;
    c.DamageClass = cls;
    return c;
  };
  const int32_t ps = c.PageSize, epc = c.ExtentPageCount, pc = c.PageCount;
  const auto str = [](int64_t v) { return std::to_string(v); };

  // Header.
  if (ps < 1024 || ps % 1024 != 0 || ps > kMaxPageSize)
    problems.push_back("page size " + str(ps) + " is not a multiple of 1024 between 1024 and " + str(kMaxPageSize));
  if (epc < 3) problems.push_back("extent page count " + str(epc) + " is below 3");
  if (pf.ReservedPageCount() != 1) problems.push_back("reserved page count is " + str(pf.ReservedPageCount()));
  if (pc < 1) problems.push_back("page count " + str(pc) + " is below 1");
  if (pf.EncryptionType() > kEncryptionAES) problems.push_back("unknown encryption type " + str(pf.EncryptionType()));
  if (!problems.empty()) return damaged("header");
  const TFreeSpaceGeometry geo(ps, epc);
  if (!geo.Valid()) {
    problems.push_back("no map geometry fits page size " + str(ps) + " and extent page count " + str(epc));
    return damaged("header");
  }
  const int32_t usable = geo.UsableSize;
  const int32_t perPage = usable / kDirItemSize;
  // A page map stores each page number in 4 bytes, hence usable / 4 entries per map page.
  const int32_t entries = usable / 4;
  // Extents start at page 1, behind the header. With 8 pages per extent, 17 pages are the header
  // and (17 - 1) / 8 = 2 extents.
  const int64_t extents = (int64_t(pc) - 1) / epc;
  if ((pc - 1) % epc != 0) problems.push_back("page count " + str(pc) + " is not 1 + whole extents of " + str(epc));
  // A container without pages is its header alone.
  const int64_t needed = pc > 1 ? int64_t(pc) * ps : int64_t(kContainerHeaderSize);
  if (pf.StreamSize() < needed)
    problems.push_back("the file holds " + str(pf.StreamSize()) + " bytes, " + str(pc) + " pages need " +
                       str(needed));
  // There must be enough map pages for all extents, and the last of them must lie inside the
  // container. At 64 extents per map page, 100 extents need two. The map reads below use the
  // computed page numbers without a further range test.
  const int32_t pfsCount = pf.PFSPageCount(), gamCount = pf.GAMPageCount();
  if (pfsCount < 0 || int64_t(pfsCount) * geo.ExtentsPerPFS < extents ||
      (pfsCount > 0 && geo.PFSPageNo(int64_t(pfsCount) - 1) >= pc))
    problems.push_back("PFS page count " + str(pfsCount) + " does not fit " + str(extents) + " extents");
  if (gamCount < 0 || int64_t(gamCount) * geo.ExtentsPerGAM < extents ||
      (gamCount > 0 && geo.SGAMPageNo(int64_t(gamCount) - 1) >= pc))
    problems.push_back("GAM page count " + str(gamCount) + " does not fit " + str(extents) + " extents");
  const int32_t dirPages = pf.DirPageCount(), dirItems = pf.DirItemCount();
  if (dirPages < 0 || dirItems < 0 || int64_t(dirItems) > int64_t(dirPages) * perPage)
    problems.push_back("directory counts are inconsistent: " + str(dirPages) + " pages, " + str(dirItems) + " items");
  if (!problems.empty()) return damaged("header");

  // Both lists are indexed by page number. claim fills them as the structures are followed; owner
  // is an item number, or -1 for pages of the container itself. What is still kFree at the end has
  // no owner and must be marked free in the PFS pages.
  std::vector<uint8_t> kind(size_t(pc), kFree);
  std::vector<int32_t> owner(size_t(pc), -1);
  kind[0] = kHeader;
  std::vector<std::string> duplicates;
  std::vector<TDirItem> items;
  auto describe = [&](int32_t p) {
    std::string s = KindName(kind[size_t(p)]);
    if (owner[size_t(p)] >= 0 && size_t(owner[size_t(p)]) < items.size())
      s += " of \"" + items[size_t(owner[size_t(p)])].Name + "\"";
    return s;
  };
  // Records the owner of page p; false when the page lies outside the container or is taken.
  auto claim = [&](int32_t p, uint8_t k, int32_t item) {
    // Indexes by p without a test, so callers ask inRange first; the map pages rely on the header
    // stage instead.
    if (kind[size_t(p)] != kFree) {
      const uint8_t oldKind = kind[size_t(p)];
      const int32_t oldOwner = owner[size_t(p)];
      // The second claim is entered for a moment so that describe can word it, then the first one
      // is restored: the first owner keeps the page. Collisions are gathered in duplicates and
      // judged after the page maps, as a class of their own.
      kind[size_t(p)] = k;
      owner[size_t(p)] = item;
      const std::string now = describe(p);
      kind[size_t(p)] = oldKind;
      owner[size_t(p)] = oldOwner;
      duplicates.push_back("page " + str(p) + " is both " + describe(p) + " and " + now);
      return false;
    }
    kind[size_t(p)] = k;
    owner[size_t(p)] = item;
    return true;
  };
  auto inRange = [&](int32_t p) { return p >= 1 && p < pc; };
  std::vector<uint8_t> buffer(static_cast<size_t>(usable));

  // Map pages at their computed places.
  std::vector<uint8_t> pfsBits(size_t(std::max(pfsCount, 0)) * geo.PFSByteCount);
  std::vector<uint8_t> gamBits(size_t(std::max(gamCount, 0)) * geo.GAMByteCount), sgamBits(gamBits.size());
  auto readMap = [&](int32_t p, uint8_t k, uint8_t type, uint8_t* out, int32_t length) {
    claim(p, k, -1);
    TPageRecord rec;
    rec.pData = out;
    if (!pf.ReadPage(rec, p, std::string(), length))
      problems.push_back(std::string(KindName(k)) + " at page " + str(p) + ": " + PageErrorText(pf.LastError()));
    else if (rec.PageType != type)
      problems.push_back(std::string(KindName(k)) + " at page " + str(p) + " has page type " + str(rec.PageType));
  };
  for (int32_t i = 0; i < pfsCount; ++i)
    readMap(int32_t(geo.PFSPageNo(i)), kPFS, kPageTypePFS, pfsBits.data() + size_t(i) * geo.PFSByteCount, geo.PFSByteCount);
  for (int32_t i = 0; i < gamCount; ++i) {
    readMap(int32_t(geo.GAMPageNo(i)), kGAM, kPageTypeGAM, gamBits.data() + size_t(i) * geo.GAMByteCount, geo.GAMByteCount);
    readMap(int32_t(geo.SGAMPageNo(i)), kSGAM, kPageTypeSGAM, sgamBits.data() + size_t(i) * geo.GAMByteCount,
            geo.GAMByteCount);
  }
  // Each GAM page is paired with an SGAM page, hence the factor of two.
  c.MapPages = pfsCount + 2 * gamCount;
  if (!problems.empty()) return damaged("map pages");

  // Directory chain and items.
  {
    std::vector<uint8_t> dirBuf(size_t(perPage) * kDirItemSize);
    int32_t p = pf.FirstDirPageNo();
    for (int32_t j = 0; j < dirPages; ++j) {
      if (!inRange(p)) {
        problems.push_back("directory page " + str(j) + " of the chain is page " + str(p) + ", outside the container");
        break;
      }
      // In a chain that loops, a page comes up a second time, the claim fails and the walk ends.
      // The collision waits in duplicates for the ownership stage.
      if (!claim(p, kDir, -1)) break;
      TPageRecord rec;
      rec.pData = dirBuf.data();
      if (!pf.ReadPage(rec, p, std::string(), int32_t(dirBuf.size()))) {
        problems.push_back("directory page " + str(p) + ": " + PageErrorText(pf.LastError()));
        break;
      }
      if (rec.PageType != kPageTypeDirectory) {
        problems.push_back("directory page " + str(p) + " has page type " + str(rec.PageType));
        break;
      }
      // dirItems ends the reading inside a partly filled page: 30 items at 12 per page are taken
      // as 12, 12 and 6.
      for (int32_t s = 0; s < perPage && int32_t(items.size()) < dirItems; ++s)
        items.push_back(TDirItem::Load(dirBuf.data() + size_t(s) * kDirItemSize));
      p = rec.NextPageNo;
    }
    c.DirPages = dirPages;
  }
  if (problems.empty()) {
    for (size_t n = 0; n < items.size(); ++n) {
      const TDirItem& it = items[n];
      // Deleted items are skipped but stay in items, because the index there must equal the item
      // number that ParentID refers to.
      if (it.Deleted) continue;
      const std::string who = "item " + str(int64_t(n)) + " \"" + it.Name + "\"";
      if (it.Name.empty()) problems.push_back(who + " has no name");
      const int32_t parent = it.ParentID;
      if (parent != kRootItem && (parent < 0 || size_t(parent) >= items.size() || items[size_t(parent)].Deleted ||
                                  !items[size_t(parent)].IsFolder))
        problems.push_back(who + " lies in " + str(parent) + ", which is not a live folder");
      if (it.IsFolder) ++c.Folders;
    }
  }
  if (problems.empty()) {
    // Every live item must reach the root: a folder loop hides whatever lies inside it.
    std::vector<uint8_t> reaches(items.size(), 0);  // 0 unknown, 1 reaches the root
    for (size_t n = 0; n < items.size(); ++n) {
      if (items[n].Deleted || reaches[n]) continue;
      std::vector<size_t> path;
      int32_t f = int32_t(n);
      bool loop = false;
      // Climbs by ParentID until the root or an item settled by an earlier climb, then settles the
      // whole path, so shared parents are not climbed again. An item met twice on one path, such
      // as A in B and B in A, is a loop. The parents can serve as indexes because the stage above
      // tested them.
      while (f != kRootItem && !reaches[size_t(f)]) {
        if (std::find(path.begin(), path.end(), size_t(f)) != path.end() || path.size() > items.size()) {
          loop = true;
          break;
        }
        path.push_back(size_t(f));
        f = items[size_t(f)].ParentID;
      }
      if (loop) {
        problems.push_back("item " + str(int64_t(n)) + " \"" + items[n].Name + "\" lies in a loop of folders");
        for (size_t k : path) reaches[k] = 2;
      } else {
        for (size_t k : path) reaches[k] = 1;
      }
    }
  }
  if (!problems.empty()) return damaged("directory");

  // Page maps of the live files.
  for (size_t n = 0; n < items.size(); ++n) {
    const TDirItem& it = items[n];
    if (it.Deleted) continue;
    const std::string who = "file \"" + it.Name + "\" (item " + str(int64_t(n)) + ")";
    if (it.IsFolder) {
      if (it.FirstMapPageNo != -1) problems.push_back("folder \"" + it.Name + "\" has a page map");
      continue;
    }
    ++c.Files;
    c.FileBytes += std::max<int64_t>(it.Size, 0);
    if (it.Size < 0) {
      problems.push_back(who + " has size " + str(it.Size));
      continue;
    }
    // Size 0 and no page map belong together, which is how FileSetSize and DeleteFile store an
    // empty item. One without the other is damage.
    if ((it.Size == 0) != (it.FirstMapPageNo == -1)) {
      problems.push_back(who + " of size " + str(it.Size) + " has first page-map page " + str(it.FirstMapPageNo));
      continue;
    }
    if (it.Size == 0) continue;
    // Both counts are rounded up. With 1000 usable bytes a map page has 250 entries; a file of
    // 600000 bytes needs 600 data pages and (600 + 249) / 250 = 3 map pages.
    const int64_t dataCount = (it.Size + usable - 1) / usable;
    const int64_t mapCount = (dataCount + entries - 1) / entries;
    int64_t listed = 0;
    int32_t p = it.FirstMapPageNo;
    for (int64_t j = 0; j < mapCount; ++j) {
      if (!inRange(p)) {
        problems.push_back(who + ": page-map page " + str(j) + " is page " + str(p) + ", outside the container");
        break;
      }
      if (!claim(p, kPageMap, int32_t(n))) break;
      TPageRecord rec;
      rec.pData = buffer.data();
      if (!pf.ReadPage(rec, p, std::string(), usable)) {
        problems.push_back(who + ": page-map page " + str(p) + ": " + PageErrorText(pf.LastError()));
        break;
      }
      if (rec.PageType != kPageTypePageMap) {
        problems.push_back(who + ": page-map page " + str(p) + " has page type " + str(rec.PageType));
        break;
      }
      ++c.PageMapPages;
      // listed runs on across the map pages, so entries of the last one behind dataCount are not
      // looked at; they may hold anything.
      for (int32_t e = 0; e < entries && listed < dataCount; ++e, ++listed) {
        const int32_t d = int32_t(GetU32(buffer.data() + size_t(e) * 4));
        if (!inRange(d)) {
          problems.push_back(who + ": data page " + str(listed) + " is page " + str(d) + ", outside the container");
          break;
        }
        if (claim(d, kData, int32_t(n))) ++c.DataPages;
      }
      if (!problems.empty()) break;
      // The chain must be exactly as long as the size demands. One that ends early leaves part of
      // the file without pages, and one that goes on holds pages no byte of the file uses.
      if (j + 1 < mapCount && rec.NextPageNo == -1) {
        problems.push_back(who + ": the page-map chain ends at page " + str(p) + " after " + str(j + 1) + " of " +
                           str(mapCount) + " pages its size needs");
        break;
      }
      if (j + 1 == mapCount && rec.NextPageNo != -1)
        problems.push_back(who + ": the page-map chain goes on from page " + str(p) + " to page " +
                           str(rec.NextPageNo) + " beyond the " + str(mapCount) + " pages its size needs");
      p = rec.NextPageNo;
    }
  }
  if (!problems.empty()) return damaged("page maps");
  if (!duplicates.empty()) {
    problems = duplicates;
    return damaged("ownership");
  }

  // Every page once, in large runs; data pages are judged here, the others were read above.
  {
    const int32_t run = 256;
    std::vector<uint8_t> raw(size_t(run) * size_t(ps));
    for (int32_t first = 1; first < pc; first += run) {
      const int32_t count = std::min(run, pc - first);
      const int32_t want = count * ps;
      int32_t got = 0;
      try {
        got = pf.StreamRead(pf.PageOffset(first), raw.data(), want);
      } catch (const std::exception&) {
        got = 0;
      }
      for (int32_t i = 0; i < count; ++i) {
        const int32_t p = first + i;
        // A short read fails only the pages it did not deliver whole; those before its end are
        // still judged.
        if (int64_t(got) < int64_t(i + 1) * ps) {
          problems.push_back("page " + str(p) + " cannot be read");
          continue;
        }
        // The other pages only had to be readable here. A page without an owner is not judged by
        // its content, which may be left over from an earlier use.
        if (kind[size_t(p)] != kData) continue;
        const uint8_t* h = raw.data() + size_t(i) * size_t(ps);
        // The bytes are raw, as the checksum covers the stored form, so encrypted files are
        // checked without their passwords.
        if (h[kPhPageType] != kPageTypeData)
          problems.push_back("page " + str(p) + ", " + describe(p) + ", has page type " + str(h[kPhPageType]));
        else if (!ChecksumOk(h[kPhChecksumType], h + kPageHeaderSize, usable, GetU32(h + kPhDataChecksum)))
          problems.push_back("page " + str(p) + ", " + describe(p) + ": checksum mismatch");
      }
    }
  }
  if (!problems.empty()) return damaged("checksums");

  // Free-space maps against ownership.
  const auto bit = [](const std::vector<uint8_t>& bits, int64_t n) { return (bits[size_t(n >> 3)] >> (n & 7)) & 1; };
  for (int32_t p = 1; p < pc && p <= extents * epc; ++p) {
    const bool isFree = bit(pfsBits, p - 1);
    // Both directions count. A page in use but marked free would be handed to another file by a
    // later allocation. A page marked in use without an owner is lost space, as left behind when a
    // deletion stops between unlinking the item and freeing its pages.
    if (kind[size_t(p)] != kFree && isFree) problems.push_back("page " + str(p) + ", " + describe(p) + ", is marked free");
    if (kind[size_t(p)] == kFree && !isFree) problems.push_back("page " + str(p) + " is marked in use but has no owner");
    if (isFree) ++c.FreePages;
  }
  for (int64_t e = 0; e < extents; ++e) {
    const bool g = bit(gamBits, e), s = bit(sgamBits, e);
    if (g && s) problems.push_back("extent " + str(e) + " is marked both wholly free and mixed");
    if (g) {
      // A wholly free extent needs the free bit of each of its pages. With 8 pages per extent,
      // extent 2 covers bits 16 to 23, which are pages 17 to 24. The first page in use is reported
      // and ends the search in that extent.
      for (int64_t k = e * epc; k < (e + 1) * epc; ++k)
        if (!bit(pfsBits, k)) {
          problems.push_back("extent " + str(e) + " is marked wholly free but page " + str(k + 1) + " is in use");
          break;
        }
    }
  }
  if (!problems.empty()) return damaged("free-space maps");
  return c;
}

}  // namespace quor
