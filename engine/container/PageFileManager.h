// The page file: the container stream as an array of fixed-size pages.
//
// Page n starts at logical offset n * PageSize of the multi-part stream. Page 0 holds the
// 256-byte container header and has no page header; every other page is a 32-byte page header
// followed by PageSize - 32 data bytes. There is no page cache: every transfer goes straight to
// the stream, and the header is written through whenever it changes. A disk container opened for
// writing puts a page log in front of the stream (see PageLog.h): writes reach the container file
// at Flush, whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/PageLog.h"
#include "engine/container/QSFSPassword.h"

namespace quor {

class TQSFSHugeFile;

// File-open mode words.
inline constexpr uint16_t kModeCreate = 0xFFFF;
inline constexpr uint16_t kModeRead = 0x0000;
inline constexpr uint16_t kModeWrite = 0x0001;
inline constexpr uint16_t kModeReadWrite = 0x0002;
inline constexpr uint16_t kModeAccessMask = 0x0003;  // 0 under this mask: read-only
inline constexpr uint16_t kModeExclusive = 0x0010;
inline constexpr uint16_t kModeDenyWrite = 0x0020;  // other handles may read, not write

// Result codes of page transfers (LastError).
inline constexpr int kPageOk = 0;
inline constexpr int kPageErrReadHeader = -7;    // incomplete read of the page header
inline constexpr int kPageErrWriteHeader = -8;   // incomplete write of the page header
inline constexpr int kPageErrReadData = -9;      // incomplete read of the page data
inline constexpr int kPageErrWriteData = -10;    // incomplete write of the page data
inline constexpr int kPageErrChecksum = -11;     // stored checksum does not match the data
inline constexpr int kPageErrDecrypt = -12;      // unknown encryption type or cipher failure
inline constexpr int kPageErrEncrypt = -13;      // cipher failure on write

// Page kinds (PageType).
inline constexpr uint8_t kPageTypeDirectory = 1;
inline constexpr uint8_t kPageTypeGAM = 2;
inline constexpr uint8_t kPageTypeSGAM = 3;
inline constexpr uint8_t kPageTypePFS = 4;
inline constexpr uint8_t kPageTypePageMap = 5;
inline constexpr uint8_t kPageTypeData = 6;

// Encryption of a page's data area, and of the container (header EncryptionType).
inline constexpr uint8_t kEncryptionNone = 0;
inline constexpr uint8_t kEncryptionAES = 1;

// Checksum of a page's data area. Every other value means "no check" (stored checksum 0).
inline constexpr uint8_t kChecksumXor = 0;
inline constexpr uint8_t kChecksumCrc16 = 1;

// Container header layout (logical offset 0 of the stream).
inline constexpr int kContainerHeaderSize = 256;
inline constexpr char kContainerMagic[] = "ZRSFSSGN";  // 8 bytes, no terminator on disk
inline constexpr int kHdrMagic = 0;
inline constexpr int kHdrChecksum = 8;
inline constexpr int kHdrFormatVersion = 12;
inline constexpr int kHdrPageSize = 16;
inline constexpr int kHdrExtentPageCount = 20;
inline constexpr int kHdrReservedPageCount = 24;
inline constexpr int kHdrGAMPageCount = 28;
inline constexpr int kHdrPFSPageCount = 32;
inline constexpr int kHdrDirPageCount = 36;
inline constexpr int kHdrFirstDirPageNo = 40;
inline constexpr int kHdrDirItemCount = 44;
inline constexpr int kHdrPageCount = 48;
inline constexpr int kHdrPasswordRecord = 52;  // kPasswordRecordSize bytes
inline constexpr int kHdrEncryptionType = 224;
inline constexpr float kFormatVersion = 1.2f;

// Page header layout.
inline constexpr int kPageHeaderSize = 32;
inline constexpr int kPhNextPageNo = 0;
inline constexpr int kPhDataChecksum = 4;
inline constexpr int kPhPageType = 8;
inline constexpr int kPhEncryptionType = 9;
inline constexpr int kPhChecksumType = 10;
inline constexpr int kPhReserved = 11;
inline constexpr int kPhReservedSize = 21;

// In-memory form of one page: the page-header fields and a data buffer of at least the length
// being transferred. The record does not own pData.
struct TPageRecord {
  int32_t NextPageNo = -1;
  uint32_t DataChecksum = 0;
  uint8_t PageType = 0;
  uint8_t EncryptionType = kEncryptionNone;
  uint8_t ChecksumType = kChecksumXor;
  std::array<uint8_t, kPhReservedSize> Reserved{};
  uint8_t* pData = nullptr;
};

// A page record that owns its buffer: fresh pages have NextPageNo -1, plain, XOR checksum and a
// zero-filled buffer of the given size (normally the usable size). Copies get their own buffer.
class TPage : public TPageRecord {
 public:
  explicit TPage(int size);
  TPage(const TPage& other);
  TPage& operator=(const TPage& other);
  std::vector<uint8_t>& Buffer() { return buffer_; }
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
};

// Checksum of a data area as stored, by checksum type.
uint32_t PageChecksum(uint8_t checksumType, const uint8_t* data, int length);
// XOR of the 61 words at offsets 12..255 of a container header image.
uint32_t ContainerHeaderChecksum(const uint8_t* header);

class TPageFileManager {
 public:
  // Mode kModeCreate creates the container, any other value opens it; Mode & kModeAccessMask == 0
  // opens read-only, Mode & kModeExclusive denies every other handle, else Mode & kModeDenyWrite
  // denies other writers for as long as the container is open. PageSizeKB and
  // ExtentPageCount are used when creating and checked (> 0) in both cases. A non-empty Password
  // encrypts a new container; when opening an encrypted one it derives the container key (the
  // caller checks the password beforehand).
  TPageFileManager(const std::string& fileName, uint16_t mode, const std::string& password,
                   const std::string& question, const std::string& answer, bool inMemory,
                   int pageSizeKB, int extentPageCount);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // Page transfers. An empty passphrase means the container key; a negative length means the
  // usable size. Both return success and leave the result code in LastError().
  // ReadPage with length 0 reads the page header alone. WritePage encrypts pData in place
  // according to page.EncryptionType and sets page.DataChecksum; with length 0 (or no pData) it
  // rewrites the page header alone.
  bool ReadPage(TPageRecord& page, int32_t pageNo, const std::string& passphrase = std::string(),
                int length = -1);
  bool WritePage(TPageRecord& page, int32_t pageNo, const std::string& passphrase = std::string(),
                 int length = -1);
  // Grows the container by n pages and writes the header; false leaves PageCount unchanged.
  bool AddPages(int32_t n);
  // Writes the header image (checksum recomputed); nothing in a read-only container.
  void SaveHeader();
  // Makes every change so far safe on the device: a checkpoint of the page log, or a flush of
  // every part file when there is none. Raises EOSError.
  void Flush();
  // The container stream at logical offsets, as the page log (when there is one) shows it; every
  // transfer of pages goes through these.
  int32_t StreamRead(int64_t offset, void* buffer, int32_t count);
  int32_t StreamWrite(int64_t offset, const void* buffer, int32_t count);
  // As above; `reached` is how far the bytes got when the write came back short (a short write
  // through the log keeps only the whole pages, and returns their bytes).
  int32_t StreamWrite(int64_t offset, const void* buffer, int32_t count, int32_t& reached);
  int64_t StreamSize() const;
  // What is wrong when the file is shorter than the pages its header counts; empty when it is
  // not. Readers open such a file and meet the lost pages as read errors.
  std::string ShortFileFault() const;
  // Pages no committed state refers to (free as of the last checkpoint) are written in place
  // without logging them, so that a file rewritten into other pages is written once. The test
  // answers for one page number; it is asked only of a writer with a page log.
  void SetUnreferencedPages(std::function<bool(int32_t pageNo)> test) { unreferenced_ = std::move(test); }
  // Checkpoints of the page log so far; 0 without one.
  uint64_t Checkpoints() const { return log_ ? log_->Checkpoints() : 0; }
  // For a reader: the page log a writer left beside the container when it stopped (its committed
  // batches are what this reader sees). Empty for writers and when there is none.
  TPageLogState FoundPageLog() const;
  int LastError() const { return lastError_; }
  // Whether a write or set-size of the container has failed since it was opened.
  bool WriteFailed() const { return writeFailed_; }
  // While held, the page log takes no checkpoint of its own accord (past its size bound): what
  // is written under the hold reaches the container whole at the next Flush, or not at all.
  void HoldCheckpoints() { ++checkpointHolds_; }
  // Takes the checkpoint the log's size bound asks for, unless held; a failure is left to the
  // next Flush to report.
  void CheckpointIfDue();
  void ReleaseCheckpoints() {
    if (checkpointHolds_ > 0) --checkpointHolds_;
  }
  // Drops every change since the last checkpoint and writes nothing more (see TPageLog::Discard);
  // a container without a log keeps what it holds.
  void DropUnflushed() {
    if (log_) log_->Discard();
  }

  // Header fields.
  int32_t PageSize() const;
  int32_t UsableSize() const { return PageSize() - kPageHeaderSize; }
  int32_t ExtentPageCount() const;
  int32_t ReservedPageCount() const;
  int32_t GAMPageCount() const;
  void SetGAMPageCount(int32_t value);
  int32_t PFSPageCount() const;
  void SetPFSPageCount(int32_t value);
  int32_t DirPageCount() const;
  void SetDirPageCount(int32_t value);
  int32_t FirstDirPageNo() const;
  void SetFirstDirPageNo(int32_t value);
  int32_t DirItemCount() const;
  void SetDirItemCount(int32_t value);
  int32_t PageCount() const;
  float FormatVersion() const;
  uint32_t HeaderChecksum() const;
  uint8_t EncryptionType() const;
  bool IsEncrypted() const { return EncryptionType() != kEncryptionNone; }
  const uint8_t* PasswordRecord() const;      // kPasswordRecordSize bytes of the header image
  const uint8_t* HeaderImage() const { return header_.data(); }  // kContainerHeaderSize bytes

  // Byte offset of page n in the stream.
  int64_t PageOffset(int32_t pageNo) const { return int64_t(pageNo) * PageSize(); }

  const std::string& FileName() const { return fileName_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return inMemory_; }
  // Whether writes go through the page log, so that a Flush moves the file from one state to
  // the next as a whole.
  bool Journaled() const { return log_ && log_->Writable(); }
  // Switching to disk writes the in-memory container to its part files.
  void SetInMemory(bool value);
  // The derived container key (33 bytes) of an encrypted container, else empty.
  const std::string& ContainerKey() const { return containerKey_; }
  TQSFSHugeFile& Stream() { return *file_; }

 private:
  void NewHeader(int32_t pageSize, int32_t extentPageCount);
  void LoadHeader();
  int32_t GetInt(int offset) const;
  void SetInt(int offset, int32_t value);
  const std::string& KeyFor(const std::string& passphrase) const;
  // Raises for a writer when the file is shorter than the pages its header counts.
  void RefuseShortFile();
  void OpenLog(bool create);

  std::unique_ptr<TQSFSHugeFile> file_;
  std::unique_ptr<TPageLog> log_;  // after file_: it is closed before the stream
  std::string fileName_;
  std::array<uint8_t, kContainerHeaderSize> header_{};
  bool readOnly_ = false;
  bool exclusive_ = false;
  bool inMemory_ = false;
  std::string containerKey_;
  int lastError_ = kPageOk;
  bool writeFailed_ = false;
  int checkpointHolds_ = 0;
  std::vector<uint8_t> scratch_;  // page header + data of one transfer
  std::function<bool(int32_t)> unreferenced_;
};

}  // namespace quor
