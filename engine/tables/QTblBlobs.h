// BLOB storage of a table: the in-memory BLOB headers, blobMap and free parts list, and the
// image they are kept in (T.bif). The values themselves lie in T.bdf, in blocks.
//
// T.bif image, all little-endian:
//   blobFileHeader (24 bytes): block size, free parts count, BLOB field count, BLOB record
//     count, format version (double)
//   32-byte headers: for every BLOB record, one per BLOB field, in field order
//   the parts list of every non-empty header (8 bytes a part), at the offset noted in it
//   the free parts list (8 bytes a part)
// On disk T.bif holds the image size (int32) and the image compressed in mode 1.
//
// TQuorDataManager's BLOB operations (zrAddBLOBRecord, WriteBLOBValue, ...) are defined in
// QTblBlobs.cpp over this store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/QTblRecords.h"
#include "platform/rtl/IntArrays.h"

namespace quor {

inline constexpr int32_t kBlobFileHeaderSize = 24;
inline constexpr int32_t kBlobHeaderSize = 32;
inline constexpr int32_t kBlobPartSize = 8;
inline constexpr int32_t kBlobCheckTextSize = 16;
inline constexpr double kBlobInfoVersion = 2.2;

struct TzrBLOBHeader {
  int32_t partCount = 0;
  int32_t partsOffset = 0;  // inside the image; set when saved
  int32_t storedSize = 0;   // after compression and encryption
  int32_t plainSize = 0;
  uint8_t checkText[kBlobCheckTextSize] = {};  // length byte and characters
  TzrBLOBPartsArray parts;

  void Clear() { *this = TzrBLOBHeader{}; }
  std::string CheckText() const;
  void SetCheckText(const std::string& text);
};

// The headers of all BLOB records. Grows in steps of 1000, doubling up to 10 000; new headers
// are clear.
class TzrBLOBHeadersArray {
 public:
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  void SetCount(int32_t count);
  void Grow(int32_t by) { SetCount(count_ + by); }
  TzrBLOBHeader& operator[](int32_t i);
  const TzrBLOBHeader& operator[](int32_t i) const;
  void Clear();

  // Blocks in T.bdf, used or free.
  int32_t blockCount = 0;

 private:
  std::vector<TzrBLOBHeader> items_;
  int32_t count_ = 0;
  int32_t step_ = 1000;
};

// Everything a table keeps in memory about its BLOB values.
class TzrBlobStore {
 public:
  void Clear();

  int32_t BlockSize() const { return blockSize_; }
  void SetBlockSize(int32_t size) { blockSize_ = size; }
  int32_t FieldCount() const { return fieldCount_; }
  void SetFieldCount(int32_t count) { fieldCount_ = count; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t BlockCount() const { return headers_.blockCount; }
  void SetBlockCount(int32_t count) { headers_.blockCount = count; }

  const TzrBLOBHeadersArray& Headers() const { return headers_; }
  const TzrIntArray& BlobMap() const { return blobMap_; }
  const TzrBLOBPartsArray& FreeParts() const { return freeParts_; }

  // Header of BLOB field `blobField` (counted among the BLOB fields) of BLOB record `recNo`.
  int32_t HeaderNo(int32_t recNo, int32_t blobField) const;
  TzrBLOBHeader& Header(int32_t recNo, int32_t blobField) { return headers_[HeaderNo(recNo, blobField)]; }
  const TzrBLOBHeader& Header(int32_t recNo, int32_t blobField) const {
    return headers_[HeaderNo(recNo, blobField)];
  }

  // A new BLOB record at the end, all values empty.
  void AddRecord();
  // Frees the values of BLOB record `recNo`; the last BLOB record takes its place.
  void DeleteRecord(int32_t recNo);
  // Returns the value's blocks to the free parts list and clears the header.
  void FreeValue(TzrBLOBHeader& header);
  // Takes `blocks` blocks: from the free parts list (last part first), then at the end of T.bdf.
  TzrBLOBPartsArray Allocate(int32_t blocks);
  // Drops every BLOB record numbered `count` and above, freeing their values.
  void TruncateRecords(int32_t count);
  // Without BLOB records nothing in T.bdf is in use.
  void ForgetBlocks();

  // Problems of the block bookkeeping, one sentence each (none when sound): parts that lie
  // outside the `fileBlocks` blocks of T.bdf, blocks used twice, free parts over used blocks.
  std::vector<std::string> Check(int64_t fileBlocks) const;

  // The uncompressed T.bif image; clears headers with no stored bytes and sets parts offsets.
  std::vector<uint8_t> BuildImage();
  // Replaces the state with an image; raises on an image that does not hold together.
  // `fieldCount` is the table's number of BLOB fields.
  void LoadImage(const uint8_t* image, size_t size, int32_t fieldCount);

 private:
  int32_t blockSize_ = 512;
  int32_t fieldCount_ = 0;
  int32_t recordCount_ = 0;
  TzrBLOBHeadersArray headers_;
  TzrIntArray blobMap_{1000, 10000};
  TzrBLOBPartsArray freeParts_;
};

}  // namespace quor
