// A scratch container reached by an alias, tables made through the dataset, and small readers of
// a dataset's order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace quor::testing {

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Russian number and date formats while the object lives, the earlier ones back afterwards.
class RussianFormats {
 public:
  RussianFormats() : saved_(FormatSettings()) { FormatSettings() = TFormatSettings::Russian(); }
  ~RussianFormats() { FormatSettings() = saved_; }
  RussianFormats(const RussianFormats&) = delete;
  RussianFormats& operator=(const RussianFormats&) = delete;

 private:
  TFormatSettings saved_;
};

struct FieldSpec {
  std::string name;
  TFieldType type;
  int size = 0;
  bool required = false;
};

struct IndexSpec {
  std::string name;
  std::string fields;
  TIndexOptions options = 0;
};

// A container file in a fresh folder, connected by the alias "Test".
class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeEngine();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("quor-ds-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "Results.qdb").string();
    ASSERT_TRUE(PFSManager().CreateContainer(file_, "", false));
    db_ = std::make_unique<TQuorDatabase>();
    db_->SetDatabaseFileName(file_);
    db_->SetDatabaseName("Test");
  }
  void TearDown() override {
    db_.reset();
    FinalizeEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Makes table `name` through a dataset, the way a program would.
  void MakeTable(const std::string& name, const std::vector<FieldSpec>& fields,
                 const std::vector<IndexSpec>& indexes = {}, bool autoIndexes = true) {
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName(name);
    t.SetAutoIndexes(autoIndexes);
    for (const FieldSpec& f : fields) t.FieldDefs().Add(f.name, f.type, f.size, f.required);
    for (const IndexSpec& i : indexes) t.IndexDefs().Add(i.name, i.fields, i.options);
    t.InternalCreateTable();
  }

  std::unique_ptr<TQuorTable> OpenTable(const std::string& name, const std::string& indexName = {}) {
    auto t = std::make_unique<TQuorTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    if (!indexName.empty()) t->SetIndexName(indexName);
    t->Open();
    return t;
  }

  // Appends one record with the fields set from text by name, and posts it.
  static int32_t AppendText(TQuorDataset& t, const std::vector<std::pair<std::string, std::string>>& values) {
    t.Append();
    for (const auto& [field, text] : values) t.FieldByName(field)->SetAsString(text);
    t.Post();
    TField* id = t.FindField(t.DataManager()->PrimaryKeyName());
    return id ? id->AsInteger() : 0;
  }

  // The values of `field` in the dataset's order, walked with Next.
  static std::vector<std::string> Column(TQuorDataset& t, const std::string& field) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field)->AsString());
    return out;
  }

  std::filesystem::path dir_;
  std::string file_;
  std::unique_ptr<TQuorDatabase> db_;
};

inline const std::vector<FieldSpec> kResultFields = {
    {"CLASS", ftString, 10},     {"NAME", ftString, 40},   {"TEST", ftString, 60},
    {"SUBJECT", ftString, 40},   {"TOPIC", ftString, 60},  {"COUNT", ftInteger},
    {"TRUE_COUNT", ftInteger},   {"ESTIMATION", ftString, 10}, {"DATE", ftDate},
};

}  // namespace quor::testing
