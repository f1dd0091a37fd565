#include "engine/tables/QTblDataManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSFSPassword.h"
#include "engine/database/EngineRoutines.h"
#include "engine/database/PasswordPrompt.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/AbstractFile.h"
#include "engine/files/MemoryFile.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/tables/QTblBytes.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// A function-local static is ready at its first use, so a hook can be set even while other globals
// are still being initialised.
TTableMessageBoxHook& MessageBoxHook() {
  static TTableMessageBoxHook hook;
  return hook;
}

}  // namespace

void ShowTableMessage(const std::string& text) {
  if (MessageBoxHook()) MessageBoxHook()(text);
  else std::cerr << text << '\n';
}

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Short string: length byte and 20 characters.
void PutShortName(uint8_t* p, const std::string& name) {
  // The whole slot is cleared, so the bytes behind a short name are zero.
  std::memset(p, 0, kShortNameSize);
  const size_t n = std::min<size_t>(name.size(), kMaxStoredNameLength);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, name.data(), n);
}
std::string GetShortName(const uint8_t* p) {
  // The length byte is capped, so a damaged value such as 255 cannot carry the read beyond the
  // slot.
  const size_t n = std::min<size_t>(p[0], kMaxStoredNameLength);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Storage width of a field definition; raises for sizes and types the table cannot hold.
int32_t StorageWidth(const TTableFieldDef& def) {
  using enum TFieldCode;
  switch (static_cast<TFieldCode>(def.type)) {
    case ftString:
      if (def.size + 1 <= 0) throw Exception("Error in TQuorDataManager.CreateTable - illegal string size !");
      return def.size + 1;
    case ftAutoInc:
      return 4;
    case ftBytes:
      if (def.size <= 0) throw Exception("Error in TQuorDataManager.CreateTable - illegal ftBytes size !");
      return def.size;
    case ftWideString:
      // Below width 2 there is no room for the closing zero character, and the table would
      // not open again.
      if (def.size < 0)
        throw Exception("Error in TQuorDataManager.CreateTable - illegal wide string size !");
      return def.size + 2;
    default:
      if (const int32_t fixed = FixedFieldWidth(def.type); fixed >= 0) return fixed;
      throw Exception("Error in TQuorDataManager.CreateTable - Unsupported DB type!");
  }
}

// One read of a table's files (see TAbstractPlainFileSystem::BeginRead).
class TStoreRead {
 public:
  explicit TStoreRead(TAbstractPlainFileSystem* store) : store_(store) {
    if (store_) generation_ = store_->BeginRead();
  }
  ~TStoreRead() {
    if (store_) store_->EndRead();
  }
  TStoreRead(const TStoreRead&) = delete;
  TStoreRead& operator=(const TStoreRead&) = delete;
  uint64_t Generation() const { return generation_; }

 private:
  TAbstractPlainFileSystem* store_;
  uint64_t generation_ = 0;
};

// One change of a table's files, flushed in one step (see TAbstractPlainFileSystem::BeginUpdate).
class TStoreUpdate {
 public:
  explicit TStoreUpdate(TAbstractPlainFileSystem* store) : store_(store) {
    if (store_) store_->BeginUpdate();
  }
  // The flush at the end: raises what it raises.
  void Finish() {
    if (store_) std::exchange(store_, nullptr)->EndUpdate();
  }
  ~TStoreUpdate() {
    if (!store_) return;
    try {
      store_->EndUpdate();
    } catch (const std::exception&) {
      // Already leaving with an error; the store keeps what its last flush made safe.
    }
  }
  TStoreUpdate(const TStoreUpdate&) = delete;
  TStoreUpdate& operator=(const TStoreUpdate&) = delete;

 private:
  TAbstractPlainFileSystem* store_;
};

}  // namespace

void SetTableMessageBoxHook(TTableMessageBoxHook hook) { MessageBoxHook() = std::move(hook); }

// ---------------------------------------------------------------------------------------------
// Creation and registry

TQuorDataManager::TQuorDataManager(const std::string& tableName, TQuorDatabaseManager* manager)
    : TQuorDataManagerBase(tableName, manager), indexes_(CreateIndexList(*this)) {}

TQuorDataManager::~TQuorDataManager() {
  try {
    // CloseTable can throw before it has released anything. The two calls after the handler then
    // free the state and the files; after a normal close they find nothing left to do.
    if (opened_) CloseTable();
  } catch (const std::exception& e) {
    // A destructor cannot report; the table files stay as the last flush left them.
    ShowTableMessage(e.what());
  }
  FreeTableState();
  CloseFiles();
}

void TQuorDataManager::Free(TQuorDataManager* object) {
  // Table storage objects are owned by the engine's registry; this is their one way out.
  delete object;
}

TQuorDataManager* zrGetDataManager(const std::string& tableName, TQuorDatabaseManager* manager) {
  if (!manager) throw Exception("zrGetDataManager - nil pointer to DatabaseManager.");
  const auto& list = EngineRegistries().dataManagers;
  // Looks for an object with the same database manager and table name, newest first, so that
  // datasets on one table share one storage object. The cast passes over registry entries of other
  // types.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto* dm = dynamic_cast<TQuorDataManager*>(*it);
    if (dm && dm->DatabaseManager() == manager && AnsiSameText(dm->TableName(), tableName)) return dm;
  }
  // Registered by its constructor; freed through Free, DisconnectDataset or at program end.
  return new TQuorDataManager(tableName, manager);
}

// ---------------------------------------------------------------------------------------------
// Datasets

int TQuorDataManager::ConnectDataset(ITableDataset* dataset) {
  if (datasets_.size() >= 2) {
    const bool memory = storeMode_ == fsmMemory;
    if (dataset->DatasetInMemory() != memory)
      throw Exception("TQuorDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    if (dataset->DatasetTemporary() && storeMode_ != fsmTemporary)
      throw Exception("TQuorDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
  }
  const bool others = !datasets_.empty();
  // Added before the open, because DetectFileStoreMode reads the list; the failure paths below
  // take the dataset out again.
  datasets_.push_back(dataset);
  if (others) {
    // The stored password was cut to 255 characters when the first dataset connected, so this one
    // is cut in the same way before the comparison.
    if (encrypted_ && dataset->DatasetPassword().substr(0, 255) != password_) {
      datasets_.pop_back();
      throw Exception("TQuorDataManager.ConnectDataset - Inavlid password for table " + Quoted(TableName()));
    }
    if (readOnly_ && !dataset->DatasetReadOnly() && !filesReadOnly_) readOnly_ = false;
    if (filesReadOnly_) dataset->MakeReadOnlyByTable();
    return kOpenOk;
  }
  // The first dataset's settings become the table's. They must be in place before InternalOpen,
  // which uses the password, the cache options and the read-only flag.
  cacheSetting_ = dataset->DatasetCacheSetting();
  password_ = dataset->DatasetPassword().substr(0, 255);
  cacheOption_ = dataset->DatasetCacheOption();
  readOnly_ = dataset->DatasetReadOnly();
  try {
    storeMode_ = DesignMode() ? fsmOwn : DetectFileStoreMode();
    const int result = InternalOpen();
    // A failure code and an exception are treated alike: the dataset leaves the list, so a failed
    // open leaves no connection behind.
    if (result != kOpenOk) {
      datasets_.erase(std::find(datasets_.begin(), datasets_.end(), dataset));
      return result;
    }
  } catch (...) {
    datasets_.erase(std::find(datasets_.begin(), datasets_.end(), dataset));
    throw;
  }
  if (filesReadOnly_) {
    dataset->MakeReadOnlyByTable();
    readOnly_ = true;
  }
  return kOpenOk;
}

void TQuorDataManager::DisconnectDataset(ITableDataset* dataset) {
  const auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
  if (datasets_.empty() || (datasets_.size() == 1 && it != datasets_.end())) {
    // The last dataset takes the table with it, and hears whether the close stored its changes.
    std::exception_ptr failure;
    try {
      if (opened_) CloseTable();
    } catch (...) {
      failure = std::current_exception();
    }
    delete this;
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  SetFileStoreMode(DetectFileStoreMode());
}

uint8_t TQuorDataManager::DetectFileStoreMode() const {
  if (datasets_.empty())
    throw Exception("TQuorDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
                    std::to_string(datasets_.size()));
  bool temporary = false, memory = false, other = false;
  // Sorts the datasets into three kinds, with temporary tested before in-memory, so a dataset that
  // reports both counts as temporary.
  for (const ITableDataset* ds : datasets_) {
    if (temporary && !ds->DatasetTemporary())
      throw Exception("TQuorDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
    if (ds->DatasetTemporary()) temporary = true;
    else if (ds->DatasetInMemory()) memory = true;
    else other = true;
  }
  if (temporary) return fsmTemporary;
  if (memory && other)
    throw Exception("TQuorDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
  return memory ? fsmMemory : fsmOwn;
}

void TQuorDataManager::SetFileStoreMode(uint8_t mode) {
  if (mode == storeMode_) return;
  // The close has to come first: it writes pending changes through files opened in the old mode,
  // while InternalOpen opens them in the new one.
  CloseTable();
  storeMode_ = mode;
  InternalOpen();
}

void TQuorDataManager::ReportIndexProgress(TProgressStage stage, double percent) {
  // Walks a copy of the list, so a callback that connects or disconnects a dataset does not
  // invalidate the iteration.
  const std::vector<ITableDataset*> list = datasets_;
  for (ITableDataset* ds : list)
    ds->IndexBuildProgress(stage == TProgressStage::psStart, stage == TProgressStage::psFinish, percent);
}

// ---------------------------------------------------------------------------------------------
// Files and headers

void TQuorDataManager::ResetState() {
  indexDamageReport_.clear();
  readable_.clear();
  damagedRecords_ = 0;
  damageReport_.clear();
  blobRecordCount_ = 0;
  blobs_.Clear();
  indexes_->Clear();
  fields_.clear();
  fieldsLoaded_ = false;
  primaryKey_.clear();
  recordCount_ = 0;
  autoInc_ = 0;
  changeCounter_ = 0;
  version_ = kTableVersion;
  byte48_ = 0;
  reserved36_ = 0;
  compression_ = requestedCompression_;
  encrypted_ = requestedEncrypted_;
  blockSize_ = requestedBlockSize_ > 0 ? requestedBlockSize_ : 512;
  blobFieldCount_ = 0;
  layout_ = TRecordLayout::Compute(fields_, version_);
  headerSize_ = kTableHeaderSize;
}

TAbstractFile* TQuorDataManager::OpenOne(const std::string& extension, bool create, bool readOnly) {
  // An exception becomes null here, so that OpenFiles can decide between raising its own message
  // and making the file afresh.
  try {
    return DatabaseManager()->OpenFile(TableName() + extension, storeMode_, readOnly, false, create);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool TQuorDataManager::OpenFiles(bool create) {
  auto fail = [&](const std::string& extension) -> Exception {
    return Exception("TQuorDataManager.OpenFiles - can not open file " + Quoted(TableName() + extension) +
                     ", bCreated = " + (create ? "1" : "0") + ", ReadOnly = " + (readOnly_ ? "1" : "0"));
  };
  if (!create && storeMode_ != fsmMemory && !DatabaseManager()->FileExists(TableName() + ".dat", storeMode_))
    return false;
  if (!dat_) {
    dat_ = OpenOne(".dat", create, readOnly_);
    if (!dat_) throw fail(".dat");
    if (!readOnly_ && dat_->ReadOnly()) filesReadOnly_ = true;
  }
  if (!idx_) {
    idx_ = OpenOne(".idx", create, readOnly_);
    // A missing or unreadable index file is made afresh; its indexes are rebuilt at load.
    if (!idx_ && !readOnly_) idx_ = OpenOne(".idx", true, false);
    // A reader cannot make one: it builds the indexes in memory.
    if (!idx_ && readOnly_ && !DatabaseManager()->FileExists(TableName() + ".idx", storeMode_)) {
      memoryIndex_ = std::make_unique<TMemoryFile>(nullptr, TableName() + ".idx");
      memoryIndex_->Open(true);
      idx_ = memoryIndex_.get();
    }
    if (!idx_) throw fail(".idx");
  }
  if (!create && !fieldsLoaded_) OpenTable();
  if (create || HasBlobs()) {
    if (!bif_) {
      bif_ = OpenOne(".bif", create, readOnly_);
      if (!bif_) throw fail(".bif");
    }
    if (!bdf_) {
      bdf_ = OpenOne(".bdf", create, readOnly_);
      if (!bdf_) throw fail(".bdf");
    }
  }
  if (log_) log_->SetFiles(dat_, bdf_);
  return true;
}

void TQuorDataManager::CloseFiles() {
  if (idx_ && idx_ == memoryIndex_.get()) idx_ = nullptr;
  memoryIndex_.reset();
  for (TAbstractFile** f : {&bdf_, &bif_, &idx_, &dat_}) {
    if (*f) {
      try {
        DatabaseManager()->CloseFile(*f);
      } catch (const std::exception&) {
      }
      *f = nullptr;
    }
  }
}

void TQuorDataManager::ReadTableHeader(uint8_t* head) const {
  dat_->SetPosition(0);
  if (dat_->Read(head, kTableHeaderSize) != kTableHeaderSize)
    throw Exception("Error in TQuorDataManager.OpenTable - file " + Quoted(TableName() + ".dat") +
                    " is too short for a table header.");
}

void TQuorDataManager::DecodeTableHeader(const uint8_t* head) {
  // The offsets mirror SaveTableHeaders. Bytes 25 to 27 and 51 repeat parts of the field count and
  // the change counter and are not read back; the field count itself, at 28, is read by OpenTable.
  autoInc_ = GetI32(head + 0);
  primaryKey_ = GetShortName(head + 4);
  reserved36_ = GetI32(head + 36);
  recordCount_ = GetI32(head + 32);
  std::memcpy(&version_, head + 40, 8);
  byte48_ = head[48];
  compression_ = static_cast<TCompressionLevel>(head[49]);
  encrypted_ = head[50] == 1;
  changeCounter_ = GetI32(head + 52);
}

void TQuorDataManager::OpenTable() {
  uint8_t head[kTableHeaderSize];
  ReadTableHeader(head);
  DecodeTableHeader(head);
  const int32_t n = GetI32(head + 28);
  if (version_ > kTableVersion)
    throw Exception("Error in TQuorDataManager.OpenTable - Invalid db engine version in file " +
                    TableName() + ".dat (version = " + TwoDecimals(version_) +
                    ", internalCurrentVersion = " + TwoDecimals(kTableVersion) + ") !");
  const int32_t fileSize = dat_->Size();
  if (n < 0 || recordCount_ < 0 || static_cast<int64_t>(kTableHeaderSize) + static_cast<int64_t>(n) * kFieldHeaderSize > fileSize)
    throw Exception("Error in TQuorDataManager.OpenTable - damaged header in file " + Quoted(TableName() + ".dat"));
  std::vector<uint8_t> raw(static_cast<size_t>(n) * kFieldHeaderSize);
  if (n > 0) dat_->ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
  fields_.clear();
  blobFieldCount_ = 0;
  int64_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + static_cast<size_t>(i) * kFieldHeaderSize;
    TFieldHeader f;
    f.name = GetShortName(p);
    f.type = p[21];
    f.width = GetI32(p + 24);
    f.required = p[28] != 0;
    // Value reads and writes copy the stored width as it stands, so a width that disagrees with
    // the type, or a value past the record, must never get beyond this point.
    const std::string fault = FieldHeaderFault(f, offset);
    if (!fault.empty())
      throw Exception("Error in TQuorDataManager.OpenTable - damaged field header in table " + Quoted(TableName()) +
                      ", field " + std::to_string(i + 1) + " " + Quoted(f.name) + ": " + fault + ".");
    offset += f.width;
    if (IsBlobFieldCode(f.type)) ++blobFieldCount_;
    fields_.push_back(std::move(f));
  }
  layout_ = TRecordLayout::Compute(fields_, version_);
  fieldsLoaded_ = true;
  headerSize_ = dat_->Position();
  // A count beyond the records the file holds (a header stored ahead of its records, or damage)
  // is not believed: the table has the whole records that are there, and no phantom rows.
  if (layout_.recordSize > 0) {
    const int64_t held = (static_cast<int64_t>(fileSize) - headerSize_) / layout_.recordSize;
    if (recordCount_ > held) recordCount_ = static_cast<int32_t>(held);
  }
  // A reader of a damaged store is told before it meets the damage as empty records.
  const std::string storeFault = dat_->StoreFault();
  if (!storeFault.empty())
    openWarning_ = "TQuorDataManager.OpenTable - " + storeFault + "; records of " + Quoted(TableName()) +
                   " on the lost pages cannot be read.";
  const int64_t wanted = static_cast<int64_t>(headerSize_) + static_cast<int64_t>(recordCount_) * layout_.recordSize;
  if (fileSize <= wanted) return;
  const int32_t uncounted = UncountedRecords(fileSize);
  const bool writer = !readOnly_ && !filesReadOnly_;
  if (uncounted == 0) {
    // What lies past the counted records was never stored: records of a flush that stopped
    // before its header, copies left by a move, a torn record. Cutting it loses nothing.
    if (writer) dat_->SetSize(static_cast<int32_t>(wanted));
    return;
  }
  // The header counts fewer records than the file holds, and some of those are records of their
  // own: a damaged count. Cutting to it would delete them.
  const std::string fault = "file " + Quoted(TableName() + ".dat") + " holds " + std::to_string(uncounted) +
                            " records past the " + std::to_string(recordCount_) + " its header counts";
  if (writer)
    throw TTableDamaged("Error in TQuorDataManager.OpenTable - " + fault +
                        "; the table is not opened for writing, so that none of them is lost (qdb recover copies "
                        "every record into a sound file).");
  openWarning_ += (openWarning_.empty() ? "" : " ") + std::string("TQuorDataManager.OpenTable - ") + fault +
                  "; they are shown too.";
  recordCount_ = static_cast<int32_t>((static_cast<int64_t>(fileSize) - headerSize_) / layout_.recordSize);
}

int32_t TQuorDataManager::UncountedRecords(int32_t fileSize) {
  const int32_t r = layout_.recordSize;
  const int64_t held = (static_cast<int64_t>(fileSize) - headerSize_) / r;
  if (r <= 0 || held <= recordCount_) return 0;
  // Record ids come from the header's counter and are never reused: a record past the count
  // whose id the counter has not reached yet, or whose id a counted record has, was never stored
  // on its own.
  std::vector<int32_t> counted;
  counted.reserve(static_cast<size_t>(recordCount_));
  std::vector<uint8_t> block;
  constexpr int32_t kBlockRecords = 256;
  auto ids = [&](int64_t first, int64_t count, auto&& each) {
    for (int64_t at = first; at < first + count; at += kBlockRecords) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kBlockRecords, first + count - at));
      block.resize(static_cast<size_t>(n) * static_cast<size_t>(r));
      dat_->SetPosition(static_cast<int32_t>(headerSize_ + at * r));
      dat_->ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
      for (int32_t i = 0; i < n; ++i) each(layout_.RecordId(block.data() + static_cast<size_t>(i) * r));
    }
  };
  ids(0, recordCount_, [&](int32_t id) { counted.push_back(id); });
  std::sort(counted.begin(), counted.end());
  int32_t own = 0;
  ids(recordCount_, held - recordCount_, [&](int32_t id) {
    if (id > 0 && id <= autoInc_ && !std::binary_search(counted.begin(), counted.end(), id)) ++own;
  });
  return own;
}

void TQuorDataManager::SaveTableHeaders() {
  const int32_t n = static_cast<int32_t>(fields_.size());
  // Both kinds of header are built in one zeroed image and written with one call, so bytes without
  // a meaning are stored as 0.
  std::vector<uint8_t> image(static_cast<size_t>(kTableHeaderSize + n * kFieldHeaderSize), 0);
  uint8_t* h = image.data();
  PutI32(h + 0, autoInc_);
  PutShortName(h + 4, primaryKey_);
  // The low 24 bits of the field count are stored here as well as the full value at 28.
  h[25] = static_cast<uint8_t>(n);
  h[26] = static_cast<uint8_t>(n >> 8);
  h[27] = static_cast<uint8_t>(n >> 16);
  PutI32(h + 28, n);
  PutI32(h + 32, recordCount_);
  PutI32(h + 36, reserved36_);  // never written: what was read goes back unchanged
  std::memcpy(h + 40, &version_, 8);
  h[48] = byte48_;
  h[49] = static_cast<uint8_t>(compression_);
  h[50] = encrypted_ ? 1 : 0;
  h[51] = static_cast<uint8_t>(changeCounter_);
  PutI32(h + 52, changeCounter_);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* p = h + kTableHeaderSize + i * kFieldHeaderSize;
    const TFieldHeader& f = fields_[static_cast<size_t>(i)];
    PutShortName(p, f.name);
    p[21] = f.type;
    PutI32(p + 24, f.width);
    p[28] = f.required ? 1 : 0;
  }
  dat_->SetPosition(0);
  // The image is as long as the header area for these fields, so the records behind it are not
  // touched.
  dat_->WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
}

void TQuorDataManager::SetDataFileSize() {
  // Computed in 64 bits, because sizes and positions of a table file are 32-bit signed values and
  // the product may exceed them.
  const int64_t wanted = static_cast<int64_t>(headerSize_) + static_cast<int64_t>(recordCount_) * layout_.recordSize;
  if (wanted > 0x7FFFFFFF) throw Exception("Error in TQuorDataManager.FlushBuffers - table file too large");
  // Works in both directions: the file grows to make room for counted records and shrinks when
  // records were deleted.
  if (dat_->Size() != wanted) dat_->SetSize(static_cast<int32_t>(wanted));
}

// ---------------------------------------------------------------------------------------------
// CreateTable

void TQuorDataManager::CreateTable(const std::vector<TTableFieldDef>& fieldDefs,
                                   const std::vector<TTableIndexDef>& indexDefs,
                                   int32_t cacheSetting, bool autoIndexes) {
  // The name checks come before any member is changed, so a name that is refused leaves the object
  // as it was.
  for (const auto& f : fieldDefs)
    if (f.name.size() > static_cast<size_t>(kMaxFieldNameLength))
      throw Exception("Field name must have no more than 18 chars. Please shorten field name " + Quoted(f.name));
  for (const auto& ix : indexDefs) {
    if (ix.name.size() > static_cast<size_t>(kMaxFieldNameLength))
      throw Exception("Index name must have no more than 18 chars. Please shorten index name " + Quoted(ix.name));
    if (ix.name.empty())
      throw Exception("Index name cannot be not blank. Please set non-blank index name.");
  }
  cacheSetting_ = cacheSetting;
  opened_ = false;
  ResetState();

  // The primary key field: an AutoInc field, else the single field of a primary index, else a
  // new "id" field.
  int pkDef = -1;
  // Of several AutoInc fields the first one becomes the key.
  for (size_t i = 0; i < fieldDefs.size() && pkDef < 0; ++i)
    if (fieldDefs[i].type == FieldCode(TFieldCode::ftAutoInc)) pkDef = static_cast<int>(i);
  if (pkDef >= 0) {
    primaryKey_ = fieldDefs[static_cast<size_t>(pkDef)].name;
  } else {
    int primary = -1;
    for (size_t i = 0; i < indexDefs.size() && primary < 0; ++i)
      if (indexDefs[i].options & kIndexOptPrimary) primary = static_cast<int>(i);
    // With a primary index at position 2 the definitions 0 to 2 are checked for field names; with
    // none, the whole list is.
    const size_t checkUpTo = primary >= 0 ? static_cast<size_t>(primary) + 1 : indexDefs.size();
    for (size_t i = 0; i < checkUpTo; ++i) {
      std::vector<std::string> names;
      SplitNameList(indexDefs[i].fields, names);
      if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); }))
        throw Exception("Error in TQuorDataManager.CreateTable without params - invalid index definition, #" +
                        std::to_string(i) + ".");
    }
    if (primary >= 0) {
      std::vector<std::string> names;
      SplitNameList(indexDefs[static_cast<size_t>(primary)].fields, names);
      for (size_t i = 0; i < fieldDefs.size() && pkDef < 0; ++i)
        if (AnsiSameText(fieldDefs[i].name, names[0])) pkDef = static_cast<int>(i);
      if (pkDef < 0)
        throw Exception("TQuorDataManager.Create - cannot find field " + Quoted(names[0]) + " of primary index.");
      const uint8_t t = fieldDefs[static_cast<size_t>(pkDef)].type;
      // The key doubles as the record number counter, so it must be a single integer or AutoInc
      // field.
      if (names.size() != 1 || (t != FieldCode(TFieldCode::ftAutoInc) && t != FieldCode(TFieldCode::ftInteger)))
        throw Exception("TQuorDataManager.Create - Primary index should contain one field of AutoInc type.");
      primaryKey_ = fieldDefs[static_cast<size_t>(pkDef)].name;
    } else {
      primaryKey_ = "id";
      // When an ordinary field already has the name "id", in any case of letters, the key gets a
      // generated name instead.
      for (const auto& f : fieldDefs)
        if (SameText(f.name, "id")) {
          primaryKey_ = GetTemporaryName("id");
          break;
        }
    }
  }

  int64_t dataSize = 0;
  for (size_t i = 0; i < fieldDefs.size(); ++i) {
    // The key gets no entry in fields_: its value is the record id that zrAppendRecord sets, and
    // InternalGetFieldNo answers -1 for it.
    if (static_cast<int>(i) == pkDef) continue;
    const TTableFieldDef& def = fieldDefs[i];
    if (def.name.empty()) throw Exception("TQuorDataManager.CreateTable - field name is empty.");
    TFieldHeader f;
    f.name = def.name;
    f.width = StorageWidth(def);
    // An AutoInc field that did not become the key is stored as a plain integer, because the table
    // has one counter.
    f.type = def.type == FieldCode(TFieldCode::ftAutoInc) ? FieldCode(TFieldCode::ftInteger) : def.type;
    f.required = def.required;
    if (IsBlobFieldCode(f.type)) ++blobFieldCount_;
    dataSize += f.width;
    fields_.push_back(std::move(f));
  }
  if (dataSize > 65535)
    throw Exception("Error in TQuorDataManager.CreateTable - the fields need " + std::to_string(dataSize) +
                    " bytes per record, more than 65535.");
  // Layout and header size must be known before the files are written: SaveTableHeaders stores the
  // fields and SetDataFileSize needs both sizes.
  layout_ = TRecordLayout::Compute(fields_, version_);
  headerSize_ = kTableHeaderSize + kFieldHeaderSize * static_cast<int32_t>(fields_.size());
  fieldsLoaded_ = true;

  try {
    OpenFiles(true);
    SaveTableHeaders();
    SetDataFileSize();
    // OpenFiles creates the BLOB files for any new table. Without BLOB fields they are closed and
    // deleted again, and the closing has to come first.
    if (!HasBlobs()) {
      for (TAbstractFile** f : {&bdf_, &bif_}) {
        DatabaseManager()->CloseFile(*f);
        *f = nullptr;
      }
      DatabaseManager()->DeleteFile(TableName() + ".bdf", storeMode_);
      DatabaseManager()->DeleteFile(TableName() + ".bif", storeMode_);
    } else {
      SaveBLOBInfo(true);
    }
    indexes_->CreateDefaultIndexes(autoIndexes);
    // Definitions with names that begin with '@' are passed over; the automatic indexes use such
    // names, for example "@@" followed by the field name.
    for (const auto& ix : indexDefs)
      if (ix.name.empty() || ix.name[0] != '@')
        indexes_->AddIndex(ix.name, ix.fields, ix.caseInsFields, ix.descFields, ix.options);
    SaveIndexesToDisk();
  } catch (...) {
    AbandonOpen();
    throw;
  }
  // Closing the files first leaves dat_ null, so CloseTable sees nothing to write and just clears
  // the state. The new table is left closed and has to be opened before use.
  CloseFiles();
  CloseTable();
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TQuorDataManager::CreateCache() {
  // Needs the record size, so the header must have been read.
  cache_ = std::make_unique<TzrRecordsArray>(static_cast<IRecordsStore&>(*this), layout_.recordSize,
                                             cacheSetting_, cacheOption_);
}

TAbstractPlainFileSystem* TQuorDataManager::Store() const {
  try {
    return DatabaseManager() ? DatabaseManager()->GetFileSystem(storeMode_) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int TQuorDataManager::InternalOpen() {
  if (opened_) return kOpenOk;
  // A reader loads every file of the table from one state of the store.
  const TStoreRead read(Store());
  viewGeneration_ = read.Generation();
  openCompleted_ = false;
  lastOpenError_.clear();
  openWriteFailure_.clear();
  openWarning_.clear();
  lastOpenDamaged_ = false;
  ResetState();
  os::ClearWriteFailure();
  try {
    if (!OpenFiles(false)) {
      AbandonOpen();
      return kOpenNoTable;
    }
    SkipDamagedRecords();
  } catch (const TTableDamaged& e) {
    // Not a file that is missing or locked: the caller hears what is wrong with it.
    lastOpenError_ = e.what();
    AbandonOpen();
    throw;
  } catch (const std::exception& e) {
    lastOpenError_ = e.what();
    lastOpenDamaged_ = dynamic_cast<const EContainerDamage*>(&e) != nullptr;
    const std::string cause = os::DescribeWriteFailure();
    if (!cause.empty())
      openWriteFailure_ = lastOpenError_.find(cause) == std::string::npos ? lastOpenError_ + " (" + cause + ")"
                                                                           : lastOpenError_;
    AbandonOpen();
    return kOpenFileError;
  }
  try {
    CreateCache();
    if (HasBlobs()) LoadBLOBInfo();
  } catch (...) {
    AbandonOpen();
    throw;
  }
  if (encrypted_ && !CheckPassword()) {
    bool accepted = false;
    if (DesignMode()) {
      for (;;) {
        if (!AskTablePassword(TableName(), password_)) {
          AbandonOpen();
          return kOpenPromptCancelled;
        }
        password_ = password_.substr(0, 255);
        if (CheckPassword()) {
          accepted = true;
          break;
        }
      }
    }
    if (!accepted) {
      AbandonOpen();
      return kOpenBadPassword;
    }
  }
  try {
    opened_ = true;
    log_ = std::make_unique<TzrBufferLogArray>(dat_, bdf_, headerSize_, HasBlobs() ? blockSize_ : 0);
    LoadIndexes();
    // The stored arrays count records of the data file, not the readable ones.
    if (!readable_.empty()) RebuildAllIndexes();
    if (cache_->CacheOption() != cacheOption_) CreateCache();
    if (version_ < kVersionNeedsConvert) ConvertToCurrentTable();
    if (HasBlobs() && blobRecordCount_ != recordCount_) {
      // Surplus BLOB records come from an interrupted delete; BLOB storage repairs them. A reader
      // repairs its own view only, and shows no record whose BLOB info it does not have.
      CheckCounterRoom("InternalOpen", false);
      RepairBLOBRecordCount();
      if (Reader()) {
        recordCount_ = std::min(recordCount_, blobRecordCount_);
      } else {
        ++changeCounter_;
        FlushBuffers();
      }
    }
  } catch (...) {
    AbandonOpen();
    throw;
  }
  changeCounterAtOpen_ = changeCounter_;
  openCompleted_ = true;
  return kOpenOk;
}

bool TQuorDataManager::ReloadIfChanged() {
  if (!opened_ || !Reader() || DesignMode()) return false;
  const TStoreRead read(Store());
  if (read.Generation() == 0 || read.Generation() == viewGeneration_) return false;
  // Nothing of the old view is kept: the files are opened again and copied afresh.
  const bool filesReadOnly = filesReadOnly_;
  opened_ = false;
  openCompleted_ = false;
  FreeTableState();
  CloseFiles();
  const int result = InternalOpen();
  filesReadOnly_ = filesReadOnly_ || filesReadOnly;
  if (result != kOpenOk)
    throw Exception("TQuorDataManager.ReloadIfChanged - table " + Quoted(TableName()) +
                    " cannot be read again, code = " + std::to_string(result) +
                    (lastOpenError_.empty() ? std::string() : ": " + lastOpenError_));
  return true;
}

void TQuorDataManager::AbandonOpen() {
  opened_ = false;
  openCompleted_ = false;
  // The log and the cache go before the files they work on.
  FreeTableState();
  CloseFiles();
  // The header values read so far describe records that are no longer reachable.
  ResetState();
}

bool TQuorDataManager::CheckPassword() {
  if (password_.empty()) return false;
  // The method also works on a closed table: it then opens the files itself and closes them again
  // at the end, while files that were already open stay open.
  const bool openedHere = dat_ == nullptr;
  bool ok = false;
  try {
    if (openedHere && !OpenFiles(false)) return false;
    if (!encrypted_) {
      ok = true;
    } else {
      // Trial rounds take a fixed time, so that guessing passwords stays slow.
      std::vector<uint8_t> trial(static_cast<size_t>(layout_.recordSize), 0);
      const uint32_t start = os::GetTickCount();
      // The unsigned difference stays right when the tick counter wraps around. The loop ends
      // after 256 ms or a million rounds, whichever comes first.
      for (int rounds = 0; rounds < 1000000 && os::GetTickCount() - start < 256; ++rounds) {
        EncryptBuffer(password_, trial.data(), static_cast<int>(trial.size()));
        DecryptBuffer(password_, trial.data(), static_cast<int>(trial.size()));
      }
      if (recordCount_ > 0) {
        std::vector<uint8_t> record(static_cast<size_t>(layout_.recordSize), 0);
        // Record 0 proves the password: its data is decrypted and its checksum compared with the
        // check text stored in the record. A wrong password gives other bytes and so another
        // checksum.
        dat_->SetPosition(headerSize_);
        dat_->ReadBuffer(record.data(), layout_.recordSize);
        DecryptBuffer(password_, record.data(), layout_.dataSize);
        ok = CheckBufferCrc(record.data(), layout_.dataSize, record.data() + layout_.CheckTextOffset());
      } else {
        ok = true;
      }
    }
  } catch (const std::exception&) {
    // A failed read or decryption counts as a password that does not fit.
    ok = false;
  }
  if (openedHere) CloseFiles();
  return ok;
}

void TQuorDataManager::FreeTableState() {
  // Makes no flush call. CloseTable therefore flushes before it comes here, while AbandonOpen
  // gives up what was loaded.
  log_.reset();
  indexes_->Clear();
  cache_.reset();
  blobRecordCount_ = 0;
  blobs_.Clear();
  fields_.clear();
  fieldsLoaded_ = false;
}

void TQuorDataManager::CloseTable() {
  const bool work = !readOnly_ && openCompleted_ && dat_ &&
                    (!DesignMode() || changeCounter_ != changeCounterAtOpen_);
  // A close that could not store is reported to whoever closes, after the table is closed: the
  // files keep their last flushed state, and nothing of this object can mend that later.
  std::string failure;
  if (work && HasBlobs() && blobRecordCount_ != recordCount_) {
    // Storing would pair records with the wrong BLOBs; the files stay as last flushed.
    failure = "TQuorDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount";
  } else if (work) {
    bool recordsStored = false;
    try {
      // A container stores the records with everything else at the end of the update; files of
      // a folder are stored by the flush itself.
      TStoreUpdate update(Store());
      FlushBuffers();
      recordsStored = Store() == nullptr;
      SaveIndexesIfChanged();
      SetDataFileSize();
      if (idx_) idx_->Flush();
      if (dat_) dat_->Flush();
      update.Finish();
    } catch (const TChangedOutside&) {
      failure = "TQuorDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.";
    } catch (const std::exception& e) {
      failure = recordsStored
                    ? "TQuorDataManager.CloseTable - the records of table " + Quoted(TableName()) +
                          " are stored, but its index file could not be written (" + e.what() +
                          "); the indexes are rebuilt at the next open."
                    : "TQuorDataManager.CloseTable - Cannot flush changes of table " + Quoted(TableName()) +
                          ": " + e.what() + " Changes since the last flush are lost.";
    }
  }
  FreeTableState();
  CloseFiles();
  opened_ = false;
  openCompleted_ = false;
  if (!failure.empty()) throw Exception(failure);
}

void TQuorDataManager::DeleteTable() {
  // The .dat file goes last. OpenFiles judges by it whether the table exists, so when another file
  // cannot be deleted the table is still found and the deletion can be repeated.
  for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
    const std::string name = TableName() + ext;
    if (DatabaseManager()->FileExists(name, storeMode_) && !DatabaseManager()->DeleteFile(name, storeMode_))
      throw Exception("Error in TQuorDataManager.DeleteTable - " + name + " file cannot be deleted.");
  }
}

void TQuorDataManager::SaveTable() {
  // Headers, records and indexes are brought up to date in the open files first, so that the files
  // saved below agree with one another.
  FlushBuffers();
  SaveIndexesIfChanged();
  if (HasBlobs()) {
    DatabaseManager()->SaveMemoryFile(TableName() + ".bdf");
    DatabaseManager()->SaveMemoryFile(TableName() + ".bif");
  }
  DatabaseManager()->SaveMemoryFile(TableName() + ".idx");
  DatabaseManager()->SaveMemoryFile(TableName() + ".dat");
}

void TQuorDataManager::ConvertToCurrentTable() {
  if (readOnly_ || filesReadOnly_)
    throw Exception("Error in TQuorDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  // BLOB files of these old versions cannot be converted; a table without BLOBs goes on.
  if (version_ < kVersionCompressedBif && HasBlobs())
    throw Exception("Error in TQuorDataManager.ConvertToCurrentTable - this table format is not supported, version = " +
                    TwoDecimals(version_) + "\r\n" + kTableSupportSentence);
  if (version_ < kVersionAutoIndexesCI) {
    for (const TFieldHeader& f : fields_)
      // An index file made afresh at this open already has them.
      if (IsStringFieldCode(f.type) && indexes_->InternalGetIndexNo("@@" + f.name) < 0)
        indexes_->AddIndex("@@" + f.name, f.name, "", "", kIndexOptCaseInsensitive);
    for (int i = 0; i < indexes_->IndexCount(); ++i) {
      const TIndexInfo info = indexes_->IndexInfo(i);
      bool dated = false;
      // A field number of -1 stands for the key, which has no entry in fields_ and is passed over.
      // One date or time field is enough to have the index rebuilt.
      for (int32_t no : info.fieldNos)
        if (no >= 0 && no < FieldCount()) {
          const uint8_t t = fields_[static_cast<size_t>(no)].type;
          dated |= t == FieldCode(TFieldCode::ftDate) || t == FieldCode(TFieldCode::ftTime) ||
                   t == FieldCode(TFieldCode::ftDateTime);
        }
      if (dated) {
        // Marked first, so that the stored order is not taken as still valid when the index is
        // built.
        indexes_->MarkNotBuilt(i);
        indexes_->BuildIndex(i);
      }
    }
  }
  // The version is raised after the index work. If that throws, the file keeps its old version and
  // the next open converts it again.
  version_ = kTableVersion;
  SaveTableHeaders();
  FlushBuffers();
  SaveIndexesToDisk();
  if (HasBlobs()) SaveBLOBInfo(false);
}

// BLOB storage (LoadBLOBInfo, SaveBLOBInfo and the BLOB values) is in QTblBlobs.cpp.

// ---------------------------------------------------------------------------------------------
// Indexes

std::vector<uint8_t> zrReadWholeFile(TAbstractFile& file, bool exact) {
  constexpr int32_t kStep = 1 << 20;
  const int32_t size = std::max(file.Size(), 0);
  std::vector<uint8_t> bytes;
  // Room for an ordinary file at once, so that its bytes are not copied at every step; a forged
  // size still costs no more than that before its bytes fail to arrive.
  bytes.reserve(static_cast<size_t>(std::min(size, 64 * kStep)));
  file.SetPosition(0);
  while (static_cast<int32_t>(bytes.size()) < size) {
    const int32_t want = std::min(kStep, size - static_cast<int32_t>(bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(want));
    if (exact) {
      file.ReadBuffer(bytes.data() + at, want);
      continue;
    }
    const int32_t got = file.Read(bytes.data() + at, want);
    bytes.resize(at + static_cast<size_t>(std::max(got, 0)));
    if (got < want) break;
  }
  return bytes;
}

void TQuorDataManager::LoadIndexes() {
  std::vector<uint8_t> image;
  try {
    image = zrReadWholeFile(*idx_, false);
  } catch (const EContainerDamage& e) {
    // A damaged index file is rebuilt from the records, as a short one is.
    indexDamageReport_ = e.Message();
    image.clear();
  }
  indexes_->LoadIndexFile(image.data(), image.size());
}

void TQuorDataManager::SkipDamagedRecords() {
  readable_.clear();
  damagedRecords_ = 0;
  damageReport_.clear();
  const int32_t r = layout_.recordSize;
  // BLOB records follow record numbers: a table with BLOBs is read as stored, damage raising.
  if (recordCount_ <= 0 || r <= 0 || HasBlobs()) return;
  // Only readers list every record, and their copy of the file is in memory already; a writer
  // (a tester's store) touches the records it changes and the ones its index searches compare,
  // and meets damage there as a read error, instead of reading the whole table at every store.
  if (!Reader()) return;
  // Large steps while the pages read; record by record through a step that meets damage.
  const int32_t perStep = std::max<int32_t>(1, (1 << 20) / r);
  std::vector<uint8_t> buffer(static_cast<size_t>(perStep) * static_cast<size_t>(r));
  std::vector<int32_t> readable;
  for (int32_t first = 0; first < recordCount_; first += perStep) {
    const int32_t count = std::min(perStep, recordCount_ - first);
    try {
      dat_->SetPosition(headerSize_ + first * r);
      dat_->Read(buffer.data(), count * r);
      if (damagedRecords_ > 0)
        for (int32_t i = 0; i < count; ++i) readable.push_back(first + i);
      continue;
    } catch (const EContainerDamage& e) {
      if (damageReport_.empty()) damageReport_ = e.Message();
    }
    if (damagedRecords_ == 0)
      for (int32_t i = 0; i < first; ++i) readable.push_back(i);
    for (int32_t i = first; i < first + count; ++i) {
      try {
        dat_->SetPosition(headerSize_ + i * r);
        dat_->Read(buffer.data(), r);
        readable.push_back(i);
      } catch (const EContainerDamage&) {
        ++damagedRecords_;
      }
    }
  }
  if (damagedRecords_ == 0) return;
  readable_ = std::move(readable);
  recordCount_ = static_cast<int32_t>(readable_.size());
  // Whatever is written must not be computed from a table with records missing: the table is
  // open for reading only, whoever asked for writing.
  filesReadOnly_ = true;
}

void TQuorDataManager::SaveIndexesToDisk() {
  const std::vector<uint8_t> image = indexes_->SaveIndexFile();
  idx_->ReplaceContent(image.data(), static_cast<int32_t>(image.size()));
}

void TQuorDataManager::SaveIndexesIfChanged() {
  bool changed = idx_->Size() <= 15;
  if (!changed) {
    uint8_t head[4];
    idx_->SetPosition(0);
    try {
      changed = idx_->Read(head, 4) != 4 || GetI32(head) != changeCounter_;
    } catch (const EContainerDamage&) {
      changed = true;  // rewritten whole
    }
  }
  if (changed) SaveIndexesToDisk();
}

void TQuorDataManager::AddIndex(const std::string& name, const std::string& fields, bool noSave,
                                const std::string& caseInsFields, const std::string& descFields,
                                uint8_t options) {
  indexes_->AddIndex(name, fields, caseInsFields, descFields, options);
  // With noSave the new index stays in memory until the index file is next written.
  if (!noSave) SaveIndexesToDisk();
}

std::string TQuorDataManager::CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                                                   const std::string& caseInsFields) {
  return indexes_->CreateTemporaryIndex(fields, descFields, caseInsFields);
}

int TQuorDataManager::InternalGetIndexNo(const std::string& name) const { return indexes_->InternalGetIndexNo(name); }
void TQuorDataManager::BuildIndex(int index) { indexes_->BuildIndex(index); }
void TQuorDataManager::BuildAllIndexes() { indexes_->BuildAllIndexes(); }
void TQuorDataManager::RebuildAllIndexes() { indexes_->RebuildAllIndexes(); }

int TQuorDataManager::InternalGetFieldNo(const std::string& name) const {
  // The answer -1 means the key and not "not found"; an unknown name raises below.
  if (AnsiSameText(name, primaryKey_)) return -1;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (AnsiSameText(fields_[i].name, name)) return static_cast<int>(i);
  throw Exception("Error in TQuorDataManager.InternalGetFieldNo - field " + Quoted(name) + " not found!");
}

// ---------------------------------------------------------------------------------------------
// Records

void TQuorDataManager::CheckCached(const char* method) const {
  if (!cache_) throw Exception(std::string("Error in TQuorDataManager.") + method + " - table is not open.");
}

const uint8_t* TQuorDataManager::GetRecordPtr(int32_t recNo) {
  CheckCached("GetRecordPtr");
  return cache_->GetRecordPtr(recNo);
}

void TQuorDataManager::LockRecordPage(int32_t recNo) {
  CheckCached("LockRecordPage");
  // Fetching the record first brings its page into the cache, so there is a page to lock.
  cache_->GetRecordPtr(recNo);
  cache_->LockRecordPage(recNo);
}

const uint8_t* TQuorDataManager::ProbeRecordPtr(int32_t recNo) {
  CheckCached("ProbeRecordPtr");
  if (const uint8_t* cached = cache_->CachedRecordPtr(recNo)) return cached;
  // Records only the cache holds (appended, not yet stored) have their page cached.
  if (recNo < 0 || recNo >= recordCount_) return cache_->GetRecordPtr(recNo);
  probe_.resize(static_cast<size_t>(layout_.recordSize));
  ReadStoredRecords(recNo, 1, probe_.data());
  return probe_.data();
}

void TQuorDataManager::UnlockRecordPage(int32_t recNo) {
  CheckCached("UnlockRecordPage");
  cache_->UnlockRecordPage(recNo);
}

void TQuorDataManager::ReadStoredRecords(int32_t first, int32_t count, uint8_t* dest) {
  const int32_t r = layout_.recordSize;
  if (!readable_.empty()) {
    // Read-only with damaged records skipped: nothing is pending in the log.
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* rec = dest + static_cast<size_t>(i) * static_cast<size_t>(r);
      dat_->SetPosition(headerSize_ + readable_[static_cast<size_t>(first + i)] * r);
      dat_->ReadBuffer(rec, r);
      if (encrypted_) ChangeBufferEncryption(rec, false);
    }
    return;
  }
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(r);
  dat_->SetPosition(headerSize_ + first * r);
  const int32_t got = dat_->Read(dest, static_cast<int32_t>(bytes));
  // Records still only in the log lie beyond the file's end.
  if (static_cast<size_t>(std::max(got, 0)) < bytes)
    std::memset(dest + std::max(got, 0), 0, bytes - static_cast<size_t>(std::max(got, 0)));
  const bool pending = log_ && log_->EntryCount() > 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* rec = dest + static_cast<size_t>(i) * static_cast<size_t>(r);
    if (pending)
      if (const uint8_t* copy = log_->Lookup(first + i)) std::memcpy(rec, copy, static_cast<size_t>(r));
    if (encrypted_) ChangeBufferEncryption(rec, false);
  }
}

void TQuorDataManager::LogRecord(int32_t recNo, const uint8_t* plain) {
  if (encrypted_) {
    // Encryption works in place, so it is done on a copy; the caller's buffer stays plain.
    scratch_.assign(plain, plain + layout_.recordSize);
    ChangeBufferEncryption(scratch_.data(), true);
    log_->AddRecord(recNo, scratch_.data(), layout_.recordSize);
  } else {
    log_->AddRecord(recNo, plain, layout_.recordSize);
  }
}

void TQuorDataManager::CheckWritable(const char* method) const {
  if (!opened_) throw Exception(std::string("Error in TQuorDataManager.") + method + " - table is not open.");
  if (damagedRecords_ > 0)
    throw Exception(std::string("Error in TQuorDataManager.") + method + " - table " + Quoted(TableName()) +
                    " is damaged and open for reading only: " + std::to_string(damagedRecords_) +
                    " records cannot be read (" + damageReport_ + ").");
  if (readOnly_ || filesReadOnly_)
    throw Exception(std::string("Error in TQuorDataManager.") + method + " - table is read only.");
}

void TQuorDataManager::CheckCounterRoom(const char* method, bool newRecordId) const {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const char* counter = nullptr;
  if (newRecordId && autoInc_ >= kMax) counter = "record id counter";
  else if (changeCounter_ >= kMax) counter = "change counter";
  if (counter)
    throw Exception(std::string("Error in TQuorDataManager.") + method + " - the " + counter + " of table " +
                    Quoted(TableName()) + " is at " + std::to_string(kMax) +
                    ", the largest value it can hold; the table cannot take this change.");
}

int32_t TQuorDataManager::zrAppendRecord(uint8_t* buffer, int current) {
  CheckWritable("zrAppendRecord");
  CheckCounterRoom("zrAppendRecord", true);
  if (recordCount_ > 10) indexes_->BuildAllIndexes();
  ++autoInc_;
  ++changeCounter_;
  layout_.SetRecordId(buffer, autoInc_);
  const int32_t recNo = recordCount_;
  cache_->AppendRecord(buffer);
  ++recordCount_;
  const int32_t position = indexes_->MaintainAppend(current, recNo);
  LogRecord(recNo, buffer);
  FlushIfNeeded();
  return position;
}

int32_t TQuorDataManager::zrModifyRecord(const uint8_t* buffer, int current, int32_t recNo) {
  CheckWritable("zrModifyRecord");
  CheckCounterRoom("zrModifyRecord", false);
  if (recordCount_ > 10) indexes_->BuildAllIndexes();
  ++changeCounter_;
  cache_->GetRecordPtr(recNo);
  TRecordPageLock lock(*this, recNo);
  const int32_t position = indexes_->MaintainModify(current, recNo, buffer);
  std::memcpy(cache_->GetRecordPtr(recNo), buffer, static_cast<size_t>(layout_.recordSize));
  LogRecord(recNo, buffer);
  FlushIfNeeded();
  return position;
}

int32_t TQuorDataManager::zrDeleteRecord(int current, int32_t recNo) {
  CheckWritable("zrDeleteRecord");
  if (recNo < 0 || recNo >= recordCount_)
    throw Exception("TQuorDataManager.zrDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
  CheckCounterRoom("zrDeleteRecord", false);
  if (recordCount_ > 10) indexes_->BuildAllIndexes();
  ++changeCounter_;
  const int32_t last = recordCount_ - 1;
  const int32_t position = indexes_->MaintainDelete(current, recNo, last);
  std::vector<uint8_t> moved;
  if (recNo < last) {
    const uint8_t* p = cache_->GetRecordPtr(last);
    moved.assign(p, p + layout_.recordSize);
  }
  cache_->DeleteRecord(recNo, last);
  --recordCount_;
  if (recNo < last) LogRecord(recNo, moved.data());
  FlushIfNeeded();
  return position;
}

void TQuorDataManager::EnableAutoFlush(bool flushNow) {
  autoFlush_ = true;
  if (flushNow) FlushIfNeeded();
}

void TQuorDataManager::FlushIfNeeded() {
  if (!autoFlush_ || readOnly_ || DesignMode() || !log_) return;
  if (log_->NeedsFlush()) {
    SaveTableHeaders();
    SetDataFileSize();
    if (HasBlobs()) SaveBLOBInfo(false);
  }
}

void TQuorDataManager::FlushBuffers() {
  if (readOnly_ || !dat_) return;
  uint8_t head[kTableHeaderSize];
  ReadTableHeader(head);
  const int32_t onDisk = GetI32(head + 52);
  if (DesignMode() && onDisk != changeCounterAtOpen_)
    throw TChangedOutside("TQuorDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
  if (onDisk == changeCounter_ && (!log_ || log_->EntryCount() == 0)) return;
  // The whole flush is one commit of the container: records, header and size together.
  struct Batch {
    TAbstractFile& file;
    explicit Batch(TAbstractFile& f) : file(f) { file.BeginWriteBatch(); }
    ~Batch() { file.EndWriteBatch(); }
  } batch(*dat_);
  // The records reach the device before the header that counts them: a crash in between leaves
  // the old count over intact records, never a count over records that were not written. A
  // container takes the whole change in one checkpoint, so its readers never see part of it.
  TStoreUpdate update(Store());
  if (log_) log_->FlushBuffers();
  if (!dat_->FlushIsAtomic()) dat_->Flush();
  SaveTableHeaders();
  // The log may hold writes to slots freed since (the last record moved away): cut them off.
  SetDataFileSize();
  dat_->Flush();
  if (HasBlobs()) {
    SaveBLOBInfo(false);
    if (bdf_) bdf_->Flush();
    if (bif_) bif_->Flush();
  }
  // The indexes go with the records they order: a reader loading the table between this flush
  // and the close would otherwise find them stale and sort every index again.
  if (idx_) SaveIndexesIfChanged();
  update.Finish();
}

// ---------------------------------------------------------------------------------------------
// Record encryption

void TQuorDataManager::CountBufferCrc(const uint8_t* buffer, int32_t length, uint8_t* destination) const {
  std::string text;
  try {
    text = BufferCrcText(buffer, length);
  } catch (const std::exception&) {
    throw Exception("Error in TQuorDataManager.CountBufferCrc - crc calc error, encoding");
  }
  // The check text has the form of a short string: a length byte, then at most kCheckTextSize - 1
  // characters, with zeros behind.
  std::memset(destination, 0, kCheckTextSize);
  const size_t n = std::min<size_t>(text.size(), kCheckTextSize - 1);
  destination[0] = static_cast<uint8_t>(n);
  std::memcpy(destination + 1, text.data(), n);
}

bool TQuorDataManager::CheckBufferCrc(const uint8_t* buffer, int32_t length, const uint8_t* stored) const {
  const std::string text = BufferCrcText(buffer, length);
  // A length of 0 means that no check text was stored, so a zero-filled record does not pass as
  // intact.
  if (stored[0] == 0) return false;
  // The text is cut just as CountBufferCrc cuts it; otherwise a long checksum text would never
  // match its stored form.
  const size_t n = std::min<size_t>(text.size(), kCheckTextSize - 1);
  return stored[0] == n && std::memcmp(stored + 1, text.data(), n) == 0;
}

void TQuorDataManager::ChangeBufferEncryption(uint8_t* record, bool encrypt) const {
  if (!record) throw Exception("Error in TQuorDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  const int32_t d = layout_.dataSize;
  if (encrypt) {
    // The checksum is taken from the plain data and so has to come before the encryption. Decoding
    // goes the other way: decrypt first, then compare.
    CountBufferCrc(record, d, record + layout_.CheckTextOffset());
    try {
      EncryptBuffer(password_, record, d);
    } catch (const std::exception&) {
      throw Exception("Error in TQuorDataManager.ChangeBufferEncryption - encoding error.");
    }
    return;
  }
  try {
    DecryptBuffer(password_, record, d);
  } catch (const std::exception&) {
    throw Exception("Error in TQuorDataManager.ChangeBufferEncryption - decoding error.");
  }
  bool same;
  try {
    same = CheckBufferCrc(record, d, record + layout_.CheckTextOffset());
  } catch (const std::exception&) {
    throw Exception("Error in TQuorDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
  // A mismatch points to damaged data or another password. The buffer has already been changed by
  // then, so its contents must not be used.
  if (!same) throw Exception("Error in TQuorDataManager.ChangeBufferEncryption - crc error, decoding");
}

}  // namespace quor
