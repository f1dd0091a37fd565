// Properties, opening and closing, field and index definitions, index selection, and the tables
// a dataset creates, deletes and saves.
#include "engine/dataset/QuorDataset.h"

#include <cstdio>

#include "engine/container/ContainerDamage.h"
#include "engine/database/EngineRoutines.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/dataset/Locate.h"
#include "engine/dataset/SearchParser.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// Store modes handed to the table manager and table object. Creating and deleting pick
// kStoreMemory for an in-memory dataset and kStoreOwn otherwise.
constexpr uint8_t kStoreOwn = 0;
constexpr uint8_t kStoreMemory = 3;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The manager of the dataset's database, connecting a database component of that name first.
TQuorDatabaseManager* ManagerFor(TQuorDataset& dataset) {
  // A database component of this name is connected before the manager is asked for; without one,
  // the name alone selects the manager. A caller that does not register the dataset with the
  // result has to give it back through FreeIfIdle.
  const std::string name = dataset.DatabaseLookupName();
  if (TQuorDatabase* db = FindDatabase(name)) db->SetConnected(true);
  return GetDatabaseManager(name, &dataset);
}

// Whether the first names of an index's field list equal `names` (ASCII case ignored).
bool IndexStartsWith(const TIndexDef& def, const std::vector<std::string>& names) {
  // Compares leading names only: "a" fits an index on "A;B", while "a;b" does not fit an index on
  // "A". An empty `names` would fit every index, so callers rule that out first.
  std::vector<std::string> fields;
  SplitNameList(def.Fields(), fields);
  if (fields.size() < names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i)
    if (LowerCase(fields[i]) != LowerCase(names[i])) return false;
  return true;
}

// Changing the store mode reopens the table in the new store when it exists there; creating and
// deleting need it closed, or they would act under open files.
void SetStoreModeClosed(TQuorDataManager& dm, uint8_t mode) {
  // The close has to come second, because the mode change itself can leave the table open.
  dm.SetFileStoreMode(mode);
  if (dm.Opened()) dm.CloseTable();
}

// Creating and deleting hold the table object and its manager for the operation only; both are
// given back afterwards, also when the operation fails.
template <typename Op>
void WithTableHeld(TQuorDataManager* dm, TQuorDatabaseManager* m, Op&& op) {
  // The table object is given back before its manager on both paths, since FreeIfIdle may free the
  // manager the table object works with.
  try {
    op();
  } catch (...) {
    TQuorDataManager::Free(dm);
    TQuorDatabaseManager::FreeIfIdle(m);
    throw;
  }
  TQuorDataManager::Free(dm);
  TQuorDatabaseManager::FreeIfIdle(m);
}

}  // namespace

TQuorDataset::TQuorDataset() : findList_(std::make_unique<TFindList>()) {}

// Closing happens here and not in a base destructor because virtual calls reach this class only
// while its own destructor runs. Both handlers are needed: an exception leaving a destructor ends
// the program.
TQuorDataset::~TQuorDataset() {
  try {
    Close();
  } catch (const std::exception& e) {
    // Nobody to raise to: a close that could not store is shown, as the table object would.
    ShowTableMessage(e.what());
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// Properties

bool TQuorDataset::Exists() {
  const std::string file = tableName_ + ".dat";
  // An open dataset asks the manager it already holds and gives nothing back. The path below
  // borrows a manager for one question and must return it, also when FileExists raises.
  if (cursorOpen_ && manager_) return manager_->FileExists(file, kStoreOwn);
  TQuorDatabaseManager* m = ManagerFor(*this);
  bool exists = false;
  try {
    exists = m->FileExists(file, kStoreOwn);
  } catch (...) {
    TQuorDatabaseManager::FreeIfIdle(m);
    throw;
  }
  TQuorDatabaseManager::FreeIfIdle(m);
  return exists;
}

std::string TQuorDataset::CurrentVersion() const {
  // Always "." and two decimals, whatever the locale's separator.
  char text[16];
  // Both numbers are printed as integers, so no locale separator can get in; %02d pads the second
  // to two digits. The result is "4.11 " with a trailing blank, which callers comparing the text
  // must allow for.
  std::snprintf(text, sizeof text, "%d.%02d ", 4, 11);
  return text;
}

// Closes an active dataset first, then cuts the name at its last dot, because the engine adds
// ".dat" itself: "orders.dat" is stored as "orders" and "a.b.dat" as "a.b". A name without a dot
// stays whole.
void TQuorDataset::SetTableName(const std::string& value) {
  if (Active()) Close();
  const size_t dot = value.rfind('.');
  tableName_ = dot == std::string::npos ? value : value.substr(0, dot);
}

// Database name and database file name exclude each other: a non-empty value here clears the other
// one. An empty value leaves the other alone, so resetting one property does not lose the database
// chosen by the other.
void TQuorDataset::SetDatabaseName(const std::string& value) {
  if (Active()) Close();
  databaseName_ = value;
  if (!value.empty()) databaseFileName_.clear();
}

void TQuorDataset::SetDatabaseFileName(const std::string& value) {
  if (Active()) Close();
  databaseFileName_ = value;
  if (!value.empty()) databaseName_.clear();
}

// While the table is open its own setting is the answer; otherwise it is the stored property,
// which InternalCreateTable hands to a new table.
TCompressionLevel TQuorDataset::BLOBCompression() const {
  return cursorOpen_ && dm_ ? dm_->BLOBCompression() : blobCompression_;
}

// Unlike the name setters, which close an active dataset, this one goes through CheckInactive and
// leaves closing to the caller.
void TQuorDataset::SetBLOBCompression(TCompressionLevel value) {
  CheckInactive();
  blobCompression_ = value;
}

void TQuorDataset::SetBLOBBlockSize(int value) {
  CheckInactive();
  blobBlockSize_ = value;
}

bool TQuorDataset::Encrypted() const { return cursorOpen_ && dm_ ? dm_->Encrypted() : encrypted_; }

// Stores the value for the next InternalCreateTable. With a table open, Encrypted keeps answering
// from the table, so the change does not show there.
void TQuorDataset::SetEncrypted(bool value) { encrypted_ = value; }

void TQuorDataset::SetReadOnly(bool value) {
  if (Active()) Close();
  readOnly_ = value;
}

void TQuorDataset::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TQuorDataset::IndexBuildProgress(bool start, bool finish, double percent) {
  if (OnProgress)
    OnProgress(*this, start, finish, percent);
  else
    RunIndexBuildWindow(*this, start, finish, percent);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TQuorDataset::InternalOpen() {
  // Has to run before OpenTable: InternalCreateTable refuses a table that already has a dataset
  // connected.
  if (inMemory_ && !Exists()) InternalCreateTable();
  OpenTable();
  cursorOpen_ = true;
  // The table is open by now, so the definitions are read from it directly and not through a
  // second open. CreateFields then works from these definitions.
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  recordSize_ = recImageSize_ + 8 + CalcFieldsSize();

  // The stored index choice is checked against the definitions first, so a table that lacks the
  // index still opens. The whole field list must agree here, ignoring case, whereas
  // SetIndexFieldNames also accepts leading names.
  const std::string wantedName = LowerCase(indexName_);
  const std::string wantedFields = LowerCase(indexFieldNames_);
  bool nameFound = false, fieldsFound = false;
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    if (!wantedName.empty() && LowerCase(IndexDefs()[i].Name()) == wantedName) nameFound = true;
    if (!wantedFields.empty() && LowerCase(IndexDefs()[i].Fields()) == wantedFields) fieldsFound = true;
  }
  // An index name wins over index field names; the setter called then clears the other property.
  if (nameFound) {
    SetIndexName(indexName_);
  } else if (fieldsFound) {
    SetIndexFieldNames(indexFieldNames_);
  } else {
    // Neither choice exists in this table: both are dropped without an error and index 0 becomes
    // current.
    indexName_.clear();
    indexFieldNames_.clear();
    SetCurrentIndex(0);
  }
  RebuildCursor();
}

void TQuorDataset::OpenTable() {
  // Once AddDataset has run, a failed open must go through AbandonTableOpen, which takes the
  // dataset off the manager again.
  manager_ = ManagerFor(*this);
  manager_->AddDataset(this);
  int code = kOpenOk;
  try {
    dm_ = zrGetDataManager(tableName_, manager_);
    code = dm_->ConnectDataset(this);
  } catch (...) {
    AbandonTableOpen();
    throw;
  }
  if (code != kOpenOk) {
    // The table object's reason goes with the message: a damaged header is not a locked file.
    // Damage is named with its page; a disk that is full or failing is named as such.
    const std::string why = dm_ ? dm_->LastOpenError() : std::string();
    // Everything wanted from the table object is read before AbandonTableOpen, which sets dm_ to
    // null and may free the object.
    const bool damaged = code == kOpenFileError && dm_ && dm_->LastOpenDamaged();
    const std::string writeFailure = code == kOpenFileError && dm_ ? dm_->OpenWriteFailure() : std::string();
    AbandonTableOpen();
    // Damage and write failures both arrive as kOpenFileError, so they are singled out before the
    // switch. Damage has its own exception type, which lets callers tell it from a missing or
    // locked file.
    if (damaged) throw EContainerDamage("TQuorDataset.OpenTable - table " + Quoted(tableName_) + " is damaged: " + why);
    if (!writeFailure.empty())
      throw Exception("TQuorDataset.OpenTable - table files of " + Quoted(tableName_) + " cannot be written: " +
                      writeFailure);
    switch (code) {
      case kOpenNoTable:
        throw Exception("TQuorDataset.OpenTable - table " + Quoted(tableName_) + " does not exist.");
      case kOpenBadPassword:
        throw Exception("TQuorDataset.OpenTable - invalid password.");
      case kOpenPromptCancelled:
        throw Exception("TQuorDataset.OpenTable - no password specified.");
      case kOpenFileError:
        throw Exception("TQuorDataset.OpenTable - some table files are missed or locked." +
                        (why.empty() ? std::string() : " " + why));
      default:
        throw Exception("TQuorDataset.OpenTable - error.");
    }
  }
  // Set only after the connect succeeded. From here until ReleaseTable, cursorOpen_ stands for dm_
  // and manager_ being usable, and other methods rely on that without checking the pointers.
  cursorOpen_ = true;
  // Value buffers of parsed conditions are laid out for one table: parse afresh for each open.
  searchTable_ = std::make_unique<TSearchTable>(dm_);
  // Three separate parsers, so that filter, master condition and find list each keep their own
  // parsed conditions. All of them refer to searchTable_ and must be destroyed before it.
  filterParser_ = std::make_unique<TSearchParser>(*searchTable_);
  masterParser_ = std::make_unique<TSearchParser>(*searchTable_);
  findParser_ = std::make_unique<TSearchParser>(*searchTable_);
  SetBookmarkSize(8);
  // Only marks the cursor as not built; InternalOpen builds it once the index is chosen.
  cursorBuilt_ = false;
  cursor_.Clear();
  recImageSize_ = dm_->Layout().recordSize;
  blobCache_.Create(dm_->HasBlobs() ? dm_->FieldCount() : 0);
  LoadIndexDefs();
  pos_ = -1;
  inserting_ = false;
}

void TQuorDataset::AbandonTableOpen() {
  // Kept in a local because manager_ is cleared before RemoveDataset is called.
  TQuorDatabaseManager* m = manager_;
  // The table object goes first: it holds files of the manager that RemoveDataset may free.
  if (dm_ && dm_->DatasetCount() == 0) TQuorDataManager::Free(dm_);
  dm_ = nullptr;
  manager_ = nullptr;
  cursorOpen_ = false;
  // While closing_ is set, CloseByDatabase returns at once, so a call arriving during
  // RemoveDataset cannot start a second release.
  closing_ = true;
  m->RemoveDataset(this);
  closing_ = false;
}

void TQuorDataset::InternalClose() {
  // Fields are unbound and default fields destroyed while the table is still there; the table goes
  // last.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  if (cursorOpen_) ReleaseTable();
}

void TQuorDataset::ReleaseTable() {
  closing_ = true;
  // The pointers move to locals and the members are cleared first, so the dataset already counts
  // as closed while the table object and manager are told. A repeated call finds both null and
  // only resets state.
  TQuorDataManager* dm = dm_;
  TQuorDatabaseManager* m = manager_;
  dm_ = nullptr;
  manager_ = nullptr;
  cursorOpen_ = false;
  cursor_.Clear();
  blobCache_.Release();
  pos_ = -1;
  cursorBuilt_ = false;
  // The parsers go before the search table they refer to, and that goes before the disconnect,
  // because it was built on the table object.
  filterParser_.reset();
  masterParser_.reset();
  findParser_.reset();
  searchTable_.reset();
  try {
    if (dm) dm->DisconnectDataset(this);
  } catch (...) {
    // A failing disconnect still takes the dataset off the manager before the error is passed on;
    // the dataset ends up closed either way.
    if (m) m->RemoveDataset(this);
    closing_ = false;
    throw;
  }
  // Last: it may free the manager.
  if (m) m->RemoveDataset(this);
  closing_ = false;
}

void TQuorDataset::CloseByDatabase() {
  if (closing_ || !cursorOpen_) return;
  // The table can be open without the dataset being active, as during WithTableOpen. Then there
  // are no bound fields to undo and releasing the table is enough.
  if (Active())
    Close();
  else
    ReleaseTable();
}

void TQuorDataset::WithTableOpen(const std::function<void()>& work) {
  // A table already open is used and left open. Otherwise it is opened for the work alone and
  // released afterwards, also when the work raises.
  if (cursorOpen_) {
    work();
    return;
  }
  OpenTable();
  try {
    work();
  } catch (...) {
    ReleaseTable();
    throw;
  }
  ReleaseTable();
}

// ---------------------------------------------------------------------------------------------
// Field and index definitions

void TQuorDataset::InternalInitFieldDefs() {
  WithTableOpen([this] {
    FieldDefs().Clear();
    const std::vector<TFieldHeader>& headers = dm_->FieldHeaders();
    if (static_cast<int>(headers.size()) != dm_->FieldCount())
      throw Exception("Error in TQuorDataSet.InternalInitFieldDefs - 0 pointer in DMHandle.fieldHeaderList.");
    for (const TFieldHeader& h : headers) {
      int size = 0;
      // Definition sizes are derived from stored widths: a string of width 21 gets size 20, a wide
      // string of width 42 gets 40, and a bytes field of width 16 keeps 16. Other types get size
      // 0.
      if (h.type == FieldCode(TFieldCode::ftString)) size = h.width - 1;
      else if (h.type == FieldCode(TFieldCode::ftWideString)) size = h.width - 2;
      else if (h.type == FieldCode(TFieldCode::ftBytes)) size = h.width;
      FieldDefs().Add(h.name, static_cast<TFieldType>(h.type), size, h.required);
    }
    // The primary key has no field header, so it is added by hand, after the others. Header i
    // thereby stays definition i.
    FieldDefs().Add(dm_->PrimaryKeyName(), ftAutoInc, 0, false);
  });
}

void TQuorDataset::LoadIndexDefs() {
  IndexDefs().Clear();
  const IIndexList& list = dm_->Indexes();
  const std::vector<TFieldHeader>& headers = dm_->FieldHeaders();
  // A negative number means the primary key, which has no header. A number past the headers gives
  // an empty name.
  auto fieldName = [&](int32_t no) -> std::string {
    if (no < 0) return dm_->PrimaryKeyName();
    return no < static_cast<int32_t>(headers.size()) ? headers[static_cast<size_t>(no)].name : std::string();
  };
  auto join = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ";";
    list += name;
  };
  // Definitions are added in the order of the table's index list, so position i means the same
  // index in both. SetIndexFieldNames depends on this when it passes a definition's position to
  // OpenIndex.
  for (int i = 0; i < list.IndexCount(); ++i) {
    const TIndexInfo info = list.IndexInfo(i);
    std::string fields, caseIns, desc;
    for (size_t k = 0; k < info.fieldNos.size(); ++k) {
      const std::string name = fieldName(info.fieldNos[k]);
      join(fields, name);
      // The flag lists may be shorter than the field list; a key field without a flag counts as
      // case-sensitive and ascending. With fields A and B and ascending flags true and false, the
      // definition gets fields "A;B" and descending fields "B".
      if (k < info.caseInsensitive.size() && info.caseInsensitive[k]) join(caseIns, name);
      if (k < info.ascending.size() && !info.ascending[k]) join(desc, name);
    }
    TIndexOptions options = 0;
    if (info.caseInsAll) options |= ixCaseInsensitive;
    if (info.descAll) options |= ixDescending;
    // An index counts as primary when its first key field is the primary key, whatever follows it.
    if (!info.fieldNos.empty() && info.fieldNos[0] < 0) options |= ixPrimary;
    if (info.options & kIndexOptUnique) options |= ixUnique;
    TIndexDef& def = IndexDefs().Add(info.name, fields, options);
    def.SetCaseInsFields(caseIns);
    def.SetDescFields(desc);
  }
}

void TQuorDataset::UpdateIndexDefs() {
  WithTableOpen([this] { LoadIndexDefs(); });
}

// ---------------------------------------------------------------------------------------------
// Index selection

void TQuorDataset::SetCurrentIndex(int index) {
  // Switches the number and the key description together but leaves the cursor as it is; callers
  // have to rebuild it. Without an open table only the number is kept.
  currentIndex_ = index;
  if (dm_) currentKey_ = TzrKey(dm_->Indexes().IndexInfo(index), dm_->FieldHeaders(), dm_->Layout());
}

void TQuorDataset::SetIndexName(const std::string& value) {
  // `value` may be indexName_ itself, as in the call from InternalOpen, so the member must not be
  // cleared before `value` is used. On a closed dataset the name is just stored and InternalOpen
  // applies it.
  indexName_ = value;
  indexFieldNames_.clear();
  if (!cursorOpen_) return;
  // Index 0 is made current first, so an unknown name, for which OpenIndex raises, leaves the
  // dataset on a valid index.
  OpenDefaultIndex();
  if (!value.empty()) OpenIndex(value);
}

void TQuorDataset::SetIndexFieldNames(const std::string& value) {
  indexFieldNames_ = value;
  indexName_.clear();
  if (!cursorOpen_) return;
  OpenDefaultIndex();
  if (value.empty()) return;
  std::vector<std::string> names;
  SplitNameList(value, names);
  // The first index in list order whose leading fields fit is taken: with indexes on "A;B" and
  // "A", asking for "A" selects "A;B" if it is listed first.
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    if (IndexStartsWith(IndexDefs()[i], names)) {
      OpenIndex(i);
      return;
    }
  }
  // No index fits: unlike an unknown index name this raises nothing. The property is emptied and
  // index 0 stays current.
  indexFieldNames_.clear();
}

void TQuorDataset::OpenIndex(const std::string& name) {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.OpenIndex - table is not opened.");
  const IIndexList& list = dm_->Indexes();
  if (list.IndexCount() == 0) throw Exception("Error in TQuorDataSet.OpenIndex - empty index header list.");
  const std::string wanted = LowerCase(name);
  for (int i = 0; i < list.IndexCount(); ++i) {
    if (LowerCase(list.IndexInfo(i).name) == wanted) {
      OpenIndex(i);
      return;
    }
  }
  throw Exception("Error in TQuorDataSet.OpenIndex - index " + Quoted(name) + " not found!");
}

void TQuorDataset::OpenIndex(int number) {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.OpenIndex - table is not opened.");
  if (dm_->IndexCount() == 0) throw Exception("Error in TQuorDataSet.OpenIndex - empty index header list.");
  if (number < 0 || number >= dm_->IndexCount())
    throw Exception("Error in TQuorDataSet.OpenIndex - index header 0 pointer!");
  // The order matters: the master condition is built on the fields of the current index, so the
  // index is switched first, then the condition is renewed, and only then is the cursor rebuilt
  // under both.
  SetCurrentIndex(number);
  RefreshMasterDetail();
  RebuildAndRefresh();
}

void TQuorDataset::OpenDefaultIndex() {
  SetCurrentIndex(0);
  RebuildAndRefresh();
}

// Turns key position n, counted from 0, into the dataset field.
TField* TQuorDataset::GetIndexField(int n) {
  const TIndexInfo info = dm_->Indexes().IndexInfo(currentIndex_);
  if (n < 0 || n >= static_cast<int>(info.fieldNos.size()))
    throw Exception("Error in TQuorDataSet.GetIndexField - invalid index, index = " + std::to_string(n) + ".");
  const int32_t key = info.fieldNos[static_cast<size_t>(n)];
  if (key < 0) return FieldByName(dm_->PrimaryKeyName());
  // Header numbers start at 0 and field numbers at 1, so key 0 is field number 1. The error text
  // below reports the number counted from 0.
  TField* f = FieldByNumber(key + 1);
  if (!f)
    throw Exception("Error in TQuorDataSet.GetIndexField - no such field, FieldNo = " + std::to_string(key) + ".");
  return f;
}

// ---------------------------------------------------------------------------------------------
// Tables made, deleted and saved by the dataset

void TQuorDataset::InternalCreateTable() {
  if (Active()) throw Exception("TQuorDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  TQuorDatabaseManager* m = ManagerFor(*this);
  if (!m->Exists()) m->CreateDatabase();
  TQuorDataManager* dm = zrGetDataManager(tableName_, m);
  if (dm->DatasetCount() > 0) throw Exception("TQuorDataSet.InternalCreateTable - Table is busy, table " + tableName_);
  const uint8_t mode = inMemory_ ? kStoreMemory : kStoreOwn;
  // An existing table of this name is replaced. The table object is given back first because
  // InternalDeleteTable fetches its own, and both pointers are fetched again afterwards because
  // that call may have freed the manager.
  if (m->FileExists(tableName_ + ".dat", mode)) {
    TQuorDataManager::Free(dm);
    InternalDeleteTable();
    m = ManagerFor(*this);
    dm = zrGetDataManager(tableName_, m);
  }
  WithTableHeld(dm, m, [&] {
    dm->SetBLOBCompression(blobCompression_);
    if (blobBlockSize_ < 1) throw Exception("TQuorDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    dm->SetBLOBBlockSize(blobBlockSize_);
    dm->SetEncrypted(encrypted_);
    // At most the first 255 bytes of the password are used.
    dm->SetPassword(password_.substr(0, 255));
    SetStoreModeClosed(*dm, mode);
    // Persistent data fields the definitions do not list yet.
    for (int i = 0; i < FieldCount(); ++i) {
      TField* f = Fields(i);
      // Calculated and lookup fields are not stored, so only data fields are added. Names are
      // compared without case, and what is added stays in FieldDefs after the call.
      if (f->FieldKind() != fkData) continue;
      const std::string lower = LowerCase(f->FieldName());
      bool listed = false;
      for (int k = 0; k < FieldDefs().Count() && !listed; ++k) listed = LowerCase(FieldDefs()[k].Name()) == lower;
      if (!listed) FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
    std::vector<TTableFieldDef> fields;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& d = FieldDefs()[i];
      fields.push_back(TTableFieldDef{d.Name(), static_cast<uint8_t>(d.DataType()), d.Size(), d.Required()});
    }
    std::vector<TTableIndexDef> indexes;
    for (int i = 0; i < IndexDefs().Count(); ++i) {
      const TIndexDef& d = IndexDefs()[i];
      indexes.push_back(TTableIndexDef{d.Name(), d.Fields(), d.CaseInsFields(), d.DescFields(), d.Options()});
    }
    dm->CreateTable(fields, indexes, 1000, autoIndexes_);
  });
}

void TQuorDataset::InternalDeleteTable() {
  if (Active()) throw Exception("Error in TQuorDataset.InternalDeleteTable - table is opened.");
  TQuorDatabaseManager* m = ManagerFor(*this);
  TQuorDataManager* dm = zrGetDataManager(tableName_, m);
  // Active() covers this dataset only; the count also catches other datasets that have the same
  // table open.
  if (dm->DatasetCount() > 0) throw Exception("TQuorDataSet.InternalDeleteTable - Table is busy, table " + tableName_);
  WithTableHeld(dm, m, [&] {
    SetStoreModeClosed(*dm, inMemory_ ? kStoreMemory : kStoreOwn);
    dm->DeleteTable();
  });
}

void TQuorDataset::InternalSaveTable() {
  // Checked first because dm_ is null on a closed dataset.
  if (!cursorOpen_) throw Exception("TQuorDataset.InternalSaveTable - table is not opened.");
  if (!inMemory_) throw Exception("TQuorDataset.InternalSaveTable - table is not in in-memory mode.");
  dm_->SaveTable();
}

}  // namespace quor
