// Scratch databases, a dataset stand-in and record helpers for the table engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/database/tests/DatabaseTestSupport.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Exceptions.h"

namespace quor::testing {

// The scratch folder of the database tests, plus the engine shut down before the folder goes
// (the base destructor removes it after this one ran).
class TableTestDir : public TestDir {
 public:
  // Keeps the folder path as a filesystem path, so the file helpers join names to it with `/`; the
  // managers are looked up by Path() itself.
  TableTestDir() : path_(Path()) {}
  ~TableTestDir() { FinalizeEngine(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  // The file must exist: this form of file_size throws filesystem_error for a missing one.
  int64_t Size(const std::string& name) const {
    return static_cast<int64_t>(std::filesystem::file_size(path_ / name));
  }
  // A file that cannot be opened gives an empty vector, the same answer as an empty file; Exists
  // tells the two apart.
  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Replaces the whole file, so fewer bytes than before leave no old tail. The stream closes on
  // return, and the engine can open the file straight afterwards.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The manager of this folder as a database of disk files.
  TQuorDatabaseManager* FolderManager() const { return GetDatabaseManager(Path()); }
  // The manager of a new container file in this folder.
  TQuorDatabaseManager* ContainerManager(const std::string& name = "db.qdb") const {
    const std::string file = File(name);
    // Only the first call for a name creates the container; later calls find the file and go
    // straight to its manager. A failed creation is recorded as a test failure, but the lookup
    // below still runs.
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(PFSManager().CreateContainer(file, "", false));
    }
    return GetDatabaseManager(file);
  }

 private:
  std::filesystem::path path_;
};

// Answers the engine's questions from plain public fields, which a test sets before connecting,
// and records what the engine reports back.
class TestDataset : public ITableDataset {
 public:
  std::string table = "T";
  bool inMemory = false, temporary = false, readOnly = false, cacheOption = false;
  std::string password;
  int cacheSetting = 1000;
  struct Step {
    bool start, finish;
    double percent;
  };
  std::vector<Step> progress;

  std::string DatasetTableName() const override { return table; }
  bool DatasetInMemory() const override { return inMemory; }
  bool DatasetTemporary() const override { return temporary; }
  bool DatasetReadOnly() const override { return readOnly; }
  // Sets the same flag DatasetReadOnly answers from, so after a connect a test can read in
  // `readOnly` whether the table forced it.
  void MakeReadOnlyByTable() override { readOnly = true; }
  std::string DatasetPassword() const override { return password; }
  int DatasetCacheSetting() const override { return cacheSetting; }
  bool DatasetCacheOption() const override { return cacheOption; }
  // Steps are kept in the order they arrive, so a test can check the whole start, percentage and
  // finish sequence.
  void IndexBuildProgress(bool start, bool finish, double percent) override {
    progress.push_back({start, finish, percent});
  }
  void DisableControls() override {}
  void EnableControls() override {}
};

inline TTableFieldDef Field(const std::string& name, TFieldCode type, int size = 0, bool required = false) {
  return TTableFieldDef{name, FieldCode(type), size, required};
}

// A result-like table: a pupil's name, the record's number N and a score.
inline const std::vector<TTableFieldDef> kResultFields = {Field("NAME", TFieldCode::ftString, 30),
                                                          Field("N", TFieldCode::ftInteger),
                                                          Field("SCORE", TFieldCode::ftInteger)};

// The NAME stored with record N.
inline std::string PupilName(int32_t n) { return "pupil " + std::to_string(n); }

// Makes table `name` (closed afterwards) and frees its object.
inline void MakeTable(TQuorDatabaseManager* manager, const std::string& name,
                      const std::vector<TTableFieldDef>& fields, const std::vector<TTableIndexDef>& indexes = {},
                      bool autoIndexes = false, const std::string& password = {}, bool encrypted = false) {
  TQuorDataManager* dm = zrGetDataManager(name, manager);
  // Encryption and password go in before CreateTable, which takes neither as an argument.
  dm->SetEncrypted(encrypted);
  dm->SetPassword(password);
  try {
    dm->CreateTable(fields, indexes, 1000, autoIndexes);
  } catch (...) {
    // The object is freed on this path too, so a failed creation does not leave it behind; the
    // bare throw then passes on the same exception.
    TQuorDataManager::Free(dm);
    throw;
  }
  TQuorDataManager::Free(dm);
}

// Connects `ds` to its table; the object is freed again when the open fails (null answered).
inline TQuorDataManager* ConnectTable(TQuorDatabaseManager* manager, TestDataset& ds, int* code = nullptr) {
  // The table is found by `ds.table`, so a test using another name than "T" must set it before
  // this call.
  TQuorDataManager* dm = zrGetDataManager(ds.table, manager);
  const int r = dm->ConnectDataset(&ds);
  // The result is stored before the failure branch, so a caller that gets nullptr can still see
  // why the open failed.
  if (code) *code = r;
  if (r != kOpenOk) {
    TQuorDataManager::Free(dm);
    return nullptr;
  }
  return dm;
}

// Record buffers of a table.
class RecordWriter {
 public:
  // Starts from zeroed bytes of the layout's full buffer size, then lets the layout initialise
  // them under the manager's next record id.
  explicit RecordWriter(const TQuorDataManager& dm)
      : dm_(dm), buffer_(static_cast<size_t>(dm.Layout().BufferSize()), 0) {
    dm.Layout().InitRecord(buffer_.data(), dm.NextRecordId());
  }
  // The delegated constructor first makes a full-size buffer; the copy then replaces its first
  // recordSize bytes, including what InitRecord put there. Bytes past recordSize keep their fresh
  // content.
  RecordWriter(const TQuorDataManager& dm, const uint8_t* record) : RecordWriter(dm) {
    std::memcpy(buffer_.data(), record, static_cast<size_t>(dm.Layout().recordSize));
  }
  RecordWriter& Str(int field, const std::string& v) {
    const TFieldHeader& f = Header(field);
    // Clearing the full width first means a short value written over a longer one leaves no old
    // characters behind the end.
    std::memset(FieldData(buffer_.data(), f), 0, static_cast<size_t>(f.width));
    // At most width - 1 bytes are copied, so the last byte stays zero as terminator: a field 31
    // bytes wide takes 30 characters and cuts the rest.
    std::memcpy(FieldData(buffer_.data(), f), v.data(), std::min<size_t>(v.size(), static_cast<size_t>(f.width - 1)));
    // The NULL mark is separate from the value bytes, so each setter must clear it along with
    // writing the value.
    dm_.Layout().SetNull(buffer_.data(), f, false);
    return *this;
  }
  // Copies four bytes with memcpy, as the field's place in the record need not be aligned for an
  // int32_t. The field must be at least four bytes wide.
  RecordWriter& Int(int field, int32_t v) {
    std::memcpy(FieldData(buffer_.data(), Header(field)), &v, 4);
    dm_.Layout().SetNull(buffer_.data(), Header(field), false);
    return *this;
  }
  RecordWriter& Null(int field) {
    dm_.Layout().SetNull(buffer_.data(), Header(field), true);
    return *this;
  }
  uint8_t* Data() { return buffer_.data(); }

 private:
  const TFieldHeader& Header(int field) const { return dm_.FieldHeaders()[static_cast<size_t>(field)]; }
  // Held by reference: the manager must stay alive as long as a writer that still sets fields.
  const TQuorDataManager& dm_;
  std::vector<uint8_t> buffer_;
};

// The length is bounded by the field width, so a value that fills the field without a terminating
// zero is read correctly. The NULL mark is not consulted; a NULL field yields whatever its bytes
// hold.
inline std::string StrOf(const TQuorDataManager& dm, const uint8_t* record, int field) {
  const TFieldHeader& f = dm.FieldHeaders()[static_cast<size_t>(field)];
  const char* p = reinterpret_cast<const char*>(FieldData(record, f));
  return std::string(p, strnlen(p, static_cast<size_t>(f.width)));
}
inline int32_t IntOf(const TQuorDataManager& dm, const uint8_t* record, int field) {
  int32_t v;
  std::memcpy(&v, FieldData(record, dm.FieldHeaders()[static_cast<size_t>(field)]), 4);
  return v;
}

// Reads in the machine's byte order and without a range check; the caller must keep offset + 4
// within `bytes`.
inline int32_t I32At(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

}  // namespace quor::testing
