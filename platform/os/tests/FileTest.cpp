/*
 * Exercises File and the path and folder helpers against a real file system. Each FileTest case
 * works in its own fresh directory under /tmp, fills it through Make and loses it in TearDown. The
 * sharing tests try pairs of access and share modes, within one process and across a fork, and
 * compare the outcome with a small model written here, Compatible. Handles close when their owner
 * goes out of scope or is reset, and many checks depend on that moment. The last two tests need no
 * directory: they run tables through the mask matcher and the path functions.
 */
#include "platform/os/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::os {
namespace {

// Owns the scratch directory of one test. dir_ ends in a slash, so tests append a file name to it
// directly.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/quor_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    // The hook goes first: a test that stopped early may have left one that refers to its dead
    // local variables.
    SetFaultHook(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Creates or replaces a file and returns its full path. The handle is closed on return, so it
  // cannot get in the way of the share modes a test opens next. The checks are EXPECT because the
  // fatal ASSERT forms only compile in functions returning void.
  std::string Make(const std::string& name, const std::string& content) {
    auto f = File::Open(dir_ + name, Access::ReadWrite, Share::Shared, Disposition::CreateAlways);
    EXPECT_NE(f, nullptr);
    if (f) {
      EXPECT_EQ(f->Write(content.data(), content.size()), static_cast<int64_t>(content.size()));
    }
    return dir_ + name;
  }
  std::string dir_;
};

struct Mode {
  Access access;
  Share share;
  const char* name;
};
// Two access kinds times three share kinds; the sharing tests run each of the six as holder
// against each of the six as newcomer, 36 pairs in all.
const Mode kModes[] = {
    {Access::Read, Share::Exclusive, "R/excl"},     {Access::Read, Share::DenyWrite, "R/denyW"},
    {Access::Read, Share::Shared, "R/shared"},      {Access::ReadWrite, Share::Exclusive, "RW/excl"},
    {Access::ReadWrite, Share::DenyWrite, "RW/denyW"}, {Access::ReadWrite, Share::Shared, "RW/shared"},
};

// The platform's rule: a handle may open when its access is allowed by every open handle's
// sharing and its own sharing allows every open handle's access.
bool Allows(Share share, Access access) {
  // Exclusive refuses even a reader, so two Exclusive handles never coexist, whatever their
  // access.
  if (share == Share::Exclusive) return false;
  if (share == Share::DenyWrite) return access == Access::Read;
  return true;
}
// The check runs both ways, since the newcomer's sharing must also accept the holder. R/shared
// then RW/denyW passes: Shared admits the writer, and DenyWrite admits the reader. R/denyW then
// RW/shared fails, because the first handle refuses a writer.
bool Compatible(const Mode& first, const Mode& second) {
  return Allows(first.share, second.access) && Allows(second.share, first.access);
}

TEST_F(FileTest, ShareModesBetweenTwoHandlesOfOneProcess) {
  const std::string path = Make("a.bin", "data");
  for (const Mode& first : kModes) {
    auto h1 = File::Open(path, first.access, first.share, Disposition::OpenExisting);
    ASSERT_NE(h1, nullptr) << first.name;
    for (const Mode& second : kModes) {
      FileError err = FileError::None;
      // h2 closes at the end of each inner pass, so only h1 stands against the next mode.
      auto h2 = File::Open(path, second.access, second.share, Disposition::OpenExisting, &err);
      EXPECT_EQ(h2 != nullptr, Compatible(first, second)) << first.name << " then " << second.name;
      if (!h2) {
        EXPECT_EQ(err, FileError::SharingViolation) << first.name << " then " << second.name;
      }
    }
  }
  // Every refusal above left no lock behind: an exclusive writer gets in once all are closed.
  EXPECT_NE(File::Open(path, Access::ReadWrite, Share::Exclusive, Disposition::OpenExisting), nullptr);
}

TEST_F(FileTest, ShareModesAcrossTwoProcesses) {
  const std::string path = Make("b.bin", "data");
  for (const Mode& first : kModes) {
    // One pipe for each direction: the child reports through toParent that it holds the file, and
    // waits on toChild until the parent has finished trying.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each path, so it neither goes on with the test loop nor
    // runs the exit handlers and buffered output inherited from the parent. Codes 2 and 3 tell
    // which pipe call failed.
    if (pid == 0) {
      // The child opens its own handle, reports, and holds it until told to go.
      auto h = File::Open(path, first.access, first.share, Disposition::OpenExisting);
      char ok = h ? '1' : '0';
      if (write(toParent[1], &ok, 1) != 1) _exit(2);
      char go;
      if (read(toChild[0], &go, 1) != 1) _exit(3);
      _exit(0);
    }
    char ok = 0;
    // Blocks until the child has made its attempt; without this wait the parent could open the
    // file first and the roles would be swapped.
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1') << first.name;
    for (const Mode& second : kModes) {
      auto h2 = File::Open(path, second.access, second.share, Disposition::OpenExisting);
      EXPECT_EQ(h2 != nullptr, Compatible(first, second)) << "other process " << first.name << ", here " << second.name;
    }
    char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    // Waiting for the exit, not just sending the signal, ensures that the child's descriptors are
    // closed before the exclusive open below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    // The other process is gone, and its handle with it.
    EXPECT_NE(File::Open(path, Access::ReadWrite, Share::Exclusive, Disposition::OpenExisting), nullptr) << first.name;
  }
}

TEST_F(FileTest, RefusedReplacementLeavesTheContent) {
  const std::string path = Make("c.bin", "precious");
  auto holder = File::Open(path, Access::Read, Share::DenyWrite, Disposition::OpenExisting);
  ASSERT_NE(holder, nullptr);
  FileError err;
  // CreateAlways would empty the file, so the sharing check has to come before any truncation. The
  // size of 8, the length of "precious", shows that it did.
  EXPECT_EQ(File::Open(path, Access::ReadWrite, Share::Shared, Disposition::CreateAlways, &err), nullptr);
  EXPECT_EQ(err, FileError::SharingViolation);
  EXPECT_EQ(FileSize(path), 8);
  // With the holder gone the same disposition succeeds and does empty the file.
  holder.reset();
  auto f = File::Open(path, Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways, &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 0);
}

TEST_F(FileTest, DispositionsAndErrors) {
  FileError err;
  EXPECT_EQ(File::Open(dir_ + "none", Access::Read, Share::Shared, Disposition::OpenExisting, &err), nullptr);
  EXPECT_EQ(err, FileError::NotFound);
  // A missing parent folder is reported as NotFound as well, even for a disposition that creates
  // files.
  EXPECT_EQ(File::Open(dir_ + "no/such/x", Access::ReadWrite, Share::Shared, Disposition::CreateAlways, &err), nullptr);
  EXPECT_EQ(err, FileError::NotFound);
  EXPECT_NE(File::Open(dir_ + "new", Access::ReadWrite, Share::Shared, Disposition::CreateNew, &err), nullptr);
  // err still held NotFound from the call before, so this also shows that a successful open resets
  // it.
  EXPECT_EQ(err, FileError::None);
  EXPECT_EQ(File::Open(dir_ + "new", Access::ReadWrite, Share::Shared, Disposition::CreateNew, &err), nullptr);
  EXPECT_EQ(err, FileError::AlreadyExists);
  EXPECT_EQ(File::Open(dir_, Access::Read, Share::Shared, Disposition::OpenExisting, &err), nullptr);
  EXPECT_EQ(err, FileError::IsDirectory);

  const std::string p = Make("keep", "abc");
  auto f = File::Open(p, Access::ReadWrite, Share::Shared, Disposition::OpenAlways);
  ASSERT_NE(f, nullptr);
  // OpenAlways keeps existing content, unlike CreateAlways; the three bytes are still there.
  EXPECT_EQ(f->Size(), 3);
  EXPECT_NE(File::Open(dir_ + "made", Access::ReadWrite, Share::Shared, Disposition::OpenAlways), nullptr);
  EXPECT_TRUE(FileExists(dir_ + "made"));
}

TEST_F(FileTest, ReadOnlyFileOpensOnlyForReading) {
  const std::string p = Make("ro", "abc");
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  FileError err;
  EXPECT_EQ(File::Open(p, Access::ReadWrite, Share::Shared, Disposition::OpenExisting, &err), nullptr);
  EXPECT_EQ(err, FileError::AccessDenied);
  EXPECT_EQ(File::Open(p, Access::ReadWrite, Share::Shared, Disposition::CreateAlways, &err), nullptr);
  EXPECT_EQ(err, FileError::AccessDenied);
  // On POSIX, unlink looks at the folder's permissions and not the file's, so this refusal has to
  // come from DeleteFile itself.
  EXPECT_FALSE(DeleteFile(p));
  auto r = File::Open(p, Access::Read, Share::DenyWrite, Disposition::OpenExisting);
  ASSERT_NE(r, nullptr);
  char c = 0;
  // The handle was opened for reading, so both ways of changing the file fail, and the read that
  // follows still starts at the first byte.
  EXPECT_EQ(r->Write("x", 1), -1);
  EXPECT_FALSE(r->SetSize(0));
  EXPECT_EQ(r->Read(&c, 1), 1);
  EXPECT_EQ(c, 'a');
  // Share modes hold for read-only files too (as a normal user their descriptors are read-only).
  EXPECT_EQ(File::Open(p, Access::Read, Share::Exclusive, Disposition::OpenExisting), nullptr);
  EXPECT_NE(File::Open(p, Access::Read, Share::DenyWrite, Disposition::OpenExisting), nullptr);
  r.reset();
  auto excl = File::Open(p, Access::Read, Share::Exclusive, Disposition::OpenExisting);
  ASSERT_NE(excl, nullptr);
  EXPECT_EQ(File::Open(p, Access::Read, Share::Shared, Disposition::OpenExisting, &err), nullptr);
  EXPECT_EQ(err, FileError::SharingViolation);
  excl.reset();
  auto listed = FindFiles(dir_, "ro", faAnyFile);
  ASSERT_EQ(listed.size(), 1u);
  // The read-only attribute follows from the 0444 mode set above; an ordinary file carries
  // faArchive alone.
  EXPECT_EQ(listed[0].attr, uint32_t{faReadOnly | faArchive});
}

TEST_F(FileTest, PositionsTransfersAndEndOfFile) {
  auto f = File::Open(dir_ + "io", Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("hello world", 11), 11);
  EXPECT_EQ(f->Position(), 11);
  // Origin 2 counts from the end: 11 - 5 = 6, where "world" starts. Origins 0 and 1, used below,
  // count from the start and from the current position.
  EXPECT_EQ(f->Seek(-5, 2), 6);
  char buf[16] = {};
  EXPECT_EQ(f->Read(buf, sizeof buf), 5);  // short at the end
  EXPECT_STREQ(buf, "world");
  // Reading at the end gives 0, which keeps it distinct from the -1 of a failure.
  EXPECT_EQ(f->Read(buf, 4), 0);
  EXPECT_EQ(f->Seek(-1, 0), -1);
  EXPECT_EQ(f->Position(), 11);  // a refused seek moves nothing
  EXPECT_EQ(f->Seek(-6, 1), 5);

  // Writing past the end leaves a zero-filled gap.
  EXPECT_EQ(f->WriteAt(20, "Z", 1), 1);
  EXPECT_EQ(f->Size(), 21);
  // WriteAt and ReadAt take their own offset and leave the position alone, so it is still 5 from
  // the last Seek.
  EXPECT_EQ(f->Position(), 5);
  char gap[9];
  // The old content ends at offset 11 and the "Z" sits at 20, so the gap is the nine bytes 11 to
  // 19.
  EXPECT_EQ(f->ReadAt(11, gap, 9), 9);
  EXPECT_EQ(std::string(gap, 9), std::string(9, '\0'));

  // Cuts the file at the current position, 5. SetSize takes an explicit size and does not move the
  // position.
  EXPECT_TRUE(f->SetEndOfFile());
  EXPECT_EQ(f->Size(), 5);
  EXPECT_TRUE(f->SetSize(4096));
  EXPECT_EQ(f->Size(), 4096);
  EXPECT_EQ(f->Position(), 5);
  EXPECT_TRUE(f->Flush());
  EXPECT_EQ(FileSize(dir_ + "io"), 4096);
  EXPECT_TRUE(f->SetSize(8192));
  EXPECT_TRUE(f->Flush(true));
  EXPECT_EQ(FileSize(dir_ + "io"), 8192);
  EXPECT_TRUE(f->SetSize(4096));
  // Positions past 4 GB work.
  const int64_t far = (int64_t{5} << 30) + 3;
  // The offset is 5,368,709,123; kept in 32 bits it would wrap to 1,073,741,827 and the checks on
  // position and size would fail.
  EXPECT_EQ(f->Seek(far, 0), far);
  EXPECT_EQ(f->Write("!", 1), 1);
  EXPECT_EQ(f->Size(), far + 1);
}

TEST_F(FileTest, FaultHookShortensAndFails) {
  const std::string p = Make("fault", "0123456789");
  auto f = File::Open(p, Access::ReadWrite, Share::Shared, Disposition::OpenExisting);
  ASSERT_NE(f, nullptr);
  std::vector<FaultOp> seen;
  // The hook's result decides the operation: a count of 3 shortens the read, and -1 makes the call
  // fail. It captures locals by reference, so it has to be removed before they go out of scope.
  SetFaultHook([&](FaultOp op, const std::string& path, size_t count) -> int64_t {
    seen.push_back(op);
    EXPECT_EQ(path, p);
    if (op == FaultOp::Read) return 3;
    return -1;
  });
  char buf[10];
  EXPECT_EQ(f->Read(buf, 10), 3);
  EXPECT_EQ(f->Position(), 3);
  EXPECT_EQ(f->Write("x", 1), -1);
  EXPECT_FALSE(f->Flush());
  EXPECT_FALSE(f->Flush(true));  // a data-only sync is a flush to the hook
  EXPECT_FALSE(f->SetSize(1));
  EXPECT_EQ((std::vector<FaultOp>{FaultOp::Read, FaultOp::Write, FaultOp::Flush, FaultOp::Flush, FaultOp::SetSize}),
            seen);
  SetFaultHook(nullptr);
  // The seven bytes left after the short read of three: the failed write did not move the
  // position.
  EXPECT_EQ(f->Read(buf, 10), 7);
  EXPECT_EQ(FileSize(p), 10);
}

TEST_F(FileTest, WholeFileHelpers) {
  const std::string a = Make("a", "1"), b = Make("b", "22");
  // POSIX rename would silently replace the target; RenameFile must refuse and leave both files as
  // they were.
  EXPECT_FALSE(RenameFile(a, b));  // the target exists
  EXPECT_EQ(FileSize(b), 2);
  EXPECT_TRUE(RenameFile(a, dir_ + "c"));
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(dir_ + "c"));
  EXPECT_TRUE(DeleteFile(dir_ + "c"));
  EXPECT_FALSE(DeleteFile(dir_ + "c"));
  EXPECT_EQ(FileSize(dir_ + "c"), -1);
  EXPECT_TRUE(CreateDirectory(dir_ + "x/y/z"));
  // A folder that already exists counts as success, with or without the trailing slash.
  EXPECT_TRUE(CreateDirectory(dir_ + "x/y/z/"));
  EXPECT_TRUE(DirectoryExists(dir_ + "x/y"));
  EXPECT_FALSE(FileExists(dir_ + "x/y"));
  EXPECT_FALSE(DeleteFile(dir_ + "x"));
  EXPECT_FALSE(CreateDirectory(b + "/sub"));  // under a file
  {
    auto t = File::Open(dir_ + "tmp", Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways);
    ASSERT_NE(t, nullptr);
    // The file is still visible while the handle is open and disappears when t goes out of scope
    // at the end of the block.
    t->SetDeleteOnClose(true);
    EXPECT_TRUE(FileExists(dir_ + "tmp"));
  }
  EXPECT_FALSE(FileExists(dir_ + "tmp"));
}

TEST_F(FileTest, CyrillicNamesRoundTrip) {
  // Names cross this interface as Windows-1251 bytes and are converted on the way to disk and
  // back, which the stat call and the FindFiles result check from both sides.
  const std::string name = "\xD2\xE5\xF1\xF2.tst";  // "Тест.tst" in Windows-1251
  Make(name, "x");
  struct stat st {};
  EXPECT_EQ(stat((dir_ + "Тест.tst").c_str(), &st), 0);  // stored as UTF-8
  auto found = FindFiles(dir_, "*.TST", faAnyFile);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, name);
  EXPECT_TRUE(MatchesMask(name, "\xF2\xC5*"));  // "тЕ*": Cyrillic letters match either case
}

TEST_F(FileTest, FindFilesMasksAndAttributes) {
  Make("b.tst", "12");
  Make("a.TST", "1");
  Make("a.tstx", "");
  Make(".hidden.tst", "");
  ASSERT_TRUE(CreateDirectory(dir_ + "sub.tst"));
  auto names = [](const std::vector<SearchRec>& v) {
    std::string s;
    for (const auto& r : v) s += r.name + ";";
    return s;
  };
  // Results come sorted by name and not in creation order: b.tst was made before a.TST.
  EXPECT_EQ(names(FindFiles(dir_, "*.tst", faAnyFile & ~faDirectory & ~faHidden)), "a.TST;b.tst;");
  EXPECT_EQ(names(FindFiles(dir_, "*.tst", faAnyFile)), ".hidden.tst;a.TST;b.tst;sub.tst;");
  // The attribute argument admits extra kinds of entry and does not filter out plain files:
  // faDirectory adds sub.tst to them, while the hidden file stays out because faHidden is absent.
  EXPECT_EQ(names(FindFiles(dir_, "*", faDirectory)), "a.TST;a.tstx;b.tst;sub.tst;");
  EXPECT_EQ(names(FindFiles(dir_, "?.*", 0)), "a.TST;a.tstx;b.tst;");
  EXPECT_EQ(names(FindFiles(dir_ + "missing", "*", faAnyFile)), "");
  auto b = FindFiles(dir_, "b.tst", 0);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].size, 2);
  EXPECT_EQ(b[0].attr, uint32_t{faArchive});
  EXPECT_GT(b[0].modified_unix_ms, int64_t{1600000000000});
  EXPECT_EQ(FindFiles(dir_, "sub.tst", faDirectory)[0].attr, uint32_t{faDirectory});
}

// "*.*" also matches a name without a dot. "abab" against "*ab" needs the matcher to go back: the
// star first stops before the first "ab", fails on the leftover text and has to take in more. An
// empty mask does not match "x".
TEST(FileMask, Wildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"Results.qdb", "*.qdb", true},   {"Results.qdb1", "*.qdb", false}, {"results.QDB", "*.qdb", true},
      {"abc", "a?c", true},             {"ac", "a?c", false},            {"abc", "*", true},
      {"noext", "*.*", true},           {"a.b.c", "*.c", true},          {"a.b.c", "*.b", false},
      {"aXbXc", "a*b*c", true},         {"aXbX", "a*b*c", false},        {"", "*", true},
      {"x", "", false},                 {"abab", "*ab", true},           {"mississippi", "*sip*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// The extension starts at the last dot of the name part, so the dot in "/a.d/file" does not count
// and "x.tar.gz" has only ".gz". When there is no extension, ChangeFileExt appends the new one.
TEST(FilePath, Parts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
    const char* changed;  // ChangeFileExt(path, ".bak")
  } cases[] = {
      {"/a/b/Results.qdb", "/a/b/", "Results.qdb", ".qdb", "/a/b/Results.bak"},
      {"Results", "", "Results", "", "Results.bak"},
      {"/a.d/file", "/a.d/", "file", "", "/a.d/file.bak"},
      {"/a/x.tar.gz", "/a/", "x.tar.gz", ".gz", "/a/x.tar.bak"},
      {"/a/", "/a/", "", "", "/a/.bak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".bak"), c.changed) << c.path;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  // "." and doubled slashes drop out and ".." cancels the part before it; at the root, in the next
  // check, ".." has nothing to cancel and is dropped.
  EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(ExpandFileName("/../x/"), "/x/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ExpandFileName("q/../r"), std::string(cwd) + "/r");
  EXPECT_EQ(ExeDirectory().back(), '/');
  EXPECT_TRUE(DirectoryExists(ExeDirectory()));
  // Ties the test to the name of its own binary: renaming the build target breaks this line.
  EXPECT_TRUE(FileExists(ExeDirectory() + "os_tests"));
  EXPECT_TRUE(DirectoryExists(TempDirectory()));
}

}  // namespace
}  // namespace quor::os
