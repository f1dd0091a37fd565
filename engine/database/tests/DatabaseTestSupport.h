// Scratch folders and a dataset stand-in that opens and closes the way the engine's dataset does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/QuorDatasetBase.h"
#include "engine/database/Registries.h"
#include "platform/rtl/Exceptions.h"

namespace quor::testing {

class TestDir {
 public:
  TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised names hold '/': keep the folder one level deep so it is removed whole.
    std::string name = "quor-db-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Folder() const { return path_.string() + "/"; }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Opens like the engine's dataset: connect the component found by name, get the manager, join it.
class ProbeDataset : public TQuorDatasetBase {
 public:
  ~ProbeDataset() override { Close(); }

  std::string databaseName, databaseFileName;
  bool inMemory = false, readOnly = false;
  TQuorDatabaseManager* manager = nullptr;
  int closedByDatabase = 0;

  void Open() {
    const std::string name = DatabaseLookupName();
    if (TQuorDatabase* db = FindDatabase(name)) db->SetConnected(true);
    manager = GetDatabaseManager(name, this);
    manager->AddDataset(this);
    open_ = true;
  }
  void Close() {
    if (!open_ || closing_) return;
    closing_ = true;
    TQuorDatabaseManager* m = manager;
    manager = nullptr;
    m->RemoveDataset(this);
    open_ = false;
    closing_ = false;
  }
  bool IsOpen() const { return open_; }

  std::string DatasetDatabaseName() const override { return databaseName; }
  std::string DatasetDatabaseFileName() const override { return databaseFileName; }
  bool DatasetInMemory() const override { return inMemory; }
  bool DatasetReadOnly() const override { return readOnly; }
  void MakeReadOnlyByDatabase() override { readOnly = true; }
  void CloseByDatabase() override {
    if (open_ && !closing_) ++closedByDatabase;
    Close();
  }

 private:
  bool open_ = false;
  bool closing_ = false;
};

// Each test starts and ends with empty registries.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { FinalizeEngine(); }
  void TearDown() override { FinalizeEngine(); }
  static int ManagerCount() { return static_cast<int>(EngineRegistries().managers.size()); }
};

}  // namespace quor::testing
