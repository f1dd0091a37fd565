/*
 * Exercises database components against real containers and folders in scratch directories,
 * checking what they report and what they leave behind. EngineTest empties the registries around
 * every test, so manager counts are exact, and FindPFS shows whether a container is still open.
 * ProbeDataset plays the dataset side of the connection, while MessageOf captures error texts for
 * comparison. Competing writers are played by a forked process in one test and by a directly
 * opened file in another.
 */
#include "engine/database/QuorDatabase.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/database/tests/DatabaseTestSupport.h"
#include "engine/files/PFSManager.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"

namespace quor {
namespace {

using testing::EngineTest;
using testing::MessageOf;
using testing::ProbeDataset;
using testing::TestDir;

class TQuorDatabaseTest : public EngineTest {
 protected:
  // A new empty container, made the way a program makes one.
  static void MakeContainer(const std::string& path, const std::string& password = "") {
    // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
    // after a failure here.
    ASSERT_TRUE(PFSManager().CreateContainer(path, password, false));
  }
};

TEST_F(TQuorDatabaseTest, FindDatabaseIgnoresAsciiCase) {
  TQuorDatabase db;
  db.SetDatabaseName("Test");
  db.SetDatabaseFileName("/x/Results.qdb");
  // Neither a connection nor an existing file is needed: the lookup compares the names of
  // registered components.
  EXPECT_EQ(FindDatabase("TEST"), &db);
  EXPECT_EQ(FindDatabase("/X/RESULTS.QDB"), &db);
  EXPECT_EQ(FindDatabase(""), nullptr);
  EXPECT_EQ(FindDatabase("Other"), nullptr);
}

TEST_F(TQuorDatabaseTest, LocationPropertiesExcludeEachOtherAndDisconnect) {
  // Declared before the component, so it is destroyed after it: the container is closed before its
  // folder is removed.
  TestDir dir;
  MakeContainer(dir.Folder() + "a.qdb");
  TQuorDatabase db;
  db.SetDatabaseFileName(dir.Folder() + "a.qdb");
  db.SetConnected(true);
  ASSERT_TRUE(db.Connected());
  db.SetDirectory(dir.Path());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.DatabaseFileName(), "");
  // The same component now connects as a folder database, since setting Directory emptied the file
  // name.
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  db.SetDatabaseName("x");
  EXPECT_FALSE(db.Connected());
  db.SetDatabaseFileName(dir.Folder() + "a.qdb");
  EXPECT_EQ(db.Directory(), "");
}

TEST_F(TQuorDatabaseTest, ConnectsByFileNameAndByAlias) {
  TestDir dir;
  const std::string path = dir.Folder() + "Results.qdb";
  MakeContainer(path);
  TQuorDatabase db;
  db.SetDatabaseName("Test");
  db.SetDatabaseFileName(path);

  ProbeDataset ds;
  ds.databaseName = "TEST";
  ds.Open();  // connects the component through its alias
  EXPECT_TRUE(db.Connected());
  // The dataset's lookup by "TEST" reaches the manager through the DatabaseName of the component
  // that Open has just connected.
  EXPECT_EQ(ds.manager, db.Manager());
  EXPECT_EQ(ManagerCount(), 1);
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(ds.readOnly);
  ASSERT_NE(PFSManager().FindPFS(path, fsmContainer), nullptr);

  // The file name reaches the same manager.
  EXPECT_EQ(GetDatabaseManager(path), db.Manager());
  ds.Close();
  // The manager outlived the dataset because the component was still listed; with the component
  // gone it is idle, frees itself and closes the container.
  db.SetConnected(false);
  EXPECT_EQ(ManagerCount(), 0);
  EXPECT_EQ(PFSManager().FindPFS(path, fsmContainer), nullptr);
}

TEST_F(TQuorDatabaseTest, ConnectFailuresLeaveItDisconnected) {
  TestDir dir;
  const std::string secret = dir.Folder() + "secret.qdb";
  MakeContainer(secret, "right");
  struct Case {
    std::string directory, fileName, password, message;
  } cases[] = {
      {"", dir.Folder() + "none.qdb", "",
       "TQuorDatabase.SetConnected - File \"" + dir.Folder() + "none.qdb\" doesn't exist."},
      {dir.Folder() + "nowhere", "", "",
       "TQuorDatabase.SetConnected - Directory \"" + dir.Folder() + "nowhere\" doesn't exist."},
      {"", secret, "wrong",
       "TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file."},
      {"", secret, "", "TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file."},
  };
  for (const Case& c : cases) {
    TQuorDatabase db;
    db.SetDirectory(c.directory);
    // Set only when the case has a file name, after Directory, because a file name empties
    // Directory. Every case thus ends up with exactly one location.
    if (!c.fileName.empty()) db.SetDatabaseFileName(c.fileName);
    db.SetPassword(c.password);
    EXPECT_EQ(MessageOf([&] { db.SetConnected(true); }), c.message);
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Manager(), nullptr);
    // A failed attempt must leave no manager registered and no container open, or the next case
    // would find them.
    EXPECT_EQ(ManagerCount(), 0);
    EXPECT_EQ(PFSManager().FindPFS(secret, fsmContainer), nullptr);
  }
  // The same file still connects with the right password, so the failed attempts neither harmed it
  // nor kept it held.
  TQuorDatabase good;
  good.SetDatabaseFileName(secret);
  good.SetPassword("right");
  good.SetConnected(true);
  EXPECT_TRUE(good.Connected());
  EXPECT_TRUE(good.Encrypted());
  EXPECT_EQ(good.Password(), "right");
}

TEST_F(TQuorDatabaseTest, PasswordOfAPlainContainerIsDropped) {
  TestDir dir;
  MakeContainer(dir.Folder() + "p.qdb");
  TQuorDatabase db;
  db.SetDatabaseFileName(dir.Folder() + "p.qdb");
  db.SetPassword("anything");
  // Not connected yet, so the answer comes from the file itself.
  EXPECT_FALSE(db.Encrypted());
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  // Connecting cleared the password, as the container is not encrypted.
  EXPECT_EQ(db.Password(), "");
}

TEST_F(TQuorDatabaseTest, WithNeitherLocationTheRequestIsIgnored) {
  TQuorDatabase db;
  db.SetDatabaseName("Alias");
  // Returns without an exception: an alias alone gives no location to connect to.
  db.SetConnected(true);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(ManagerCount(), 0);
}

TEST_F(TQuorDatabaseTest, LaterComponentsMustAgreeWithTheConnection) {
  TestDir dir;
  const std::string path = dir.Folder() + "m.qdb";
  MakeContainer(path);
  TQuorDatabase first;
  first.SetDatabaseFileName(path);
  first.SetReadOnly(true);
  first.SetConnected(true);

  TQuorDatabase second;
  second.SetDatabaseFileName(path);
  // This component asks for writing while the shared connection is read-only, which
  // ConnectDatabase refuses.
  EXPECT_EQ(MessageOf([&] { second.SetConnected(true); }),
            "TQuorDatabaseManager.ConnectDatabase - database is already open in read-only mode.");
  EXPECT_FALSE(second.Connected());
  // Agreeing on read-only gets past the first check, so the next attempt reaches the in-memory
  // comparison.
  second.SetReadOnly(true);
  second.SetInMemory(true);
  EXPECT_EQ(MessageOf([&] { second.SetConnected(true); }),
            "TQuorDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  second.SetInMemory(false);
  second.SetConnected(true);
  EXPECT_EQ(second.Manager(), first.Manager());
  EXPECT_EQ(ManagerCount(), 1);

  // Design mode skips the read-only check.
  TQuorDatabase designer(/*designing=*/true);
  designer.SetDatabaseFileName(path);
  designer.SetConnected(true);
  EXPECT_TRUE(designer.Connected());
  // The property keeps its own value although the connection is read-only: ConnectDatabase writes
  // the mode back to a first component, and not in design mode.
  EXPECT_FALSE(designer.ReadOnly());
}

TEST_F(TQuorDatabaseTest, DisconnectingClosesTheComponentsDatasets) {
  TestDir dir;
  const std::string path = dir.Folder() + "d.qdb";
  MakeContainer(path);
  TQuorDatabase db;
  db.SetDatabaseName("Alias");
  db.SetDatabaseFileName(path);
  ProbeDataset a, b;
  // One dataset finds the component by alias in another case, the other by file path; both must
  // count as belonging to it.
  a.databaseName = "alias";
  b.databaseFileName = path;
  a.Open();
  b.Open();
  EXPECT_EQ(db.Manager()->DatasetCount(), 2);
  db.SetConnected(false);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  // The probe counts a call just when it is open and not already closing, so the nested call from
  // RemoveDataset adds nothing: one per dataset gives 2.
  EXPECT_EQ(a.closedByDatabase + b.closedByDatabase, 2);
  EXPECT_EQ(ManagerCount(), 0);
  EXPECT_EQ(PFSManager().FindPFS(path, fsmContainer), nullptr);
}

TEST_F(TQuorDatabaseTest, ClosingTheLastDatasetKeepsTheFileOpen) {
  TestDir dir;
  const std::string path = dir.Folder() + "k.qdb";
  MakeContainer(path);
  TQuorDatabase db;
  db.SetDatabaseName("Test");
  db.SetDatabaseFileName(path);
  {
    // The inner scope ends the dataset, whose destructor closes it. The connected component alone
    // must then keep the manager and the container.
    ProbeDataset ds;
    ds.databaseName = "Test";
    ds.Open();
  }
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(ManagerCount(), 1);
  EXPECT_NE(PFSManager().FindPFS(path, fsmContainer), nullptr);
}

TEST_F(TQuorDatabaseTest, DestroyingAConnectedComponentReleasesTheFile) {
  TestDir dir;
  const std::string path = dir.Folder() + "g.qdb";
  MakeContainer(path);
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(path);
    db.SetConnected(true);
  }
  // The destructor disconnects as well as leaving the registry, so no explicit SetConnected(false)
  // is needed.
  EXPECT_TRUE(EngineRegistries().databases.empty());
  EXPECT_EQ(ManagerCount(), 0);
  EXPECT_EQ(PFSManager().FindPFS(path, fsmContainer), nullptr);
}

TEST_F(TQuorDatabaseTest, DirectoryDatabase) {
  TestDir dir;
  TQuorDatabase db;
  db.SetDatabaseName("Folder");
  db.SetDirectory(dir.Path());
  db.SetConnected(true);
  ASSERT_TRUE(db.Connected());
  TQuorDatabaseManager* m = db.Manager();
  EXPECT_FALSE(m->IsFile());
  EXPECT_EQ(m->StoreMode(), fsmDisk);
  EXPECT_TRUE(m->Exists());
  TAbstractFile* f = m->OpenFile("t.dat", fsmOwn, false, false, true);
  ASSERT_NE(f, nullptr);
  f->WriteBuffer("abc", 3);
  m->CloseFile(f);
  EXPECT_TRUE(m->FileExists("t.dat", fsmOwn));
  // Looks past the manager at the disk, showing that the database's own store here is ordinary
  // files in the folder.
  EXPECT_TRUE(std::filesystem::exists(dir.Folder() + "t.dat"));
  EXPECT_TRUE(m->DeleteFile("t.dat", fsmOwn));
  EXPECT_FALSE(m->FileExists("t.dat", fsmOwn));
  m->CreateDatabase();  // nothing to do for a folder
  EXPECT_FALSE(db.Encrypted());
}

// One program holds the results database open for writing; the next one connects it read-only;
// once the first has ended, a third connects it read-write.
TEST_F(TQuorDatabaseTest, AnotherProgramWritingMakesTheConnectionReadOnly) {
  TestDir dir;
  const std::string path = dir.Folder() + "Results.qdb";
  MakeContainer(path);

  // The child reports through `ready` that it is connected and then waits on `release` until the
  // parent lets it go.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Forked before any component exists in this process, so the child makes its own connection and
  // inherits none.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Unused ends are closed in both processes, so that if one dies, the other's read sees the end
    // of the pipe instead of blocking.
    close(ready[0]);
    close(release[1]);
    char ok = 'n';
    {
      TQuorDatabase db;
      db.SetDatabaseName("Test");
      db.SetDatabaseFileName(path);
      try {
        db.SetConnected(true);
        if (db.Connected() && !db.ReadOnly()) ok = 'y';
      } catch (...) {
      }
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char go;
      // Blocks with the component still connected, which keeps the file held for writing while the
      // parent runs its checks.
      if (read(release[0], &go, 1) < 0) _exit(2);
    }
    // _exit skips static destructors and the test framework's shutdown, so the component is closed
    // by the end of its scope above.
    _exit(ok == 'y' ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  char childConnected = 0;
  ASSERT_EQ(read(ready[0], &childConnected, 1), 1);
  ASSERT_EQ(childConnected, 'y');

  {
    // This block must end before the third component connects, or that one would join the
    // read-only manager and be refused.
    TQuorDatabase db;
    db.SetDatabaseName("Test");
    db.SetDatabaseFileName(path);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(db.ReadOnly());
    ProbeDataset ds;
    ds.databaseName = "Test";
    ds.Open();
    // The probe did not ask for read-only; AddDataset imposed it from the connection.
    EXPECT_TRUE(ds.readOnly);
    EXPECT_EQ(MessageOf([&] { ds.manager->OpenFile("Test.dat", fsmOwn, false, false, true); }),
              "Cannot create file \"Test.dat\"");
  }

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child's end makes sure its hold on the file is gone before the next
  // connection.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(release[1]);

  TQuorDatabase third;
  third.SetDatabaseFileName(path);
  third.SetConnected(true);
  EXPECT_FALSE(third.ReadOnly());
  TAbstractFile* f = third.Manager()->OpenFile("Test.dat", fsmOwn, false, false, true);
  ASSERT_NE(f, nullptr);
  f->WriteBuffer("row", 3);
  third.Manager()->CloseFile(f);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A connection that must write waits for the other writer instead of coming out read-only, and
// says why when it cannot have the file; a reader never waits.
TEST_F(TQuorDatabaseTest, AWriteWaitWaitsForTheOtherWriterAndNeverComesOutReadOnly) {
  TestDir dir;
  const std::string path = dir.Folder() + "Results.qdb";
  MakeContainer(path);
  // Opens the file as a competing writer would, denying write access to others; null means
  // somebody else already holds it.
  const auto hold = [&] {
    return os::File::Open(path, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting);
  };

  // Let go while we wait: we get the file for writing.
  {
    std::unique_ptr<os::File> holder = hold();
    ASSERT_NE(holder, nullptr);
    int pauses = 0;
    TQuorDatabase db;
    db.SetDatabaseFileName(path);
    db.SetWriteWait(10000, [&] {
      // The pause callback itself releases the file on the fifth pause, so the wait ends without a
      // second process. The 10000 ms is just an upper bound.
      if (++pauses == 5) holder.reset();
    });
    db.SetConnected(true);
    EXPECT_GE(pauses, 5);
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(db.ReadOnly());
    // Ours now: another program's writer is refused.
    EXPECT_EQ(hold(), nullptr);
  }

  // Held for the whole wait, or not writable at all: a failure that says which, and nothing
  // stays connected.
  struct Case {
    const char* what;
    bool protect;
    std::string message;
  };
  for (const Case& c : {Case{"held", false,
                             "TQuorDatabaseManager.ConnectDatabase - database is held for writing by another "
                             "program (waited 150 ms)."},
                        Case{"write-protected", true,
                             "TQuorDatabaseManager.ConnectDatabase - database file cannot be opened for writing."}}) {
    SCOPED_TRACE(c.what);
    // The holder lives to the end of the iteration, so in the held case the file stays taken
    // during the read-only connection too.
    std::unique_ptr<os::File> holder = c.protect ? nullptr : hold();
    if (c.protect) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    int pauses = 0;
    const uint32_t start = os::GetTickCount();
    TQuorDatabase db;
    db.SetDatabaseFileName(path);
    db.SetWriteWait(150, [&] { ++pauses; });
    EXPECT_EQ(MessageOf([&] { db.SetConnected(true); }), c.message);
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(EngineRegistries().managers.empty());
    // Besides the manager, no file system of any kind may be left open after the failure.
    EXPECT_EQ(PFSManager().Count(), 0);
    if (c.protect) {
      EXPECT_EQ(pauses, 0);  // nothing to wait for
    } else {
      // At least four pauses within a 150 ms bound show that the wait is split into short steps;
      // the next check shows that the full bound was served.
      EXPECT_GT(pauses, 3);
      EXPECT_GE(os::GetTickCount() - start, 150u);
    }
    // A reader with the same setting connects read-only at once.
    db.SetReadOnly(true);
    pauses = 0;
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(db.ReadOnly());
    // A read-only component skips OpenForWriting in ConnectDatabase, so its wait setting has no
    // effect even with the file still held or protected.
    EXPECT_EQ(pauses, 0);
    db.SetConnected(false);
    // Gives write permission back whichever case ran, so the protection does not outlast the
    // iteration.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

}  // namespace
}  // namespace quor
