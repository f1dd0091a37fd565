// Salvage of a damaged container for qdb recover: its pages, directory, page maps and inner
// files read without trusting what is damaged, and the records of a table judged by where their
// bytes lie.
//
// Nothing the source states is taken on trust: every page's checksum and type are checked, the
// directory and the page maps are followed with their entries validated one by one, and table
// and field headers are checked against what their types allow. Records on a sound page are
// taken as stored; on a page whose checksum fails each value is checked for what its type can
// hold, and a value that fails is left empty. The XOR page checksum shows which byte lane of the
// page a single damaged byte lies in; a damaged value found in that lane accounts for the page's
// damage, and the page's other records then count as sound. A BLOB value is taken only when its
// check text vouches for it, read through BLOB info that passes its own checksum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/container/DirManager.h"
#include "engine/container/PageFileManager.h"
#include "engine/tables/QTblTypes.h"

namespace quor::qdb {

enum class PageState : uint8_t { Sound, Damaged, Missing };

struct SourcePage {
  PageState state = PageState::Missing;
  uint8_t type = 0;
  int32_t next = -1;
  uint32_t diff = 0;  // stored XOR computed checksum of a damaged page
  std::string why;    // what is wrong with a damaged or missing page
  std::vector<uint8_t> data;
};

class Source {
 public:
  Source(const std::string& ansiPath, const std::string& password)
      : pf_(ansiPath, kModeRead, password, std::string(), std::string(), false, 4, 16) {}

  TPageFileManager& Pf() { return pf_; }
  int32_t PageCount() const { return pf_.PageCount(); }
  int32_t Usable() const { return pf_.UsableSize(); }
  bool InRange(int32_t p) const { return p >= 1 && p < pf_.PageCount(); }

  // Page p whatever its checksum says; the data decrypted with the container key when the page
  // says it is encrypted.
  SourcePage Read(int32_t p);
  // The page type in page p's header, 0 when it cannot be read.
  uint8_t TypeOf(int32_t p);

 private:
  TPageFileManager pf_;
};

// An inner file's bytes as far as they could be read, with the state of each of its data pages.
struct SalvagedFile {
  TDirItem item;
  std::string path;               // ANSI, folders separated by "\"
  std::vector<uint8_t> bytes;     // Size bytes; unreadable ones are zero
  std::vector<int32_t> pageNos;   // container page of each data page, -1 when unknown
  std::vector<SourcePage> pages;  // data of each data page dropped after copying
  std::vector<std::string> problems;
  bool sizeGuessed = false;  // the directory's size was damaged; the page map's pages were taken

  // The worst state of the data pages under [offset, offset + length).
  PageState StateOf(int64_t offset, int64_t length, int32_t usable) const {
    PageState worst = PageState::Sound;
    if (length <= 0) return worst;
    for (int64_t i = offset / usable; i <= (offset + length - 1) / usable && i < int64_t(pages.size()); ++i)
      worst = std::max(worst, pages[size_t(i)].state);
    return worst;
  }
};

// A record to be saved, in the layout it had in the source.
struct SavedRecord {
  int32_t recNo = 0;  // in the source
  int32_t id = 0;
  bool newId = false;
  std::vector<uint8_t> bytes;          // source layout
  std::vector<int> emptied;            // fields whose values were damaged
  std::vector<bool> fieldNull;
  std::vector<std::vector<uint8_t>> blobs;  // plain value of each BLOB field, in field order
  std::string blobWhy;                      // why BLOB values among `emptied` were lost
};

// What recover tells about one table.
struct TableReport {
  std::string name;
  bool written = false;
  std::vector<std::string> lines;  // what could not be saved as stored
  int32_t sound = 0, emptied = 0, unverified = 0, lost = 0;
};

// The records of one table's data file, read by its own careful path (not the engine's open,
// which refuses damaged headers).
class TableSalvage {
 public:
  TableSalvage(const SalvagedFile& dat, int32_t usable) : dat_(dat), usable_(usable) {}

  // Reads headers and records; false when no field layout could be trusted.
  bool Run(TableReport& report);

  std::vector<TFieldHeader> fields;
  std::string primaryKey = "id";
  std::vector<SavedRecord> records;
  int32_t autoInc = 0;
  double version = kTableVersion;  // decides the source's record layout
  bool encrypted = false;          // values and check texts are copied as stored
  // Set before Run: an encrypted table's password, with which each record's check text is
  // verified (a record that fails it is lost).
  std::string tablePassword;
  // Set before Run for a table with BLOB fields: its BLOB info and data files (null when absent).
  const SalvagedFile* bif = nullptr;
  const SalvagedFile* bdf = nullptr;
  // BLOB storage the values were read with, for the target to store them alike.
  uint8_t compression = 0;
  int32_t blockSize = 512;
  std::vector<int> blobFields;  // field numbers of the BLOB fields

 private:
  PageState StateOf(int64_t off, int64_t len) const { return dat_.StateOf(off, len, usable_); }
  std::string WhyAt(int64_t off, int64_t len) const {
    std::string s;
    for (int64_t i = off / usable_; i <= (off + len - 1) / usable_ && i < int64_t(dat_.pages.size()); ++i)
      if (dat_.pages[size_t(i)].state != PageState::Sound) {
        if (!s.empty()) s += "; ";
        s += dat_.pages[size_t(i)].why;
      }
    return s;
  }
  // Reads every saved record's BLOB values; a value that cannot be vouched for is left empty
  // and the record lists it.
  void SalvageBlobs(std::vector<std::string>& out);
  // The BLOB info image, from a damaged file too when one flipped byte can be put right.
  bool BlobImage(std::vector<uint8_t>& image, std::vector<std::string>& out) const;
  const SalvagedFile& dat_;
  int32_t usable_;
};

// The directory items in item order; `onDamagedPage` tells which come from a page whose checksum
// failed.
std::vector<TDirItem> ReadDirectory(Source& src, std::vector<std::string>& problems, std::vector<bool>& onDamagedPage);
// Whether an item's name can be taken as stored.
bool SoundItemName(const std::string& name, bool onDamagedPage);
// The data pages of a file by its page map; with `sizeKnown` false (a damaged size) as far as
// the map's entries name data pages, the size becoming what they hold.
void ReadPageMap(Source& src, SalvagedFile& f, bool sizeKnown = true);
// Guesses the data pages the page map lost, from the pages around them (`claimed`: the pages
// other files list).
void FillMapGaps(Source& src, SalvagedFile& f, const std::set<int32_t>& claimed);
// Reads the file's data pages into its bytes.
void ReadFileBytes(Source& src, SalvagedFile& f);
// The index definitions of a table's index file as far as they lie on sound pages and name the
// table's key fields; the automatic ones ("@...") and temporary ones are left out, since the
// target makes its own: `autoIndexes` is cleared when the file shows the table had none besides
// the primary key's. What could not be taken is said in `notes`.
std::vector<TTableIndexDef> SalvageIndexDefs(const SalvagedFile& idx, const TableSalvage& table, int32_t usable,
                                             bool& autoIndexes, std::vector<std::string>& notes);
// 0 when the bytes do not start like a table; 1 a table with sound field headers; 2 one with the
// fields of the results table.
int TableKind(const std::vector<uint8_t>& b);

}  // namespace quor::qdb
