/*
 * Stores BLOB values as runs of fixed-size blocks in T.bdf and keeps the bookkeeping that finds
 * them in T.bif. A record number leads through blobMap to its first header, the BLOB field index
 * is added, and that header lists the runs holding the value. Writing takes a checksum,
 * compresses, encrypts, allocates blocks and hands the bytes to the log; reading flushes the log,
 * then decrypts, decompresses and compares the checksum. Freed blocks go to a list that later
 * writes draw from first. Header and free list changes stay in memory until SaveBLOBInfo writes a
 * new image.
 */
#include "engine/tables/QTblBlobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/container/QSFSPassword.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblCompress.h"
#include "engine/tables/QTblBytes.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

// Deflate expands its input by at most about 1032 times: a larger plain size is damage, refused
// before that much memory is asked for.
constexpr int64_t kMaxDeflateRatio = 1032;

// The detail is placed in mid-sentence and a period follows it, so callers pass a fragment without
// one.
[[noreturn]] void DamagedInfo(const std::string& detail) {
  throw Exception("Error in TQuorDataManager.LoadBLOBInfo - damaged BLOB info: " + detail + ".");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Headers

std::string TzrBLOBHeader::CheckText() const {
  // The length byte comes from the image and can be as high as 255; the cap of 15 keeps the copy
  // inside the 16-byte field.
  const size_t n = std::min<size_t>(checkText[0], kBlobCheckTextSize - 1);
  return std::string(reinterpret_cast<const char*>(checkText + 1), n);
}

// Text beyond 15 characters is cut. The whole field is zeroed first because BuildImage copies all
// 16 bytes, and a shorter text would otherwise leave the tail of the previous one in the image.
void TzrBLOBHeader::SetCheckText(const std::string& text) {
  std::memset(checkText, 0, sizeof checkText);
  const size_t n = std::min<size_t>(text.size(), kBlobCheckTextSize - 1);
  checkText[0] = static_cast<uint8_t>(n);
  std::memcpy(checkText + 1, text.data(), n);
}

void TzrBLOBHeadersArray::SetCount(int32_t count) {
  if (count < 0) throw Exception("TzrBLOBHeadersArray.SetCount - count < 0");
  if (count > Capacity()) {
    // Adds at least one step, or more when a single call asks for more. From empty, a count of 3
    // gives 1000 slots; passing 1000 then adds 2000, making 3000. The resize can move the headers,
    // so references to them do not survive growth.
    const int32_t capacity = std::max(Capacity() + step_, count);
    step_ = std::min(step_ * 2, 10000);
    items_.resize(static_cast<size_t>(capacity));
  }
  // Slots left over from an earlier, larger count still hold old data, so each one coming back
  // into use is cleared.
  for (int32_t i = count_; i < count; ++i) items_[static_cast<size_t>(i)].Clear();
  count_ = count;
}

TzrBLOBHeader& TzrBLOBHeadersArray::operator[](int32_t i) {
  if (i < 0 || i >= count_)
    throw Exception("TzrBLOBHeadersArray.Items - index out of range, index = " + std::to_string(i) +
                    ", itemCount = " + std::to_string(count_));
  return items_[static_cast<size_t>(i)];
}

const TzrBLOBHeader& TzrBLOBHeadersArray::operator[](int32_t i) const {
  // Borrows the range check of the other overload, which changes nothing, so the cast does not
  // break constness.
  return const_cast<TzrBLOBHeadersArray&>(*this)[i];
}

void TzrBLOBHeadersArray::Clear() {
  items_.clear();
  // Clearing a vector keeps its capacity, so the release of the memory is requested separately.
  items_.shrink_to_fit();
  count_ = 0;
  step_ = 1000;
  blockCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Store

void TzrBlobStore::Clear() {
  // The block size is the one setting that survives; the block count goes to zero inside
  // headers_.Clear().
  fieldCount_ = 0;
  recordCount_ = 0;
  headers_.Clear();
  blobMap_.Clear();
  freeParts_.clear();
}

// The map entry is the number of the record's first header, and its other fields follow directly.
// With a map entry of 6, BLOB field 1 has header 7. The indirection lets a record change its
// number without its headers being moved.
int32_t TzrBlobStore::HeaderNo(int32_t recNo, int32_t blobField) const {
  if (recNo < 0 || recNo >= blobMap_.Count())
    throw Exception("Error in TQuorDataManager - BLOB record " + std::to_string(recNo) + " does not exist, count = " +
                    std::to_string(blobMap_.Count()));
  return blobMap_[recNo] + blobField;
}

void TzrBlobStore::AddRecord() {
  if (blobMap_.Count() != recordCount_)
    throw Exception("TQuorDataManager.zrAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  // The map entry must be taken before the headers grow: with 6 headers and 2 BLOB fields the new
  // record starts at header 6 and owns 6 and 7. Taken afterwards it would point past its own
  // headers.
  blobMap_.Add(headers_.Count());
  headers_.Grow(fieldCount_);
  ++recordCount_;
}

// Parts are appended at the end of the free list, which is where Allocate looks first, so a value
// rewritten straight after being freed gets its own blocks back as far as they suffice.
void TzrBlobStore::FreeValue(TzrBLOBHeader& header) {
  if (header.partCount > 0)
    for (const TzrBLOBPart& part : header.parts) freeParts_.push_back(part);
  header.Clear();
}

void TzrBlobStore::DeleteRecord(int32_t recNo) {
  if (recordCount_ <= 0) return;
  // The values are freed while the map still leads to this record's headers; once the entry is
  // overwritten below they can no longer be reached through it.
  for (int32_t k = 0; k < fieldCount_; ++k) {
    TzrBLOBHeader& h = Header(recNo, k);
    if (h.storedSize > 0) FreeValue(h);
  }
  const int32_t last = blobMap_.Count() - 1;
  // Only the map entry moves. With 3 BLOB fields and a map of 0, 3, 6, deleting record 0 leaves 6,
  // 3: former record 2 is now record 0. The cleared headers 0 to 2 stay unused in memory and drop
  // out of the next image, which is built through the map.
  blobMap_[recNo] = blobMap_[last];
  blobMap_.Delete(last);
  --recordCount_;
}

// Works from the end, so no surviving record changes its number. A negative count is taken as
// zero.
void TzrBlobStore::TruncateRecords(int32_t count) {
  while (recordCount_ > std::max(count, 0)) DeleteRecord(recordCount_ - 1);
}

// Allocation restarts at block 0 after this, so it may be called only when no header holds parts.
// The data file itself is cut by SaveBLOBInfo.
void TzrBlobStore::ForgetBlocks() {
  freeParts_.clear();
  headers_.blockCount = 0;
}

// The result can consist of several parts, and their order is the order of the value's bytes. With
// free parts of 4 blocks at 10 and 2 blocks at 20, a request for 3 takes both blocks at 20, then
// one at 10, and leaves 3 free blocks at 11.
TzrBLOBPartsArray TzrBlobStore::Allocate(int32_t blocks) {
  TzrBLOBPartsArray taken;
  int32_t needed = blocks;
  while (needed > 0 && !freeParts_.empty()) {
    TzrBLOBPart& last = freeParts_.back();
    if (last.count > needed) {
      taken.push_back({last.first, needed});
      last.first += needed;
      last.count -= needed;
      needed = 0;
    } else {
      taken.push_back(last);
      needed -= last.count;
      freeParts_.pop_back();
    }
  }
  if (needed > 0) {
    // Compared by subtraction, because adding first could overflow the 32-bit block count.
    if (headers_.blockCount > std::numeric_limits<int32_t>::max() - needed)
      throw Exception("Error in TQuorDataManager.zrWriteBLOBValue - BLOB data file is full.");
    taken.push_back({headers_.blockCount, needed});
    headers_.blockCount += needed;
  }
  return taken;
}

std::vector<std::string> TzrBlobStore::Check(int64_t fileBlocks) const {
  std::vector<std::string> problems;
  struct Run {
    // Run ends are 64-bit, so a damaged part with a huge start and count cannot wrap around and
    // seem to lie inside the file.
    int64_t first, end;
    bool free;
    int32_t record, field;
  };
  std::vector<Run> runs;
  auto where = [](const Run& r) {
    return r.free ? std::string("free part") : "record " + std::to_string(r.record) + ", BLOB field " + std::to_string(r.field);
  };
  auto add = [&](const TzrBLOBPart& p, bool free, int32_t record, int32_t field) {
    Run run{p.first, static_cast<int64_t>(p.first) + p.count, free, record, field};
    if (p.first < 0 || p.count <= 0 || run.end > fileBlocks) {
      problems.push_back(where(run) + ": part of " + std::to_string(p.count) + " blocks at block " +
                         std::to_string(p.first) + " does not lie inside the " + std::to_string(fileBlocks) +
                         " blocks of the BLOB data file");
      // A part without blocks covers nothing and is left out of the overlap search. One that
      // merely reaches outside the file is still compared with the others.
      if (p.count <= 0) return;
    }
    runs.push_back(run);
  };
  for (int32_t r = 0; r < recordCount_; ++r)
    for (int32_t k = 0; k < fieldCount_; ++k) {
      const TzrBLOBHeader& h = Header(r, k);
      if (h.partCount != static_cast<int32_t>(h.parts.size()))
        problems.push_back("record " + std::to_string(r) + ", BLOB field " + std::to_string(k) +
                           ": parts count differs from its parts list");
      int64_t blocks = 0;
      for (const TzrBLOBPart& p : h.parts) {
        add(p, false, r, k);
        blocks += p.count;
      }
      if (h.partCount > 0 && (h.storedSize <= 0 || blocks * blockSize_ < h.storedSize))
        problems.push_back("record " + std::to_string(r) + ", BLOB field " + std::to_string(k) + ": stored size " +
                           std::to_string(h.storedSize) + " does not fit its " + std::to_string(blocks) + " blocks");
    }
  for (const TzrBLOBPart& p : freeParts_) add(p, true, -1, -1);
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  // Each run is compared with the one reaching furthest before it, so nested overlaps count too.
  size_t far = 0;
  for (size_t i = 1; i < runs.size(); ++i) {
    // The earlier furthest run is remembered before run i may replace it, or a run would be
    // compared with itself. For blocks 0-9, 2-3 and 5-5, the third is checked against the first
    // and reported, though it does not touch its neighbour.
    const size_t j = far;
    if (runs[i].end > runs[far].end) far = i;
    if (runs[i].first < runs[j].end) {
      const Run& a = runs[j];
      const Run& b = runs[i];
      const std::string what = a.free && b.free ? "free parts overlap" : a.free || b.free ? "a free part overlaps a used one"
                                                                                        : "block used twice";
      problems.push_back(what + ": " + where(a) + " and " + where(b) + " at block " + std::to_string(b.first));
    }
  }
  return problems;
}

// Works in two passes over the records in the same order: the first adds up the size, the second
// writes headers and parts lists side by side. Both must count the same parts, or the writes would
// run past the image.
std::vector<uint8_t> TzrBlobStore::BuildImage() {
  int64_t size = kBlobFileHeaderSize + static_cast<int64_t>(fieldCount_) * recordCount_ * kBlobHeaderSize;
  const int64_t partsStart = size;
  for (int32_t r = 0; r < recordCount_; ++r)
    for (int32_t k = 0; k < fieldCount_; ++k) {
      TzrBLOBHeader& h = Header(r, k);
      // Clearing here, before the size is added up, keeps parts of a header without stored bytes
      // out of both passes.
      if (h.storedSize <= 0) h.Clear();
      size += static_cast<int64_t>(kBlobPartSize) * h.partCount;
    }
  size += static_cast<int64_t>(kBlobPartSize) * static_cast<int64_t>(freeParts_.size());
  if (size > std::numeric_limits<int32_t>::max())
    throw Exception("Error in TQuorDataManager.SaveBLOBInfo - BLOB info too large.");

  std::vector<uint8_t> image(static_cast<size_t>(size), 0);
  uint8_t* p = image.data();
  PutI32(p + 0, blockSize_);
  PutI32(p + 4, static_cast<int32_t>(freeParts_.size()));
  PutI32(p + 8, fieldCount_);
  PutI32(p + 12, recordCount_);
  const double version = kBlobInfoVersion;
  std::memcpy(p + 16, &version, 8);

  int64_t headerAt = kBlobFileHeaderSize;
  int64_t partsAt = partsStart;
  for (int32_t r = 0; r < recordCount_; ++r)
    for (int32_t k = 0; k < fieldCount_; ++k) {
      TzrBLOBHeader& h = Header(r, k);
      // Offsets count from the start of the image. Two records with 2 BLOB fields put the first
      // parts list at 24 + 4 * 32 = 152; if it has two parts, the next non-empty header's list
      // starts at 168.
      h.partsOffset = h.partCount > 0 ? static_cast<int32_t>(partsAt) : 0;
      uint8_t* q = p + headerAt;
      PutI32(q + 0, h.partCount);
      PutI32(q + 4, h.partsOffset);
      PutI32(q + 8, h.storedSize);
      PutI32(q + 12, h.plainSize);
      std::memcpy(q + 16, h.checkText, kBlobCheckTextSize);
      headerAt += kBlobHeaderSize;
      for (const TzrBLOBPart& part : h.parts) {
        PutI32(p + partsAt, part.first);
        PutI32(p + partsAt + 4, part.count);
        partsAt += kBlobPartSize;
      }
    }
  // The free list has no offset of its own; it must come last, because LoadImage finds it by
  // counting back from the end of the image.
  for (const TzrBLOBPart& part : freeParts_) {
    PutI32(p + partsAt, part.first);
    PutI32(p + partsAt + 4, part.count);
    partsAt += kBlobPartSize;
  }
  return image;
}

void TzrBlobStore::LoadImage(const uint8_t* image, size_t size, int32_t fieldCount) {
  const int32_t blockSize = blockSize_;
  // The old state goes before anything is checked, so an image refused for its size or counts
  // leaves a store without records.
  Clear();
  blockSize_ = blockSize;
  if (size < static_cast<size_t>(kBlobFileHeaderSize)) DamagedInfo("shorter than its header");
  const int32_t blockSizeRead = GetI32(image + 0);
  const int32_t freeCount = GetI32(image + 4);
  const int32_t fields = GetI32(image + 8);
  const int32_t records = GetI32(image + 12);
  if (blockSizeRead < 1) DamagedInfo("block size " + std::to_string(blockSizeRead));
  if (freeCount < 0 || records < 0 || fields < 0) DamagedInfo("negative counts");
  // The field count matters only when there are headers to divide among records; an image without
  // records is accepted with any non-negative number.
  if (records > 0 && fields != fieldCount)
    DamagedInfo(std::to_string(fields) + " BLOB fields, the table has " + std::to_string(fieldCount));
  const int64_t headersEnd = kBlobFileHeaderSize + static_cast<int64_t>(fields) * records * kBlobHeaderSize;
  const int64_t freeBytes = static_cast<int64_t>(freeCount) * kBlobPartSize;
  if (headersEnd + (records > 0 ? freeBytes : 0) > static_cast<int64_t>(size)) DamagedInfo("image too short");

  blockSize_ = blockSizeRead;
  fieldCount_ = fieldCount;
  if (records == 0) return;  // nothing in T.bdf is in use: the free parts go with it

  headers_.SetCount(fields * records);
  // Loaded headers lie densely in record order, so with 3 BLOB fields record 2 starts at header 6.
  for (int32_t r = 0; r < records; ++r) blobMap_.Add(r * fields);
  recordCount_ = records;
  for (int32_t i = 0; i < headers_.Count(); ++i) {
    const uint8_t* q = image + kBlobFileHeaderSize + static_cast<size_t>(i) * kBlobHeaderSize;
    TzrBLOBHeader& h = headers_[i];
    h.partCount = GetI32(q + 0);
    h.partsOffset = GetI32(q + 4);
    h.storedSize = GetI32(q + 8);
    h.plainSize = GetI32(q + 12);
    std::memcpy(h.checkText, q + 16, kBlobCheckTextSize);
    if (h.partCount <= 0) {
      h.partCount = 0;
      continue;
    }
    // Checked in 64 bits before the list is resized, so a damaged count can neither ask for
    // excessive memory nor read outside the image. Lists may not start within the headers either.
    if (h.partsOffset < headersEnd ||
        static_cast<int64_t>(h.partsOffset) + static_cast<int64_t>(h.partCount) * kBlobPartSize > static_cast<int64_t>(size))
      DamagedInfo("parts list of header " + std::to_string(i) + " outside the image");
    h.parts.resize(static_cast<size_t>(h.partCount));
    for (int32_t j = 0; j < h.partCount; ++j) {
      const uint8_t* pp = image + h.partsOffset + static_cast<size_t>(j) * kBlobPartSize;
      h.parts[static_cast<size_t>(j)] = {GetI32(pp), GetI32(pp + 4)};
    }
  }
  const uint8_t* fp = image + size - static_cast<size_t>(freeBytes);
  freeParts_.resize(static_cast<size_t>(freeCount));
  for (int32_t j = 0; j < freeCount; ++j)
    freeParts_[static_cast<size_t>(j)] = {GetI32(fp + j * kBlobPartSize), GetI32(fp + j * kBlobPartSize + 4)};
}

// ---------------------------------------------------------------------------------------------
// TQuorDataManager's BLOB operations

int32_t TQuorDataManager::BlobFieldIndex(int field) const {
  // Translates a table field number into the position among the BLOB fields that headers are
  // addressed by. For fields integer, BLOB, string, BLOB, field 3 gives 1.
  if (field < 0 || field >= FieldCount() || !IsBlobFieldCode(fields_[static_cast<size_t>(field)].type))
    throw Exception("Error in TQuorDataManager - field #" + std::to_string(field) + " is not a BLOB field.");
  int32_t k = 0;
  for (int i = 0; i < field; ++i)
    if (IsBlobFieldCode(fields_[static_cast<size_t>(i)].type)) ++k;
  return k;
}

void TQuorDataManager::zrAddBLOBRecord() {
  blobs_.AddRecord();
  blobRecordCount_ = blobs_.RecordCount();
}

void TQuorDataManager::zrDeleteBLOBRecord(int32_t recNo) {
  blobs_.DeleteRecord(recNo);
  blobRecordCount_ = blobs_.RecordCount();
}

void TQuorDataManager::DeleteBLOBValue(int field, int32_t recNo) {
  if (blobs_.RecordCount() <= 0) return;
  blobs_.FreeValue(blobs_.Header(recNo, BlobFieldIndex(field)));
}

// Recognises an 8-byte header of bytes 1, 0, 0, 1 and four arbitrary ones, followed by the BM
// signature of a bitmap file. Leaves the stream at its start whatever the answer.
bool TQuorDataManager::IsStreamGraphic(TBlobStream& stream) {
  const int64_t size = stream.Size();
  stream.Seek(0, TSeekOrigin::soBeginning);
  if (size < 10) return false;
  uint8_t head[10];
  const bool read = stream.Read(head, 10) == 10;
  stream.Seek(0, TSeekOrigin::soBeginning);
  return read && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 1 && head[8] == 'B' && head[9] == 'M';
}

// An empty stream deletes the value. Everything that can fail in reading, compressing or
// encrypting runs on a private buffer before the old value is freed, so an exception from those
// steps leaves the old value in place.
void TQuorDataManager::WriteBLOBValue(TBlobStream* stream, int field, int32_t recNo) {
  static const std::string kPrefix = "Error in TQuorDataManager.zrWriteBLOBValue - ";
  if (blobs_.RecordCount() <= 0) return;
  if (!stream) throw Exception(kPrefix + "stream is not opened.");
  CheckWritable("zrWriteBLOBValue");
  const int64_t streamSize = stream->Size();
  if (streamSize <= 0) {
    DeleteBLOBValue(field, recNo);
    return;
  }
  const int32_t blockSize = blobs_.BlockSize();
  // The margin keeps the buffer size and the later rounding up to whole blocks within 32 bits.
  if (streamSize > std::numeric_limits<int32_t>::max() - 2 * static_cast<int64_t>(blockSize) - 64)
    throw Exception(kPrefix + "value too large, size = " + std::to_string(streamSize));
  const int32_t k = BlobFieldIndex(field);
  blobs_.HeaderNo(recNo, k);  // raises for a record without BLOB record

  std::vector<uint8_t> buffer(static_cast<size_t>(streamSize) + static_cast<size_t>(blockSize));
  stream->Seek(0, TSeekOrigin::soBeginning);
  int64_t got = 0;
  // A read may return less than asked for, so it is repeated; if the stream ends early, the value
  // is as long as what arrived.
  while (got < streamSize) {
    const int64_t n = stream->Read(buffer.data() + got, streamSize - got);
    if (n <= 0) break;
    got += n;
  }
  int32_t plainSize = static_cast<int32_t>(got);
  if (IsStreamGraphic(*stream)) {
    // The dataset framework's bitmap header is not part of the value.
    std::memmove(buffer.data(), buffer.data() + 8, static_cast<size_t>(plainSize - 8));
    plainSize -= 8;
  }

  std::string checkText;
  try {
    // Taken over the plain bytes, after any bitmap header is removed and before compression,
    // because ReadBLOBValue compares it with the fully unpacked value.
    checkText = BufferCrcText(buffer.data(), plainSize);
  } catch (const std::exception&) {
    throw Exception(kPrefix + "crc calc error");
  }

  int32_t storedSize = plainSize;
  const int mode = static_cast<int>(compression_);
  if (compression_ != clNone) {
    std::unique_ptr<uint8_t[]> packed;
    size_t packedSize = 0;
    bool ok;
    try {
      ok = zrCompressBuffer(buffer.data(), static_cast<size_t>(plainSize), packed, mode, packedSize);
    } catch (const std::exception&) {
      throw Exception(kPrefix + "compressing error, mode=" + std::to_string(mode) + ".");
    }
    if (!ok || packedSize > static_cast<size_t>(std::numeric_limits<int32_t>::max() - blockSize))
      throw Exception(kPrefix + "zrCompress compressing error! mode = " + std::to_string(mode) + ", tSize = " +
                      std::to_string(plainSize) + ", hSize = " + std::to_string(ok ? packedSize : 0));
    storedSize = static_cast<int32_t>(packedSize);
    buffer.assign(packed.get(), packed.get() + packedSize);
  }

  if (encrypted_) {
    if (password_.empty()) throw Exception(kPrefix + "no password specified.");
    try {
      // Encryption follows compression, since encrypted bytes hardly compress. It covers the
      // stored size without the block padding, and decryption has to use the same length.
      EncryptBuffer(password_, buffer.data(), storedSize);
    } catch (const std::exception&) {
      throw Exception(kPrefix + "encoding error.");
    }
  }

  // Rounds up to whole blocks: 1000 stored bytes in 512-byte blocks give (1000 + 511) / 512 = 2
  // blocks, of which the last 24 bytes are padding.
  const int32_t blocks = static_cast<int32_t>((static_cast<int64_t>(storedSize) + blockSize - 1) / blockSize);
  buffer.resize(static_cast<size_t>(blocks) * static_cast<size_t>(blockSize), 0);
  // Resizing zeroes only bytes it adds. An uncompressed value still has old buffer content behind
  // it, such as the last 8 bytes of a shifted bitmap, and that must not reach the file.
  std::fill(buffer.begin() + storedSize, buffer.end(), 0);

  TzrBLOBHeader& header = blobs_.Header(recNo, k);
  // The old value's blocks go back to the free list first, so that rewriting a value does not
  // make T.bdf grow; later log entries overwrite earlier ones in arrival order.
  blobs_.FreeValue(header);
  header.storedSize = storedSize;
  header.plainSize = plainSize;
  header.SetCheckText(checkText);
  header.parts = blobs_.Allocate(blocks);
  header.partCount = static_cast<int32_t>(header.parts.size());

  // The buffer is exactly as long as the parts together, and its blocks belong to them in list
  // order.
  log_->AddBlobData(std::move(buffer), header.parts);
  FlushIfNeeded();
}

// Without BLOB records the stream is left untouched; for an empty value it is emptied. Damage, a
// missing password and a checksum mismatch all raise.
void TQuorDataManager::ReadBLOBValue(TBlobStream* stream, int field, int32_t recNo) {
  static const std::string kPrefix = "Error in TQuorDataManager.zrReadBLOBValue - ";
  if (blobs_.RecordCount() <= 0) return;
  if (!stream) throw Exception(kPrefix + "stream is not opened.");
  stream->Seek(0, TSeekOrigin::soBeginning);
  stream->Truncate();
  // A copy, so the sizes and parts used below stay the same whatever the flush or opening the
  // files does to the store.
  const TzrBLOBHeader header = blobs_.Header(recNo, BlobFieldIndex(field));
  if (header.partCount <= 0) return;

  // A value just written may exist only in the log, so it is flushed before T.bdf is read, and the
  // headers are saved along with it.
  if (log_ && log_->EntryCount() > 0) {
    log_->FlushBuffers();
    SaveBLOBInfo(false);
  }
  const bool openedHere = DesignMode() && !bdf_;
  if (openedHere && !OpenFiles(false)) throw Exception(kPrefix + "cannot open the BLOB files.");
  // Closes the files on every way out, exceptions included, but only if this call opened them.
  struct Closer {
    TQuorDataManager* dm;
    bool active;
    ~Closer() {
      if (active) dm->CloseFiles();
    }
  } closer{this, openedHere};

  const int32_t blockSize = blobs_.BlockSize();
  int64_t total = 0;
  for (const TzrBLOBPart& part : header.parts) {
    if (part.first < 0 || part.count <= 0) throw Exception(kPrefix + "damaged BLOB header.");
    total += static_cast<int64_t>(part.count) * blockSize;
  }
  // The parts must cover the stored size, or decrypting and unpacking would run past the buffer.
  // The upper limit keeps the 32-bit read lengths valid.
  if (header.storedSize <= 0 || total < header.storedSize || total > std::numeric_limits<int32_t>::max() ||
      header.plainSize < 0)
    throw Exception(kPrefix + "damaged BLOB header.");

  std::vector<uint8_t> buffer(static_cast<size_t>(total), 0);
  size_t at = 0;
  for (const TzrBLOBPart& part : header.parts) {
    const int64_t bytes = static_cast<int64_t>(part.count) * blockSize;
    const int64_t from = static_cast<int64_t>(part.first) * blockSize;
    // A part beyond the end of T.bdf reads as zeros and fails the check below.
    if (from <= std::numeric_limits<int32_t>::max()) {
      bdf_->SetPosition(static_cast<int32_t>(from));
      bdf_->Read(buffer.data() + at, static_cast<int32_t>(bytes));
    }
    at += static_cast<size_t>(bytes);
  }

  if (encrypted_) {
    if (password_.empty()) throw Exception(kPrefix + "no password specified.");
    try {
      DecryptBuffer(password_, buffer.data(), header.storedSize);
    } catch (const std::exception&) {
      throw Exception(kPrefix + "decoding error.");
    }
  }

  const uint8_t* plain = buffer.data();
  std::unique_ptr<uint8_t[]> unpacked;
  if (compression_ != clNone) {
    const int mode = static_cast<int>(compression_);
    size_t size = static_cast<size_t>(header.plainSize);
    bool ok;
    try {
      // The size test comes first so that a damaged plain size is refused before unpacking: 100
      // stored bytes allow at most 100 * 1032 + 64 = 103264. It applies to clFastest alone; other
      // modes go straight to the decompressor.
      ok = !(compression_ == clFastest &&
             static_cast<int64_t>(header.plainSize) > static_cast<int64_t>(header.storedSize) * kMaxDeflateRatio + 64) &&
           zrDecompressBuffer(buffer.data(), static_cast<size_t>(header.storedSize), unpacked, mode, size);
    } catch (const std::exception&) {
      throw Exception(kPrefix + "decompressing error, mode=" + std::to_string(mode) + ".");
    }
    const std::string sizes = std::to_string(mode) + ", k = " + std::to_string(ok ? size : 0) + ", tSize = " +
                              std::to_string(header.plainSize) + ", hSize = " + std::to_string(header.storedSize);
    if (!ok) throw Exception(kPrefix + "zrDecompress decompressing error! mode = " + sizes);
    if (!unpacked || size != static_cast<size_t>(header.plainSize))
      throw Exception(kPrefix + "decompressing error! mode = " + sizes);
    plain = unpacked.get();
  } else if (header.plainSize > header.storedSize) {
    throw Exception(kPrefix + "damaged BLOB header.");
  }

  // Written before the checksum is compared, so a caller that catches the crc error still finds
  // the bytes in the stream.
  if (header.plainSize > 0) stream->Write(plain, header.plainSize);
  stream->Seek(0, TSeekOrigin::soBeginning);

  bool same = false;
  try {
    const std::string computed = BufferCrcText(plain, header.plainSize);
    std::string stored = header.CheckText().substr(0, 12);
    // The computed text has to match the beginning of the stored one, which may be longer. A
    // failure while computing counts as a mismatch.
    same = stored.size() >= computed.size() && stored.compare(0, computed.size(), computed) == 0;
  } catch (const std::exception&) {
    same = false;
  }
  if (!same) throw Exception(kPrefix + "crc error");
}

// With create set, the store is reset to the table's field count and block size, and the read-only
// and no-BLOB exits are skipped. Otherwise the current state is saved.
void TQuorDataManager::SaveBLOBInfo(bool create) {
  if (!create && (readOnly_ || filesReadOnly_ || !HasBlobs())) return;
  if (!bif_ || !bdf_) throw Exception("Error in TQuorDataManager.SaveBLOBInfo - BLOB files are not open.");
  if (create) {
    blobs_.Clear();
    blobs_.SetFieldCount(blobFieldCount_);
    blobs_.SetBlockSize(blockSize_);
  }
  std::vector<uint8_t> image;
  if (blobs_.RecordCount() > 0) {
    image = blobs_.BuildImage();
  } else {
    // With no records left, the free list and block count must go before the image is built, or it
    // would list free blocks of a data file that has just been cut to zero.
    blobs_.ForgetBlocks();
    bdf_->SetSize(0);
    bif_->SetSize(0);
    image = blobs_.BuildImage();
  }
  std::unique_ptr<uint8_t[]> packed;
  size_t packedSize = 0;
  if (!zrCompressBuffer(image.data(), image.size(), packed, clFastest, packedSize) ||
      packedSize > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 4))
    throw Exception("Error in TQuorDataManager.SaveBLOBInfo - compressing error.");
  std::vector<uint8_t> file(packedSize + 4);
  // The uncompressed size goes in front because LoadBLOBInfo needs it to unpack the image and to
  // verify the result.
  PutI32(file.data(), static_cast<int32_t>(image.size()));
  std::memcpy(file.data() + 4, packed.get(), packedSize);
  // Sizing the file first removes the tail of a longer earlier image, which would otherwise be
  // read as compressed data.
  bif_->SetSize(static_cast<int32_t>(file.size()));
  bif_->SetPosition(0);
  bif_->WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
}

void TQuorDataManager::LoadBLOBInfo() {
  const std::vector<uint8_t> raw = zrReadWholeFile(*bif_, true);
  blobs_.SetBlockSize(blockSize_);
  // Versions below kVersionCompressedBif hold the bare image. Later ones below
  // kVersionNeedsConvert are refused, and the rest carry the size and the compressed image.
  if (version_ < kVersionCompressedBif) {
    blobs_.LoadImage(raw.data(), raw.size(), blobFieldCount_);
  } else {
    if (version_ < kVersionNeedsConvert)
      throw Exception(std::string("Unsupported table format. ") + kTableSupportSentence);
    if (raw.size() < 4) DamagedInfo("file too short");
    const int32_t imageSize = GetI32(raw.data());
    if (imageSize < kBlobFileHeaderSize) DamagedInfo("image size " + std::to_string(imageSize));
    // Tested before unpacking, so a damaged size cannot demand huge memory: 1000 compressed bytes
    // allow an image of up to 1032064 bytes.
    if (imageSize > static_cast<int64_t>(raw.size() - 4) * kMaxDeflateRatio + 64) DamagedInfo("cannot be decompressed");
    std::unique_ptr<uint8_t[]> image;
    size_t size = static_cast<size_t>(imageSize);
    if (!zrDecompressBuffer(raw.data() + 4, raw.size() - 4, image, clFastest, size) ||
        size != static_cast<size_t>(imageSize))
      DamagedInfo("cannot be decompressed");
    blobs_.LoadImage(image.get(), size, blobFieldCount_);
  }
  // The block size in the image overrides the table's own. LoadImage refuses values below 1, so
  // the division that follows cannot be by zero.
  blockSize_ = blobs_.BlockSize();
  // The image has no block count, so it comes from the data file. An incomplete last block is not
  // counted: 1300 bytes in 512-byte blocks give 2, and the next new block starts at byte 1024.
  blobs_.SetBlockCount(bdf_->Size() / blockSize_);
  blobRecordCount_ = blobs_.RecordCount();
}

// Drops BLOB records beyond the table's record count and frees their blocks. Too few BLOB records
// are not filled up, and the result stays in memory until SaveBLOBInfo runs.
void TQuorDataManager::RepairBLOBRecordCount() {
  blobs_.TruncateRecords(recordCount_);
  blobRecordCount_ = blobs_.RecordCount();
}

}  // namespace quor
