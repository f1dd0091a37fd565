/*
 * Checks the file objects, the disk, temporary and memory file systems, and how the manager tells
 * file systems apart. The kinds share one interface but differ in what a second open of a name
 * does, what CloseFile leaves behind and whether listed names keep their extension; the tests pin
 * these differences down. Contents of disk files are prepared and compared with standard streams,
 * so a mistake shared by the engine's reading and writing cannot hide itself.
 */
#include "engine/files/QTblFileManage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "engine/files/tests/TestDir.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using testing::TestDir;

// A missing file gives an empty string, the same as an empty file, so compare with expected
// contents that are not empty.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the data can be read through another handle as soon as this returns.
void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Only the engine's Exception is turned into text; anything else leaves the lambda's caller and
// fails the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// ---- file objects ----

TEST(TAbstractFile, BufferedTransfersAndCopy) {
  TMemoryPlainFileSystem fs("m");
  TAbstractFile* a = fs.OpenFile("a.dat", true, false, false);
  // Larger than one copy block, so the copy loops.
  std::string data(150000, '\0');
  // Runs through all 256 byte values before it repeats, because 7 is odd: byte 1 is 7 and byte 256
  // is 0 again. A block copied a few bytes off would therefore show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  a->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(a->Size(), 150000);
  EXPECT_EQ(a->Position(), 150000);

  TAbstractFile* b = fs.OpenFile("b.dat", true, false, false);
  a->SetPosition(1000);  // Count 0 copies from the beginning whatever the position
  EXPECT_EQ(b->CopyFrom(*a, 0), 150000);
  std::string back(150000, '\0');
  b->SetPosition(0);
  b->ReadBuffer(back.data(), 150000);
  EXPECT_EQ(back, data);

  // Leaves 10 bytes for a request of 20. ReadBuffer demands the full count and raises, where Read
  // would return what it got.
  a->SetPosition(149990);
  char tail[20];
  EXPECT_EQ(MessageOf([&] { a->ReadBuffer(tail, 20); }), "TAbstractFile.ReadBuffer - Stream read error");
  a->ReadBuffer(tail, 0);  // nothing to do, no error
}

TEST(TDiskFile, WriteOfZeroBytesTruncatesAtPosition) {
  TestDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("0123456789", 10);
  f->SetPosition(4);
  // On a disk file an empty write is not a no-op: it cuts the file at the position, so 10 bytes
  // become 4.
  EXPECT_EQ(f->Write("", 0), 0);
  EXPECT_EQ(f->Size(), 4);
  fs.CloseFile(f);
  EXPECT_EQ(Slurp(dir.Folder() + "t.dat"), "0123");
}

TEST(TDiskFile, SetSizeGrowsAndShrinks) {
  TestDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("s.dat", true, false, false);
  f->SetSize(100);
  EXPECT_EQ(f->Size(), 100);
  f->SetSize(3);
  EXPECT_EQ(f->Size(), 3);
}

TEST(TDiskFile, WriteProtectedFileOpensReadOnly) {
  TestDir dir;
  const std::string path = dir.Folder() + "ro.dat";
  Spit(path, "abc");
  // Takes away the write permission for everyone, so that opening for writing fails and the fall
  // back to read-only is used.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("ro.dat", false, /*readOnly=*/false, false);
  EXPECT_TRUE(f->ReadOnly());
  char buf[3];
  f->ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Write reports a refusal as 0 bytes, and WriteBuffer turns the same refusal into an exception.
  EXPECT_EQ(f->Write("x", 1), 0);
  EXPECT_EQ(MessageOf([&] { f->WriteBuffer("x", 1); }), "TAbstractFile.WriteBuffer - Stream write error");
}

TEST(TDiskFile, OpenAndCreateFailuresNameTheFile) {
  TestDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  const std::string missing = dir.Folder() + "missing.dat";
  // Both starting points must end in the same message: a request for writing falls back to
  // read-only first, and that fails as well.
  for (bool readOnly : {false, true}) {
    EXPECT_EQ(MessageOf([&] { fs.OpenFile("missing.dat", false, readOnly, false); }),
              "Cannot open file \"" + missing + "\"");
  }
  EXPECT_EQ(fs.OpenFileCount(), 0);
  // Setting up a file system on a missing folder succeeds; the error comes only when a file is
  // created there.
  TDiskPlainFileSystem nowhere(dir.Folder() + "no/such/folder");
  EXPECT_EQ(MessageOf([&] { nowhere.OpenFile("x.dat", true, false, false); }),
            "Cannot create file \"" + dir.Folder() + "no/such/folder/x.dat\"");
}

TEST(TDiskFile, ReadOnlyFlagReopensWithTheNewAccess) {
  TestDir dir;
  Spit(dir.Folder() + "r.dat", "hello");
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("r.dat", false, true, false);
  f->SetPosition(2);
  EXPECT_EQ(f->Write("X", 1), 0);
  // The file was opened for reading, so the change needs a new handle with write access. The
  // position of 2 survives it, and the X lands on the third letter.
  f->SetReadOnly(false);
  EXPECT_EQ(f->Position(), 2);  // Reopen keeps the position
  f->WriteBuffer("X", 1);
  fs.CloseFile(f);
  EXPECT_EQ(Slurp(dir.Folder() + "r.dat"), "heXlo");
}

TEST(TDiskFile, ExclusiveRefusesASecondHandle) {
  TestDir dir;
  Spit(dir.Folder() + "e.dat", "x");
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("e.dat", false, false, /*exclusive=*/true);
  // Even a reader that is willing to share is refused while the exclusive handle is open. Clearing
  // the flag reopens the file with sharing, and the same call then succeeds.
  EXPECT_EQ(os::File::Open(dir.Folder() + "e.dat", os::Access::Read, os::Share::Shared,
                           os::Disposition::OpenExisting),
            nullptr);
  f->SetExclusive(false);
  EXPECT_NE(os::File::Open(dir.Folder() + "e.dat", os::Access::Read, os::Share::Shared,
                           os::Disposition::OpenExisting),
            nullptr);
}

TEST(TMemoryFile, OpenWithoutCreateIsRefused) {
  TMemoryPlainFileSystem fs("mem");
  // A memory file has nothing to load from, so a name not yet in the file system can only be
  // created.
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("never.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST(TMemoryFile, SeekBeyondEndThenWriteZeroFillsTheGap) {
  // Works without an owning file system, since only the file object is tested.
  TMemoryFile f(nullptr, "x");
  f.Open(true);
  // The seek past the end leaves the size at 0. The write then starts at 5 and makes the size 5 +
  // 2 = 7, with zeros in front.
  EXPECT_EQ(f.Seek(5, soFromBeginning), 5);
  f.WriteBuffer("ab", 2);
  EXPECT_EQ(f.Size(), 7);
  char buf[7];
  f.SetPosition(0);
  f.ReadBuffer(buf, 7);
  // The explicit length 7 is needed, because a string built from the bare literal would stop at
  // the first zero byte.
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0\0ab", 7));
  // Before the start nothing is written or read.
  f.Seek(-3, soFromBeginning);
  EXPECT_EQ(f.Write("zz", 2), 0);
  EXPECT_EQ(f.Read(buf, 2), 0);
  f.SetSize(2);
  EXPECT_EQ(f.Size(), 2);
}

// ---- plain file systems ----

TEST(PlainFileSystems, OpeningANameTwice) {
  TestDir dir;
  TDiskPlainFileSystem disk(dir.Path());
  disk.OpenFile("a.dat", true, false, false);
  EXPECT_EQ(MessageOf([&] { disk.OpenFile("A.DAT", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"" + dir.Folder() + "A.DAT\" is already open.");

  TMemoryPlainFileSystem mem("m");
  TAbstractFile* m1 = mem.OpenFile("a.dat", true, false, false);
  m1->WriteBuffer("abc", 3);
  // The second open returns the same object, rewound and with the new read-only flag, so m1
  // changes as well. The open with create that follows asks for writing again and empties it.
  TAbstractFile* m2 = mem.OpenFile("A.dat", false, true, false);
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(m2->Position(), 0);
  EXPECT_EQ(m2->Size(), 3);
  EXPECT_TRUE(m2->ReadOnly());
  EXPECT_EQ(mem.OpenFile("a.dat", true, false, false)->Size(), 0);  // Create empties it

  TTemporaryPlainFileSystem tmp(dir.Path());
  TAbstractFile* t1 = tmp.OpenFile("t.tmp", true, false, false);
  t1->WriteBuffer("abc", 3);
  // Temporary files also share one object per name, and the contents survive as long as create is
  // false.
  TAbstractFile* t2 = tmp.OpenFile("t.tmp", false, false, false);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(t2->Position(), 0);
  EXPECT_EQ(t2->Size(), 3);
  EXPECT_EQ(tmp.OpenFile("t.tmp", true, false, false)->Size(), 0);
}

TEST(PlainFileSystems, CloseFileDestroysOnlyDiskObjects) {
  TestDir dir;
  TDiskPlainFileSystem disk(dir.Path());
  disk.CloseFile(disk.OpenFile("a.dat", true, false, false));
  EXPECT_EQ(disk.OpenFileCount(), 0);
  EXPECT_TRUE(disk.FileExists("a.dat"));

  TMemoryPlainFileSystem mem("m");
  TAbstractFile* m = mem.OpenFile("a.dat", true, false, false);
  m->WriteBuffer("keep", 4);
  mem.CloseFile(m);
  EXPECT_TRUE(mem.FileExists("A.DAT"));
  // Opening without create works here because CloseFile left the object, and so its 4 bytes, in
  // the file system.
  EXPECT_EQ(mem.OpenFile("a.dat", false, false, false)->Size(), 4);
}

TEST(PlainFileSystems, TemporaryFilesVanishWithTheirObject) {
  TestDir dir;
  {
    TTemporaryPlainFileSystem tmp(dir.Path());
    TAbstractFile* t = tmp.OpenFile("x.tmp", true, false, false);
    t->WriteBuffer("abc", 3);
    tmp.CloseFile(t);  // stays open
    EXPECT_TRUE(tmp.FileExists("x.tmp"));
    // The rename reports failure and still has an effect: the object is destroyed, and its file
    // goes with it. Callers cannot go on using the pointer after a false result.
    EXPECT_FALSE(tmp.RenameFile("x.tmp", "y.tmp"));  // the object was the file
    EXPECT_FALSE(tmp.FileExists("x.tmp"));
    EXPECT_EQ(tmp.OpenFileCount(), 0);
    tmp.OpenFile("z.tmp", true, false, false);
    EXPECT_TRUE(tmp.DeleteFile("z.tmp"));
    EXPECT_FALSE(tmp.FileExists("z.tmp"));
    // Left open, so that the end of the block shows the destructor removing the file.
    tmp.OpenFile("w.tmp", true, false, false);
  }
  EXPECT_FALSE(os::FileExists(dir.Folder() + "w.tmp"));
}

TEST(PlainFileSystems, MemoryDeleteAndRename) {
  TMemoryPlainFileSystem mem("m");
  EXPECT_FALSE(mem.DeleteFile("none.dat"));
  EXPECT_FALSE(mem.RenameFile("none.dat", "x.dat"));
  mem.OpenFile("a.dat", true, false, false)->WriteBuffer("a", 1);
  mem.OpenFile("b.dat", true, false, false);
  // The clash is found although the case differs, and the refused rename leaves both files as they
  // were.
  EXPECT_FALSE(mem.RenameFile("a.dat", "B.dat"));  // would hide b.dat
  EXPECT_TRUE(mem.RenameFile("a.dat", "c.dat"));
  EXPECT_FALSE(mem.FileExists("a.dat"));
  // The renamed file keeps its contents: 1 byte, found under another spelling.
  EXPECT_EQ(mem.OpenFile("C.DAT", false, false, false)->Size(), 1);
  EXPECT_TRUE(mem.DeleteFile("c.dat"));
  EXPECT_FALSE(mem.FileExists("c.dat"));
}

TEST(PlainFileSystems, DiskDeleteRenameExists) {
  TestDir dir;
  TDiskPlainFileSystem disk(dir.Path());
  Spit(dir.Folder() + "a.dat", "1");
  EXPECT_TRUE(disk.RenameFile("a.dat", "b.dat"));
  EXPECT_FALSE(disk.FileExists("a.dat"));
  EXPECT_TRUE(disk.FileExists("b.dat"));
  EXPECT_TRUE(disk.DeleteFile("b.dat"));
  // Deleting a name that is gone gives false, not an exception.
  EXPECT_FALSE(disk.DeleteFile("b.dat"));
}

TEST(PlainFileSystems, GetFileNames) {
  TestDir dir;
  Spit(dir.Folder() + "a.dat", "");
  Spit(dir.Folder() + "b.idx", "");
  // A folder whose name fits the extension must not be listed as a file.
  std::filesystem::create_directory(dir.Folder() + "sub.dat");
  // The old entry shows that the call replaces the list instead of adding to it.
  std::vector<std::string> names{"stale"};
  TDiskPlainFileSystem disk(dir.Path());
  disk.GetFileNames(".dat", names);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  TTemporaryPlainFileSystem tmp(dir.Path());
  // Lists a file this file system never opened: the names come from the folder, not from the open
  // objects.
  tmp.GetFileNames(".dat", names);
  EXPECT_EQ(names, std::vector<std::string>{"a"});

  TMemoryPlainFileSystem mem("m");
  mem.OpenFile("a.dat", true, false, false);
  mem.OpenFile("b.idx", true, false, false);
  mem.OpenFile("C.DAT", true, false, false);
  mem.GetFileNames(".dat", names);
  // The extension matches in either case, and each name keeps the spelling it was created with.
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "C.DAT"}));
}

// ---- the manager ----

TEST(TPFSManager, OneFileSystemPerPathAndMode) {
  TestDir dir;
  TPFSManager manager;
  bool readOnly = false;
  TAbstractPlainFileSystem* disk = manager.GetPFSHandle(dir.Path(), "", false, readOnly, fsmDisk);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->StoreMode(), fsmDisk);
  // The same path in another store mode is a separate file system, so path and mode together form
  // the key.
  TAbstractPlainFileSystem* tmp = manager.GetPFSHandle(dir.Path(), "", false, readOnly, fsmTemporary);
  ASSERT_NE(tmp, nullptr);
  EXPECT_NE(tmp, disk);
  TAbstractPlainFileSystem* mem = manager.GetPFSHandle("Mem", "", true, readOnly, fsmMemory);
  // Paths match without regard to case, so this adds no fourth entry to the count below.
  EXPECT_EQ(manager.GetPFSHandle("MEM", "", true, readOnly, fsmMemory), mem);
  EXPECT_EQ(manager.FindPFS("mem", fsmMemory), mem);
  EXPECT_EQ(manager.FindPFS("mem", fsmDisk), nullptr);
  EXPECT_EQ(manager.Count(), 3);
  // ClosePFS releases only containers.
  manager.ClosePFS(dir.Path());
  EXPECT_EQ(manager.Count(), 3);
}

TEST(TPFSManager, UnknownStoreModeAndMissingContainerGiveNothing) {
  TestDir dir;
  TPFSManager manager;
  bool readOnly = false;
  // A mode without a file system of its own gives null and registers nothing.
  EXPECT_EQ(manager.GetPFSHandle(dir.Path(), "", false, readOnly, 7), nullptr);
  EXPECT_EQ(manager.GetPFSHandle(dir.Folder() + "none.qdb", "", false, readOnly, fsmContainer), nullptr);
  EXPECT_EQ(manager.Count(), 0);
  EXPECT_FALSE(readOnly);
}

}  // namespace
}  // namespace quor
