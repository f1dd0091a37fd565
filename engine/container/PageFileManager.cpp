#include "engine/container/PageFileManager.h"

#include <algorithm>
#include <cstring>

#include "engine/container/QSFSFileCtrl.h"
#include "platform/os/File.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

namespace quor {


namespace {

void DecodePageHeader(const uint8_t* h, TPageRecord& page) {
  page.NextPageNo = LoadValue<int32_t>(h + kPhNextPageNo);
  page.DataChecksum = LoadValue<uint32_t>(h + kPhDataChecksum);
  page.PageType = h[kPhPageType];
  page.EncryptionType = h[kPhEncryptionType];
  page.ChecksumType = h[kPhChecksumType];
  std::memcpy(page.Reserved.data(), h + kPhReserved, kPhReservedSize);
}

// Unlike StorePageHeader this keeps the reserved bytes, so a page header that was read and is
// written back loses nothing.
void EncodePageHeader(const TPageRecord& page, uint8_t* h) {
  StoreValue<uint32_t>(h + kPhNextPageNo, uint32_t(page.NextPageNo));
  StoreValue<uint32_t>(h + kPhDataChecksum, page.DataChecksum);
  h[kPhPageType] = page.PageType;
  h[kPhEncryptionType] = page.EncryptionType;
  h[kPhChecksumType] = page.ChecksumType;
  std::memcpy(h + kPhReserved, page.Reserved.data(), kPhReservedSize);
}

// Has to give the same value as XorChecksum for the same bytes, because map pages summed there are
// checked here when they are read. Three words a, b, c are taken as one pair and a rest: the pair
// folds to a ^ b, then c is added. Bytes after the last whole word do not count.
uint32_t XorWords(const uint8_t* data, int length) {
  const size_t words = size_t(length) / 4;
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 2 <= words; i += 2) {
    uint64_t w;
    std::memcpy(&w, data + i * 4, 8);
    acc ^= w;
  }
  uint32_t x = uint32_t(acc) ^ uint32_t(acc >> 32);
  if (i < words) x ^= LoadValue<uint32_t>(data + i * 4);
  return x;
}

// A checksum type not known here passes without a test. PageChecksum returns 0 for such types, so
// comparing would turn down pages that carry some other stored value.
bool ChecksumMatches(uint8_t type, const uint8_t* data, int length, uint32_t stored) {
  if (type != kChecksumXor && type != kChecksumCrc16) return true;
  return PageChecksum(type, data, length) == stored;
}

}  // namespace

uint32_t PageChecksum(uint8_t checksumType, const uint8_t* data, int length) {
  if (length <= 0) return 0;
  switch (checksumType) {
    case kChecksumXor:
      return XorWords(data, length);
    case kChecksumCrc16:
      return Crc16(data, size_t(length));
    default:
      return 0;
  }
}

// XORs the header words from the format version to the end. The checksum field has to stay outside
// that range, or storing the sum would change the sum that LoadHeader computes.
uint32_t ContainerHeaderChecksum(const uint8_t* header) {
  uint32_t x = 0;
  for (int off = kHdrFormatVersion; off < kContainerHeaderSize; off += 4) x ^= LoadValue<uint32_t>(header + off);
  return x;
}

// ---------------------------------------------------------------------------------------------
// TPage

TPage::TPage(int size) : buffer_(size_t(size > 0 ? size : 0), 0) { pData = buffer_.data(); }

// The base copy also copies the other page's pData, which points into the other page's buffer. It
// must be set to this object's own buffer, or both pages would share one and the pointer could
// outlive it.
TPage::TPage(const TPage& other) : TPageRecord(other), buffer_(other.buffer_) { pData = buffer_.data(); }

// Repoints pData for the same reason as the copy constructor, and also because assigning the
// vector may move its storage.
TPage& TPage::operator=(const TPage& other) {
  if (this != &other) {
    TPageRecord::operator=(other);
    buffer_ = other.buffer_;
    pData = buffer_.data();
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// TPageFileManager

TPageFileManager::TPageFileManager(const std::string& fileName, uint16_t mode, const std::string& password,
                                   const std::string& question, const std::string& answer, bool inMemory,
                                   int pageSizeKB, int extentPageCount)
    : fileName_(fileName),
      readOnly_((mode & kModeAccessMask) == 0),
      exclusive_((mode & kModeExclusive) != 0),
      inMemory_(inMemory) {
  if (pageSizeKB <= 0) throw Exception("TPageFileManager.Create - page size should be >= 1 Kb.");
  if (extentPageCount <= 0) throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  // The lasting handle itself refuses other writers: a trial open closed again before this one
  // would leave a moment in which a second writer could slip in.
  const bool denyWrite = !exclusive_ && (mode & kModeDenyWrite) != 0;
  file_ = std::make_unique<TQSFSHugeFile>(fileName, TQSFSHugeFile::kUnlimitedPartSize, inMemory, exclusive_,
                                          readOnly_, denyWrite);
  if (mode == kModeCreate) {
    // A part that cannot be created shows at the header write below as a stream write error.
    if (file_->InternalOpen(true, false)) OpenLog(true);
    NewHeader(int32_t(int64_t(pageSizeKB) * 1024), extentPageCount);
    if (!password.empty()) {
      TPasswordRecord rec = BuildPasswordRecord(password, question, answer, &containerKey_);
      header_[kHdrEncryptionType] = kEncryptionAES;
      std::memcpy(header_.data() + kHdrPasswordRecord, rec.data(), rec.size());
    }
    SaveHeader();
    // Others may open the new container at once: its header must be in the file.
    if (log_) log_->Checkpoint();
  } else {
    if (!file_->InternalOpen(false, true))
      throw Exception("File " + os::ExtractFileName(fileName) + " has corrupted header.");
    OpenLog(false);
    LoadHeader();
    RefuseShortFile();
    if (log_ && PageCount() > 0 && PageSize() > 0) log_->LimitFresh(int64_t(PageCount()) * PageSize());
    if (IsEncrypted()) DeriveKey(PasswordRecord(), password, containerKey_);
  }
}

std::string TPageFileManager::ShortFileFault() const {
  // Pages are added by growing the file before the header counts them, so a file shorter than
  // its pages lost its end: an interrupted copy, a copy onto a full disk, a missing part file.
  // A new container's one page is its header alone.
  if (PageCount() <= 1) return std::string();
  const int64_t need = int64_t(PageCount()) * PageSize();
  const int64_t held = StreamSize();
  if (held >= need) return std::string();
  return "file " + os::ExtractFileName(fileName_) + " holds " + std::to_string(held) + " bytes, but its " +
         std::to_string(PageCount()) + " pages need " + std::to_string(need) +
         ": the file lost its end (an interrupted copy, a full disk or a missing part file)";
}

void TPageFileManager::RefuseShortFile() {
  // A writer would hand the lost pages out again as free space and overwrite what refers to
  // them; readers go on and meet the missing pages as read errors.
  if (readOnly_) return;
  const std::string fault = ShortFileFault();
  if (fault.empty()) return;
  if (log_) log_->Close();
  throw Exception("TQSingleFileSystem.Create - " + fault + ". It is not changed; open it read-only to read what is there.");
}

// Only a writable log needs work at the end. An exception must not leave a destructor, so a failed
// checkpoint is swallowed, and the log is closed either way.
TPageFileManager::~TPageFileManager() {
  if (!log_ || !log_->Writable()) return;
  try {
    log_->Checkpoint();
  } catch (const std::exception&) {
    // What was committed stays in the log and is replayed at the next open for writing.
  }
  log_->Close();
}

// Chooses how the log takes part. A writer on disk gets a writable log, new or existing. A
// read-only container keeps a log that was found, to read through it. A writable container in
// memory copies the logged bytes into its memory and goes on without a log, and a new one in
// memory has none at all.
void TPageFileManager::OpenLog(bool create) {
  const std::string path = TPageLog::PathFor(fileName_);
  if (readOnly_ || inMemory_) {
    if (create) return;
    // What a stopped writer committed is part of the container, although not yet in place; the
    // log itself is left to the next writer on disk.
    auto found = std::make_unique<TPageLog>(path, *file_, TPageLog::Mode::ReadOnly);
    // With no log present log_ stays null, and reads go straight to the file.
    if (!found->FoundState().present) return;
    if (readOnly_) {
      log_ = std::move(found);
      return;
    }
    // The logged extents are laid over the content held in memory. After that the log object is no
    // longer needed and goes away at the end of the function.
    for (const auto& [offset, bytes] : found->Overlay().Extents())
      if (file_->WriteAt(offset, bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        throw Exception("TQSFSHugeFile.WriteBuffer - Stream write error");
    return;
  }
  log_ = std::make_unique<TPageLog>(path, *file_, create ? TPageLog::Mode::Create : TPageLog::Mode::Open,
                                    kContainerHeaderSize);
}

// May return fewer bytes than asked for; ReadPage and LoadHeader compare the count themselves.
int32_t TPageFileManager::StreamRead(int64_t offset, void* buffer, int32_t count) {
  return log_ ? log_->Read(offset, buffer, count) : file_->ReadAt(offset, buffer, count);
}

int32_t TPageFileManager::StreamWrite(int64_t offset, const void* buffer, int32_t count) {
  int32_t reached = 0;
  return StreamWrite(offset, buffer, count, reached);
}

int32_t TPageFileManager::StreamWrite(int64_t offset, const void* buffer, int32_t count, int32_t& reached) {
  if (!log_ || !log_->Writable()) {
    try {
      reached = file_->WriteAt(offset, buffer, count);
    } catch (const std::exception&) {
      writeFailed_ = true;
      throw;
    }
    if (reached != count) writeFailed_ = true;
    return reached;
  }
  CheckpointIfDue();
  int32_t put = 0;
  try {
    if (unreferenced_ && PageSize() > 0 && offset >= 0) {
      // Runs of pages that are all unreferenced, or all not, each go their way.
      const int64_t ps = PageSize();
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      while (put < count) {
        const int64_t at = offset + put;
        const bool direct = unreferenced_(int32_t(at / ps));
        int64_t end = (at / ps + 1) * ps;
        while (end < offset + count && unreferenced_(int32_t(end / ps)) == direct) end += ps;
        const int32_t n = int32_t(std::min<int64_t>(end, offset + count) - at);
        int32_t got = 0;
        const int32_t done = direct ? log_->WriteUnreferenced(at, bytes + put, n)
                                    : log_->Write(at, bytes + put, n, n >= ps ? int32_t(ps) : n, &got);
        if (direct) got = done;
        reached = put + got;
        put += std::max(done, 0);
        if (done != n) break;
      }
    } else {
      // Writes of less than a page (the header, a page header alone) are kept whole or not at all.
      const int32_t granule = PageSize() > 0 && count >= PageSize() ? PageSize() : count;
      // Pages added since the checkpoint go in place and may raise.
      put = log_->Write(offset, buffer, count, granule, &reached);
    }
  } catch (const std::exception&) {
    writeFailed_ = true;
    throw;
  }
  if (put != count) writeFailed_ = true;
  return put;
}

void TPageFileManager::CheckpointIfDue() {
  if (checkpointHolds_ > 0 || !log_ || !log_->Writable() || !log_->WantsCheckpoint()) return;
  try {
    log_->Checkpoint();
  } catch (const std::exception&) {
    // Logging goes on; the next Flush tries again and reports the failure.
    log_->PostponeCheckpoint();
  }
}

// With a log the size comes from the log, so that it agrees with what StreamRead can deliver.
int64_t TPageFileManager::StreamSize() const { return log_ ? log_->Size() : file_->Size(); }

TPageLogState TPageFileManager::FoundPageLog() const {
  return log_ && !log_->Writable() ? log_->FoundState() : TPageLogState();
}

// Starts with one page, the header itself, which is both reserved and counted. The GAM and PFS
// counts stay 0, so the first growth in TFreeSpaceManager creates the map pages. The checksum is
// filled in by SaveHeader.
void TPageFileManager::NewHeader(int32_t pageSize, int32_t extentPageCount) {
  header_.fill(0);
  std::memcpy(header_.data() + kHdrMagic, kContainerMagic, 8);
  std::memcpy(header_.data() + kHdrFormatVersion, &kFormatVersion, 4);
  SetInt(kHdrPageSize, pageSize);
  SetInt(kHdrExtentPageCount, extentPageCount);
  SetInt(kHdrReservedPageCount, 1);
  SetInt(kHdrPageCount, 1);
}

// Checks a local copy and takes it over only at the end, so header_ is unchanged when this throws.
// The length is tested first, then the magic, then the checksum.
void TPageFileManager::LoadHeader() {
  std::array<uint8_t, kContainerHeaderSize> image{};
  const int32_t n = StreamRead(0, image.data(), kContainerHeaderSize);
  if (n != kContainerHeaderSize || std::memcmp(image.data() + kHdrMagic, kContainerMagic, 8) != 0 ||
      LoadValue<uint32_t>(image.data() + kHdrChecksum) != ContainerHeaderChecksum(image.data()))
    throw Exception("TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.");
  // Every writer stores whole kilobytes and at least one page per extent; any other geometry
  // (a hand-made header with a valid checksum) would divide by zero in the maps above.
  const int32_t pageSize = LoadValue<int32_t>(image.data() + kHdrPageSize);
  if (pageSize <= 0 || pageSize % 1024 != 0 || LoadValue<int32_t>(image.data() + kHdrExtentPageCount) <= 0)
    throw Exception("TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.");
  header_ = image;
}

void TPageFileManager::SaveHeader() {
  if (readOnly_) return;
  StoreValue<uint32_t>(header_.data() + kHdrChecksum, ContainerHeaderChecksum(header_.data()));
  os::ClearWriteFailure();
  if (StreamWrite(0, header_.data(), kContainerHeaderSize) != kContainerHeaderSize) {
    const std::string cause = os::DescribeWriteFailure();
    throw Exception("TQSFSHugeFile.WriteBuffer - Stream write error" + (cause.empty() ? "" : ": " + cause));
  }
}

int32_t TPageFileManager::GetInt(int offset) const { return LoadValue<int32_t>(header_.data() + offset); }
// Changes the image in memory only. Map counts set by TFreeSpaceManager, for instance, reach the
// file with the SaveHeader call in AddPages.
void TPageFileManager::SetInt(int offset, int32_t value) { StoreValue<uint32_t>(header_.data() + offset, uint32_t(value)); }

int32_t TPageFileManager::PageSize() const { return GetInt(kHdrPageSize); }
int32_t TPageFileManager::ExtentPageCount() const { return GetInt(kHdrExtentPageCount); }
int32_t TPageFileManager::ReservedPageCount() const { return GetInt(kHdrReservedPageCount); }
int32_t TPageFileManager::GAMPageCount() const { return GetInt(kHdrGAMPageCount); }
void TPageFileManager::SetGAMPageCount(int32_t value) { SetInt(kHdrGAMPageCount, value); }
int32_t TPageFileManager::PFSPageCount() const { return GetInt(kHdrPFSPageCount); }
void TPageFileManager::SetPFSPageCount(int32_t value) { SetInt(kHdrPFSPageCount, value); }
int32_t TPageFileManager::DirPageCount() const { return GetInt(kHdrDirPageCount); }
void TPageFileManager::SetDirPageCount(int32_t value) { SetInt(kHdrDirPageCount, value); }
int32_t TPageFileManager::FirstDirPageNo() const { return GetInt(kHdrFirstDirPageNo); }
void TPageFileManager::SetFirstDirPageNo(int32_t value) { SetInt(kHdrFirstDirPageNo, value); }
int32_t TPageFileManager::DirItemCount() const { return GetInt(kHdrDirItemCount); }
void TPageFileManager::SetDirItemCount(int32_t value) { SetInt(kHdrDirItemCount, value); }
int32_t TPageFileManager::PageCount() const { return GetInt(kHdrPageCount); }
uint32_t TPageFileManager::HeaderChecksum() const { return LoadValue<uint32_t>(header_.data() + kHdrChecksum); }
uint8_t TPageFileManager::EncryptionType() const { return header_[kHdrEncryptionType]; }
const uint8_t* TPageFileManager::PasswordRecord() const { return header_.data() + kHdrPasswordRecord; }

float TPageFileManager::FormatVersion() const {
  float v;
  std::memcpy(&v, header_.data() + kHdrFormatVersion, 4);
  return v;
}

// Returns a reference and not a copy, so the result is good only as long as the passphrase
// argument or this object lives.
const std::string& TPageFileManager::KeyFor(const std::string& passphrase) const {
  return passphrase.empty() ? containerKey_ : passphrase;
}

// Reads page header and data at once into scratch_, then checks and decrypts in the caller's
// buffer. A negative length means the whole usable page, and length 0 reads the header alone.
// Failures return false with the reason in lastError_; a null pData with a positive length throws.
// WritePage shares scratch_ and lastError_, so the two must not run at the same time on one
// object.
bool TPageFileManager::ReadPage(TPageRecord& page, int32_t pageNo, const std::string& passphrase, int length) {
  lastError_ = kPageOk;
  if (length < 0) length = UsableSize();
  if (length < 0) length = 0;  // a damaged page size: read the page header alone
  // Header and data come in one positioned read.
  const int32_t want = kPageHeaderSize + (length > 0 && page.pData ? length : 0);
  if (scratch_.size() < size_t(want)) scratch_.resize(size_t(want));
  const int32_t got = StreamRead(PageOffset(pageNo), scratch_.data(), want);
  if (got < kPageHeaderSize) {
    lastError_ = kPageErrReadHeader;
    return false;
  }
  DecodePageHeader(scratch_.data(), page);
  if (length == 0) return true;
  if (!page.pData) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  // The data that did arrive is copied even when the read came up short, so the buffer may hold
  // part of a page when the result is false.
  std::memcpy(page.pData, scratch_.data() + kPageHeaderSize, size_t(got - kPageHeaderSize));
  if (got < want) {
    lastError_ = kPageErrReadData;
    return false;
  }
  // The sum was taken over the bytes as stored, that is after encryption, so it has to be tested
  // before decrypting.
  if (!ChecksumMatches(page.ChecksumType, page.pData, length, page.DataChecksum)) {
    lastError_ = kPageErrChecksum;
    return false;
  }
  switch (page.EncryptionType) {
    case kEncryptionNone:
      return true;
    case kEncryptionAES:
      try {
        DecryptBuffer(KeyFor(passphrase), page.pData, length);
        return true;
      } catch (const std::exception&) {
        break;
      }
      break;
    default:
      break;
  }
  lastError_ = kPageErrDecrypt;
  return false;
}

// Encrypts in place, so with AES the caller's pData holds the encrypted bytes afterwards and needs
// decrypting or refilling before further use. The checksum is then taken over those bytes, which
// is the order ReadPage undoes. Without data only the page header is written, with DataChecksum as
// the caller left it.
bool TPageFileManager::WritePage(TPageRecord& page, int32_t pageNo, const std::string& passphrase, int length) {
  lastError_ = kPageOk;
  if (length < 0) length = UsableSize();
  if (length < 0) length = 0;
  const bool withData = page.pData != nullptr && length > 0;
  if (withData) {
    switch (page.EncryptionType) {
      case kEncryptionNone:
        break;
      case kEncryptionAES:
        try {
          EncryptBuffer(KeyFor(passphrase), page.pData, length);
        } catch (const std::exception&) {
          lastError_ = kPageErrEncrypt;
          return false;
        }
        break;
      default:
        throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
    }
    page.DataChecksum = PageChecksum(page.ChecksumType, page.pData, length);
  }
  // Header and data go out in one positioned write.
  const int32_t total = kPageHeaderSize + (withData ? length : 0);
  if (scratch_.size() < size_t(total)) scratch_.resize(size_t(total));
  EncodePageHeader(page, scratch_.data());
  if (withData) std::memcpy(scratch_.data() + kPageHeaderSize, page.pData, size_t(length));
  int32_t put = 0;
  if (StreamWrite(PageOffset(pageNo), scratch_.data(), total, put) == total) return true;
  // Header and data share one write, so the bytes reached tell them apart: fewer than the header
  // size means the header failed, anything from there up to total means the data did.
  if (put < kPageHeaderSize) {
    lastError_ = kPageErrWriteHeader;
    return false;
  }
  if (put < total) {
    lastError_ = kPageErrWriteData;
    return false;
  }
  return true;
}

// Grows the file first and raises the page count after, so a failed resize leaves the header as it
// was. Going from 25 pages by 8 with 4096-byte pages sets the size to 33 * 4096 = 135168 bytes. A
// failed resize returns false, while a failed header write throws; GetPages handles both.
bool TPageFileManager::AddPages(int32_t n) {
  if (n < 0) return false;  // the container never shrinks
  try {
    const int64_t target = (int64_t(PageCount()) + n) * PageSize();
    file_->SetSize(target);
    if (file_->Size() != target) return writeFailed_ = true, false;
  } catch (const std::exception&) {
    return writeFailed_ = true, false;
  }
  SetInt(kHdrPageCount, PageCount() + n);
  try {
    // This also stores other header fields changed since the last save, such as the map page
    // counts.
    SaveHeader();
  } catch (const std::exception&) {
    // The stored header still counts the old pages; so must the one in memory.
    SetInt(kHdrPageCount, PageCount() - n);
    throw;
  }
  return true;
}

// With a writable log the checkpoint takes the place of a plain file flush, and its failure
// reaches the caller, unlike the one in StreamWrite.
void TPageFileManager::Flush() {
  if (log_ && log_->Writable())
    log_->Checkpoint();
  else
    file_->Flush();
}

// Switches the container between disk and memory. Going to memory, the log has to be emptied and
// closed before the file object switches, so that the content it takes over is complete. Going
// back, the file is written first and a new log is begun after it, unless the container is
// read-only.
void TPageFileManager::SetInMemory(bool value) {
  if (value == inMemory_) return;
  // A container in memory has no log: what is logged goes to the files first.
  if (value && log_ && log_->Writable()) {
    log_->Checkpoint();
    log_->Close();
    log_.reset();
  }
  file_->SetInMemory(value);
  inMemory_ = value;
  // The files now hold the memory's content whole; an old log beside them must not be replayed.
  if (!value && !readOnly_)
    log_ = std::make_unique<TPageLog>(TPageLog::PathFor(fileName_), *file_, TPageLog::Mode::Create,
                                      kContainerHeaderSize);
}

}  // namespace quor
