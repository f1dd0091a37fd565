/*
 * Checks container file systems through the manager that opens them: stored data, passwords,
 * replacement, the fall back to read-only and the race for write access. A test first creates a
 * container and then connects to it by path. Closing between two connections matters, because a
 * path that is still open gives back the same object instead of reading the container again. File
 * systems and their files end with ClosePFS, so pointers obtained before it are not used
 * afterwards.
 */
#include "engine/files/QSFSPlainFileSystem.h"

#include <gtest/gtest.h>

#include "engine/container/QSingleFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/tests/ConnectRace.h"
#include "engine/files/tests/TestDir.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using testing::TestDir;

// Gives the message as a value, so that a test can compare the exact text. The placeholder makes a
// call that wrongly succeeds fail the comparison; exceptions of other types pass through to the
// test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// The cast relies on the store mode asked for here being the container one; a null result stays
// null. readOnly also carries the answer back: it turns true when the container could only be had
// for reading.
TQSFSPlainFileSystem* Open(TPFSManager& manager, const std::string& path, bool& readOnly,
                           const std::string& password = "") {
  return static_cast<TQSFSPlainFileSystem*>(
      manager.GetPFSHandle(path, password, false, readOnly, fsmContainer));
}

TEST(TQSFSPlainFileSystem, InnerFilesRoundTripThroughTheContainer) {
  TestDir dir;
  const std::string path = dir.Folder() + "db.qdb";
  TPFSManager manager;
  ASSERT_TRUE(manager.CreateContainer(path, "", false));
  EXPECT_EQ(manager.Count(), 0);  // a disk container is closed again at once
  {
    bool readOnly = false;
    TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
    ASSERT_NE(pfs, nullptr);
    EXPECT_FALSE(readOnly);
    TAbstractFile* f = pfs->OpenFile("a.dat", true, false, false);
    std::string data(10000, 'q');
    f->WriteBuffer(data.data(), 10000);
    f->SetPosition(9000);
    EXPECT_EQ(f->Write("", 0), 0);
    EXPECT_EQ(f->Size(), 10000);  // only disk files truncate on an empty write
    // The shrunken size is checked again after the container has been closed and reopened below,
    // which shows that it was stored and not just remembered by the file object.
    f->SetSize(6000);
    EXPECT_EQ(f->Size(), 6000);
    // Names are compared without regard to case, and the message repeats the spelling of the
    // second request.
    EXPECT_EQ(MessageOf([&] { pfs->OpenFile("A.DAT", false, false, false); }),
              "TQSFSPlainFileSystem.OpenFile - File \"A.DAT\" is already open.");
    pfs->CloseFile(f);
    EXPECT_EQ(pfs->OpenFileCount(), 0);
    // Asked for writing, the file object also tries read-only before it gives up, so this message
    // comes after two failed tries.
    EXPECT_EQ(MessageOf([&] { pfs->OpenFile("none.dat", false, false, false); }),
              "Cannot open file \"none.dat\"");
    // Left open on purpose of the listing: ".dat" must pass over it, and ClosePFS must cope with a
    // file nobody closed.
    pfs->OpenFile("b.idx", true, false, false);
    TAbstractFile* c = pfs->OpenFile("c.dat", true, false, false);
    std::vector<std::string> names;
    pfs->GetFileNames(".dat", names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(pfs->RenameFile("c.dat", "d.dat"));  // open files keep their names
    pfs->CloseFile(c);
    EXPECT_TRUE(pfs->RenameFile("c.dat", "d.dat"));
    pfs->GetFileNames(".dat", names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
    manager.ClosePFS(path);
    EXPECT_EQ(manager.Count(), 0);
  }
  bool readOnly = false;
  TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
  ASSERT_NE(pfs, nullptr);
  TAbstractFile* f = pfs->OpenFile("a.dat", false, false, false);
  EXPECT_EQ(f->Size(), 6000);
  char c = 0;
  f->ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'q');
  pfs->CloseFile(f);
  EXPECT_TRUE(pfs->DeleteFile("a.dat"));
  EXPECT_FALSE(pfs->FileExists("a.dat"));
}

TEST(TQSFSPlainFileSystem, MissingFileOrWrongPasswordRegistersNothing) {
  TestDir dir;
  const std::string path = dir.Folder() + "secret.qdb";
  TPFSManager manager;
  bool readOnly = false;
  EXPECT_EQ(Open(manager, path, readOnly), nullptr);
  ASSERT_TRUE(manager.CreateContainer(path, "right", false));
  // A wrong password gives null instead of an exception. Nothing may stay registered under the
  // path, or the attempt with the right password would meet a leftover.
  EXPECT_EQ(Open(manager, path, readOnly, "wrong"), nullptr);
  EXPECT_EQ(manager.Count(), 0);
  EXPECT_NE(Open(manager, path, readOnly, "right"), nullptr);
  EXPECT_EQ(manager.Count(), 1);
}

TEST(TQSFSPlainFileSystem, CreateContainerReplacesAnOpenOne) {
  TestDir dir;
  const std::string path = dir.Folder() + "r.qdb";
  TPFSManager manager;
  ASSERT_TRUE(manager.CreateContainer(path, "", false));
  bool readOnly = false;
  TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
  ASSERT_NE(pfs, nullptr);
  // The file is still open when its container is replaced. The manager drops the old file system
  // with it, so pfs has to be fetched again before its next use.
  pfs->OpenFile("t.dat", true, false, false)->WriteBuffer("abc", 3);
  ASSERT_TRUE(manager.CreateContainer(path, "", false));
  EXPECT_EQ(manager.Count(), 0);
  pfs = Open(manager, path, readOnly);
  ASSERT_NE(pfs, nullptr);
  EXPECT_FALSE(pfs->FileExists("t.dat"));
  // A folder that does not exist cannot take a container.
  EXPECT_FALSE(manager.CreateContainer(dir.Folder() + "no/such/x.qdb", "", false));
}

TEST(TQSFSPlainFileSystem, AnotherWriterMakesTheContainerReadOnly) {
  TestDir dir;
  const std::string path = dir.Folder() + "w.qdb";
  TPFSManager manager;
  ASSERT_TRUE(manager.CreateContainer(path, "", false));
  {
    bool readOnly = false;
    Open(manager, path, readOnly)->OpenFile("t.dat", true, false, false)->WriteBuffer("abc", 3);
    manager.ClosePFS(path);
  }
  {
    // Plays another program that has the file open for writing. The read-write mode denies other
    // writers, so the manager can only connect read-only while this handle lives; it closes at the
    // end of the block, and the connection after that may write again.
    auto writer = os::File::Open(path, os::Access::ReadWrite, os::Share::Shared,
                                 os::Disposition::OpenExisting);
    ASSERT_NE(writer, nullptr);
    bool readOnly = false;
    TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
    ASSERT_NE(pfs, nullptr);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(pfs->ReadOnly());
    EXPECT_EQ(MessageOf([&] { pfs->OpenFile("new.dat", true, false, false); }),
              "Cannot create file \"new.dat\"");
    // Writing is asked for, but the file system adds its own read-only state to the request, so
    // the file opens read-only and a write reports 0 bytes.
    TAbstractFile* t = pfs->OpenFile("t.dat", false, /*readOnly=*/false, false);
    EXPECT_TRUE(t->ReadOnly());
    EXPECT_EQ(t->Size(), 3);
    EXPECT_EQ(t->Write("x", 1), 0);
    // The open container hands back its own state to the next caller.
    bool again = false;
    EXPECT_EQ(Open(manager, path, again), pfs);
    EXPECT_TRUE(again);
    manager.ClosePFS(path);
  }
  bool readOnly = false;
  TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
  ASSERT_NE(pfs, nullptr);
  EXPECT_FALSE(readOnly);
  // This writer in turn makes the next program's connection read-only.
  TPFSManager other;
  bool otherReadOnly = false;
  ASSERT_NE(Open(other, path, otherReadOnly), nullptr);
  EXPECT_TRUE(otherReadOnly);
}

// Two processes connecting at one moment: exactly one gets the container for writing, the other
// a read-only one (never nothing), and what the writer stores survives. Both hold their
// connection until both have made it, so that one finishing before the other starts cannot pass
// for two writers at once.
TEST(TQSFSPlainFileSystem, TwoProcessesConnectingAtOneMomentNeverBothWrite) {
  TestDir dir;
  const std::string path = dir.Folder() + "race.qdb";
  {
    TPFSManager manager;
    ASSERT_TRUE(manager.CreateContainer(path, "", false));
    bool readOnly = false;
    // The manager goes at the end of this block, before the first fork, so the children inherit no
    // open connection.
    Open(manager, path, readOnly)->OpenFile("log.dat", true, false, false);
  }
  constexpr int kRounds = 200;
  int written = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto codes = racetest::ConnectTwoAtOnce([&](auto&& connected) {
      // Exit codes: 3 for an exception while connecting, 2 for no file system, 1 for a read-only
      // connection, 0 for a writer whose flush went through. A writer that throws later also ends
      // with 1, which leaves the round without a writer and fails the count below.
      int code = 3;
      try {
        TPFSManager manager;
        bool readOnly = false;
        TQSFSPlainFileSystem* pfs = Open(manager, path, readOnly);
        connected();
        if (!pfs) return 2;
        code = 1;
        if (!readOnly) {
          TAbstractFile* log = pfs->OpenFile("log.dat", false, false, false);
          const int32_t tag = round * 2;
          // Appends at the end as this connection sees it. Two writers at once would see the same
          // end, and one tag would overwrite the other.
          log->Seek(0, 2);
          log->WriteBuffer(&tag, sizeof tag);
          log->Flush();
          code = 0;
        }
      } catch (...) {
      }
      return code;
    });
    int writers = 0;
    for (int code : codes) {
      // A child that crashed or never started gives -1, which must not pass for a read-only
      // connection.
      ASSERT_GE(code, 0) << "round " << round << ": a child did not end normally";
      ASSERT_LE(code, 1) << "round " << round << ": exit " << code;
      writers += code == 0;
    }
    ASSERT_EQ(writers, 1) << "round " << round;
    written += writers;
  }
  // One tag per round, none overwritten.
  TPFSManager manager;
  bool readOnly = false;
  TAbstractFile* log = Open(manager, path, readOnly)->OpenFile("log.dat", false, true, false);
  // Each tag takes 4 bytes, so 200 rounds with one writer each make 800 bytes.
  ASSERT_EQ(log->Size(), written * 4);
  for (int round = 0; round < kRounds; ++round) {
    int32_t tag = -1;
    log->ReadBuffer(&tag, sizeof tag);
    // Round 5 stores 10, and 10 / 2 gives 5 again, so the tags must stand in the order of the
    // rounds.
    EXPECT_EQ(tag / 2, round);
  }
  manager.ClosePFS(path);
  EXPECT_TRUE(TQSingleFileSystem::CheckContainer(path, "").Ok);
}

TEST(TQSFSPlainFileSystem, InMemoryContainerReachesDiskOnlyWhenSwitchedBack) {
  TestDir dir;
  const std::string path = dir.Folder() + "m.qdb";
  TPFSManager manager;
  ASSERT_TRUE(manager.CreateContainer(path, "", true));
  // A container created in memory stays registered, unlike one created on disk, and is found here
  // instead of being opened by path.
  auto* pfs = static_cast<TQSFSPlainFileSystem*>(manager.FindPFS(path, fsmContainer));
  ASSERT_NE(pfs, nullptr);
  EXPECT_TRUE(pfs->InMemory());
  TAbstractFile* f = pfs->OpenFile("x.dat", true, false, false);
  f->WriteBuffer("hello", 5);
  pfs->CloseFile(f);
  // Closing alone would lose the data. After the switch, the new connection below finds the 5
  // bytes on disk.
  pfs->SetInMemory(false);
  manager.ClosePFS(path);
  bool readOnly = false;
  pfs = Open(manager, path, readOnly);
  ASSERT_NE(pfs, nullptr);
  EXPECT_EQ(pfs->OpenFile("x.dat", false, true, false)->Size(), 5);
}

}  // namespace
}  // namespace quor
