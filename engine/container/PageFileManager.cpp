#include "engine/container/PageFileManager.h"

#include <bit>
#include <cstring>

#include "engine/container/QSFSFileCtrl.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

static_assert(std::endian::native == std::endian::little, "file layouts are read with host loads");

namespace {

int32_t LoadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void DecodePageHeader(const uint8_t* h, TPageRecord& page) {
  page.NextPageNo = LoadI32(h + kPhNextPageNo);
  page.DataChecksum = LoadU32(h + kPhDataChecksum);
  page.PageType = h[kPhPageType];
  page.EncryptionType = h[kPhEncryptionType];
  page.ChecksumType = h[kPhChecksumType];
  std::memcpy(page.Reserved.data(), h + kPhReserved, kPhReservedSize);
}

void EncodePageHeader(const TPageRecord& page, uint8_t* h) {
  StoreU32(h + kPhNextPageNo, uint32_t(page.NextPageNo));
  StoreU32(h + kPhDataChecksum, page.DataChecksum);
  h[kPhPageType] = page.PageType;
  h[kPhEncryptionType] = page.EncryptionType;
  h[kPhChecksumType] = page.ChecksumType;
  std::memcpy(h + kPhReserved, page.Reserved.data(), kPhReservedSize);
}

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
  if (i < words) x ^= LoadU32(data + i * 4);
  return x;
}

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

uint32_t ContainerHeaderChecksum(const uint8_t* header) {
  uint32_t x = 0;
  for (int off = kHdrFormatVersion; off < kContainerHeaderSize; off += 4) x ^= LoadU32(header + off);
  return x;
}

// ---------------------------------------------------------------------------------------------
// TPage

TPage::TPage(int size) : buffer_(size_t(size > 0 ? size : 0), 0) { pData = buffer_.data(); }

TPage::TPage(const TPage& other) : TPageRecord(other), buffer_(other.buffer_) { pData = buffer_.data(); }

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
    file_->InternalOpen(true, false);
    NewHeader(int32_t(int64_t(pageSizeKB) * 1024), extentPageCount);
    if (!password.empty()) {
      TPasswordRecord rec = BuildPasswordRecord(password, question, answer, &containerKey_);
      header_[kHdrEncryptionType] = kEncryptionAES;
      std::memcpy(header_.data() + kHdrPasswordRecord, rec.data(), rec.size());
    }
    SaveHeader();
  } else {
    if (!file_->InternalOpen(false, true))
      throw Exception("File " + os::ExtractFileName(fileName) + " has corrupted header.");
    LoadHeader();
    if (IsEncrypted()) DeriveKey(PasswordRecord(), password, containerKey_);
  }
}

TPageFileManager::~TPageFileManager() = default;

void TPageFileManager::NewHeader(int32_t pageSize, int32_t extentPageCount) {
  header_.fill(0);
  std::memcpy(header_.data() + kHdrMagic, kContainerMagic, 8);
  std::memcpy(header_.data() + kHdrFormatVersion, &kFormatVersion, 4);
  SetInt(kHdrPageSize, pageSize);
  SetInt(kHdrExtentPageCount, extentPageCount);
  SetInt(kHdrReservedPageCount, 1);
  SetInt(kHdrPageCount, 1);
}

void TPageFileManager::LoadHeader() {
  std::array<uint8_t, kContainerHeaderSize> image{};
  const int32_t n = file_->ReadAt(0, image.data(), kContainerHeaderSize);
  if (n != kContainerHeaderSize || std::memcmp(image.data() + kHdrMagic, kContainerMagic, 8) != 0 ||
      LoadU32(image.data() + kHdrChecksum) != ContainerHeaderChecksum(image.data()))
    throw Exception("TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.");
  // Every writer stores whole kilobytes and at least one page per extent; any other geometry
  // (a hand-made header with a valid checksum) would divide by zero in the maps above.
  const int32_t pageSize = LoadI32(image.data() + kHdrPageSize);
  if (pageSize <= 0 || pageSize % 1024 != 0 || LoadI32(image.data() + kHdrExtentPageCount) <= 0)
    throw Exception("TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.");
  header_ = image;
}

void TPageFileManager::SaveHeader() {
  if (readOnly_) return;
  StoreU32(header_.data() + kHdrChecksum, ContainerHeaderChecksum(header_.data()));
  file_->Seek(0, soBeginning);
  file_->WriteBuffer(header_.data(), kContainerHeaderSize);
}

int32_t TPageFileManager::GetInt(int offset) const { return LoadI32(header_.data() + offset); }
void TPageFileManager::SetInt(int offset, int32_t value) { StoreU32(header_.data() + offset, uint32_t(value)); }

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
uint32_t TPageFileManager::HeaderChecksum() const { return LoadU32(header_.data() + kHdrChecksum); }
uint8_t TPageFileManager::EncryptionType() const { return header_[kHdrEncryptionType]; }
const uint8_t* TPageFileManager::PasswordRecord() const { return header_.data() + kHdrPasswordRecord; }

float TPageFileManager::FormatVersion() const {
  float v;
  std::memcpy(&v, header_.data() + kHdrFormatVersion, 4);
  return v;
}

const std::string& TPageFileManager::KeyFor(const std::string& passphrase) const {
  return passphrase.empty() ? containerKey_ : passphrase;
}

bool TPageFileManager::ReadPage(TPageRecord& page, int32_t pageNo, const std::string& passphrase, int length) {
  lastError_ = kPageOk;
  if (length < 0) length = UsableSize();
  if (length < 0) length = 0;  // a damaged page size: read the page header alone
  // Header and data come in one positioned read.
  const int32_t want = kPageHeaderSize + (length > 0 && page.pData ? length : 0);
  if (scratch_.size() < size_t(want)) scratch_.resize(size_t(want));
  const int32_t got = file_->ReadAt(PageOffset(pageNo), scratch_.data(), want);
  if (got < kPageHeaderSize) {
    lastError_ = kPageErrReadHeader;
    return false;
  }
  DecodePageHeader(scratch_.data(), page);
  if (length == 0) return true;
  if (!page.pData) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  std::memcpy(page.pData, scratch_.data() + kPageHeaderSize, size_t(got - kPageHeaderSize));
  if (got < want) {
    lastError_ = kPageErrReadData;
    return false;
  }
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
  const int32_t put = file_->WriteAt(PageOffset(pageNo), scratch_.data(), total);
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

bool TPageFileManager::AddPages(int32_t n) {
  if (n < 0) return false;  // the container never shrinks
  try {
    const int64_t target = (int64_t(PageCount()) + n) * PageSize();
    file_->SetSize(target);
    if (file_->Size() != target) return false;
  } catch (const std::exception&) {
    return false;
  }
  SetInt(kHdrPageCount, PageCount() + n);
  try {
    SaveHeader();
  } catch (const std::exception&) {
    // The stored header still counts the old pages; so must the one in memory.
    SetInt(kHdrPageCount, PageCount() - n);
    throw;
  }
  return true;
}

void TPageFileManager::Flush() { file_->Flush(); }

void TPageFileManager::SetInMemory(bool value) {
  file_->SetInMemory(value);
  inMemory_ = value;
}

}  // namespace quor
