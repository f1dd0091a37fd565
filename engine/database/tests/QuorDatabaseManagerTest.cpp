/*
 * Drives the connection object through datasets and components on scratch folders: how its kind is
 * chosen, how its modes reach datasets, and how containers, passwords and memory files are
 * handled. Managers are held here by raw pointer and may free themselves once idle, so a pointer
 * must not be used after the last component or dataset has left. A manager made by a bare lookup
 * stays registered until something frees it, at the latest the fixture's FinalizeEngine.
 */
#include "engine/database/QuorDatabaseManager.h"

#include <gtest/gtest.h>

#include "engine/database/QuorDataManagerBase.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/database/tests/DatabaseTestSupport.h"
#include "engine/files/PFSManager.h"

namespace quor {
namespace {

using testing::EngineTest;
using testing::MessageOf;
using testing::ProbeDataset;
using testing::TestDir;

using TQuorDatabaseManagerTest = EngineTest;

// Reads from the start wherever the position stands and moves it, so a check of the position has
// to come before this call.
std::string ReadAll(TAbstractFile& f) {
  std::string s(static_cast<size_t>(f.Size()), '\0');
  f.SetPosition(0);
  f.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

TEST_F(TQuorDatabaseManagerTest, NewManagersTakeTheirKindFromWhatNamesThem) {
  TestDir dir;
  struct Case {
    const char* what;
    std::string dbName, dbFile;
    bool inMemory;
    bool isFile;
    uint8_t storeMode;
    std::string path;
  } cases[] = {
      {"a file name", "", dir.Folder() + "x.qdb", false, true, fsmContainer, dir.Folder() + "x.qdb"},
      {"a folder", dir.Path(), "", false, false, fsmDisk, dir.Path()},
      {"a memory table", "MemDb", "", true, false, fsmMemory, "MemDb"},
      {"anything else", "y.qdb", "", false, true, fsmContainer, "y.qdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeDataset ds;
    ds.databaseName = c.dbName;
    ds.databaseFileName = c.dbFile;
    ds.inMemory = c.inMemory;
    // Set for every case, so that the read-only flag checked below can be seen to come from the
    // dataset.
    ds.readOnly = true;
    TQuorDatabaseManager* m = GetDatabaseManager(ds.DatabaseLookupName(), &ds);
    EXPECT_EQ(m->IsFile(), c.isFile);
    EXPECT_EQ(m->StoreMode(), c.storeMode);
    EXPECT_EQ(m->Path(), c.path);
    EXPECT_TRUE(m->ReadOnly());
    EXPECT_EQ(m->InMemory(), c.inMemory);
    // Nothing has joined this manager, so it counts as idle and is gone before the next case.
    EXPECT_TRUE(TQuorDatabaseManager::FreeIfIdle(m));
  }
  // A bare name: a folder or else a container file, in neither mode.
  TQuorDatabaseManager* m = GetDatabaseManager(dir.Path());
  EXPECT_EQ(m->StoreMode(), fsmDisk);
  EXPECT_EQ(GetDatabaseManager(dir.Path()), m);  // found again
  TQuorDatabaseManager* f = GetDatabaseManager("elsewhere.qdb");
  EXPECT_EQ(f->StoreMode(), fsmContainer);
  EXPECT_NE(f, m);
}

TEST_F(TQuorDatabaseManagerTest, DatasetsOnAReadOnlyConnectionBecomeReadOnly) {
  TestDir dir;
  ASSERT_TRUE(PFSManager().CreateContainer(dir.Folder() + "r.qdb", "", false));
  TQuorDatabase db;
  db.SetDatabaseName("R");
  db.SetDatabaseFileName(dir.Folder() + "r.qdb");
  db.SetReadOnly(true);
  ProbeDataset ds;
  ds.databaseName = "r";
  // Opening connects the component first, found as "r" for "R"; that fixes the connection's mode
  // before AddDataset passes it on to the dataset.
  ds.Open();
  EXPECT_TRUE(ds.readOnly);
  ds.Close();
  // The component is still connected and keeps the manager alive after its last dataset has left.
  EXPECT_EQ(db.Manager()->DatasetCount(), 0);
}

TEST_F(TQuorDatabaseManagerTest, CreateDatabase) {
  TestDir dir;
  const std::string path = dir.Folder() + "new.qdb";
  TQuorDatabaseManager* m = GetDatabaseManager(path);
  EXPECT_FALSE(m->Exists());
  m->CreateDatabase();
  EXPECT_TRUE(m->Exists());
  EXPECT_EQ(PFSManager().FindPFS(path, fsmContainer), nullptr);  // left closed on disk

  // The missing folder is reported when the container is made, not when the manager is looked up.
  TQuorDatabaseManager* nowhere = GetDatabaseManager(dir.Folder() + "no/x.qdb");
  EXPECT_EQ(MessageOf([&] { nowhere->CreateDatabase(); }),
            "TQuorDatabaseManager.CreateDatabase - Cannot create database file \"" + dir.Folder() +
                "no/x.qdb\" as the directory \"" + dir.Folder() + "no/\" does not exist");

  ProbeDataset ds;
  ds.databaseFileName = path;
  ds.Open();
  // A listed dataset is enough to refuse creation, even with no component connected.
  EXPECT_EQ(MessageOf([&] { ds.manager->CreateDatabase(); }),
            "TQuorDatabaseManager.CreateDatabase - Some datasets are connected.");
}

TEST_F(TQuorDatabaseManagerTest, PasswordComesFromTheComponents) {
  TestDir dir;
  const std::string path = dir.Folder() + "pw.qdb";
  TQuorDatabase db;
  db.SetDatabaseFileName(path);
  db.SetPassword("s3cret");
  TQuorDatabaseManager* m = GetDatabaseManager(path);
  EXPECT_EQ(m->GetPassword(), "s3cret");  // found by the path before any connection
  // The new container is encrypted with the component's password, which is why it must be set
  // before this call.
  m->CreateDatabase();
  db.SetConnected(true);
  EXPECT_TRUE(db.Encrypted());
  EXPECT_EQ(db.Manager(), m);
  // The last component leaves, so m may be freed here and is not used again.
  db.SetConnected(false);
  db.SetPassword("");
  EXPECT_EQ(MessageOf([&] { db.SetConnected(true); }),
            "TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file.");
}

TEST_F(TQuorDatabaseManagerTest, MemoryTablesLoadFromAndSaveToTheContainer) {
  TestDir dir;
  const std::string path = dir.Folder() + "mem.qdb";
  ASSERT_TRUE(PFSManager().CreateContainer(path, "", false));
  TQuorDatabase db;
  db.SetDatabaseFileName(path);
  db.SetConnected(true);
  TQuorDatabaseManager* m = db.Manager();

  // fsmOwn means the database's own store, here the container, so this puts the first version of
  // the table on disk.
  TAbstractFile* stored = m->OpenFile("T.dat", fsmOwn, false, false, true);
  stored->WriteBuffer("stored", 6);
  m->CloseFile(stored);

  // Opening in memory without creation copies the stored file; the position must then be back at 0
  // for the caller.
  TAbstractFile* memory = m->OpenFile("T.dat", fsmMemory, false, false, false);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->FileSystem()->StoreMode(), fsmMemory);
  EXPECT_EQ(memory->Position(), 0);
  EXPECT_EQ(ReadAll(*memory), "stored");
  memory->SetSize(0);
  memory->WriteBuffer("changed!", 8);
  m->CloseFile(memory);  // stays in memory
  // The container still holds "stored" at this point, so reading "changed!" shows that reopening
  // takes the copy in memory and does not load again.
  EXPECT_EQ(ReadAll(*m->OpenFile("T.dat", fsmMemory, false, false, false)), "changed!");
  EXPECT_TRUE(m->FileExists("T.dat", fsmMemory));

  m->SaveMemoryFile("T.dat");
  stored = m->OpenFile("T.dat", fsmOwn, true, false, false);
  EXPECT_EQ(ReadAll(*stored), "changed!");
  m->CloseFile(stored);

  // A file missing from the store leaves no empty copy behind in memory.
  EXPECT_THROW(m->OpenFile("none.dat", fsmMemory, false, false, false), Exception);
  EXPECT_FALSE(m->FileExists("none.dat", fsmMemory));
  m->SaveMemoryFile("none.dat");  // errors are swallowed
  // Deleting touches only the store it names: the memory copy goes and the container's file stays,
  // as the last check shows.
  EXPECT_TRUE(m->DeleteFile("T.dat", fsmMemory));
  EXPECT_FALSE(m->FileExists("T.dat", fsmMemory));
  EXPECT_TRUE(m->FileExists("T.dat", fsmOwn));
}

TEST_F(TQuorDatabaseManagerTest, InMemoryContainer) {
  TestDir dir;
  const std::string path = dir.Folder() + "im.qdb";
  TQuorDatabase db;
  db.SetDatabaseFileName(path);
  db.SetInMemory(true);
  db.SetConnected(false);
  TQuorDatabaseManager* m = GetDatabaseManager(path);
  // A manager made from a bare name starts in neither mode, so it is switched before
  // CreateDatabase to have the container built in memory and not on disk.
  m->SetInMemory(true);
  EXPECT_FALSE(m->Exists());
  m->CreateDatabase();
  EXPECT_TRUE(m->Exists());
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing on disk yet
  db.SetConnected(true);
  ASSERT_EQ(db.Manager(), m);
  // Memory files of an in-memory container are the container's own.
  TAbstractFile* f = m->OpenFile("T.dat", fsmMemory, false, false, true);
  EXPECT_EQ(f->FileSystem()->StoreMode(), fsmContainer);
  f->WriteBuffer("abc", 3);
  m->CloseFile(f);
  db.SetInMemory(false);  // writes the container to disk
  EXPECT_FALSE(db.InMemory());
  EXPECT_TRUE(std::filesystem::exists(path));
  db.SetConnected(false);
  // The first component has let go, so this one has to open the container from disk; finding T.dat
  // shows that its files were written out too.
  TQuorDatabase reader;
  reader.SetDatabaseFileName(path);
  reader.SetConnected(true);
  EXPECT_TRUE(reader.Manager()->FileExists("T.dat", fsmOwn));
}

TEST_F(TQuorDatabaseManagerTest, FinalizeEngineReleasesWhatIsLeft) {
  TestDir dir;
  const std::string path = dir.Folder() + "f.qdb";
  ASSERT_TRUE(PFSManager().CreateContainer(path, "", false));
  // Reports its own destruction through a flag of the test, which therefore has to outlive it.
  struct Storage : TQuorDataManagerBase {
    Storage(TQuorDatabaseManager* m, bool* freed) : TQuorDataManagerBase("Test", m), freed_(freed) {}
    ~Storage() override { *freed_ = true; }
    bool* freed_;
  };
  bool freed = false;
  TQuorDatabase db;
  db.SetDatabaseFileName(path);
  db.SetConnected(true);
  new Storage(db.Manager(), &freed);  // owned by the registry from here on
  ASSERT_EQ(EngineRegistries().dataManagers.size(), 1u);
  EXPECT_EQ(EngineRegistries().dataManagers[0]->TableName(), "Test");
  // The storage object goes first, while its manager still exists; then the component, a local of
  // this test, is disconnected but not destroyed.
  FinalizeEngine();
  EXPECT_TRUE(freed);
  EXPECT_FALSE(db.Connected());
  EXPECT_TRUE(EngineRegistries().managers.empty());
  // By now the engine has started afresh, with a new plain-file-system manager in place of the one
  // destroyed by the finalisation.
  EXPECT_EQ(PFSManager().Count(), 0);
}

}  // namespace
}  // namespace quor
