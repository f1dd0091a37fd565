// Runs the built qdb binary and checks exit codes and output of the container commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"
#include "platform/os/File.h"
#include "platform/rtl/Strings.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;
using qdbtest::Slurp;
using qdbtest::Spit;

namespace fs = std::filesystem;

// Each test runs the qdb binary on containers in the fixture's folder dir_ and judges it by exit
// code, stdout and stderr. Containers are made with qdb's own create, init-results and put
// commands. Where output alone proves too little, a test opens the container through the engine or
// edits its raw bytes. FirstDataPage and Flip work together for the damage test: the first finds a
// page, the second changes one byte in it.
class Qdb : public qdbtest::QdbTest {
 protected:
  Qdb() : QdbTest("quor_qdb_", "db.qdb", qdbtest::Start::Folder) {}

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // The first data page of an inner file, found through the engine.
  int32_t FirstDataPage(const std::string& container, const std::string& innerAnsi) {
    // The inner name must already be Windows-1251, as the directory holds it; plain ASCII such as
    // data.bin is the same in both encodings.
    TQSingleFileSystem sfs(container, kModeRead, false, "", "", "", 4, 16);
    const TDirItem item = sfs.Directory().ReadItem(sfs.Directory().FindItem(innerAnsi));
    TIntegerArray* maps = nullptr;
    TIntegerArray* data = nullptr;
    sfs.PageMaps().GetMaps(item, maps, data);
    // Needs an inner file with content, since front() on an empty list is undefined.
    return data->front();
  }

  static void Flip(const std::string& path, int64_t streamOffset) {
    std::string bytes = Slurp(path);
    // Stream offsets start 280 bytes into the file: byte 36 of page 4 is stream offset 4 * 4096 +
    // 36 = 16420 and file offset 16700. The XOR with a nonzero value changes the byte whatever it
    // held, and at() throws if the offset lies past the end.
    bytes.at(size_t(280 + streamOffset)) ^= 0x21;
    Spit(path, bytes);
  }
};

TEST_F(Qdb, HelpDescribesEveryCommandAndBadCommandLinesExit2) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* cmd : {"create", "ls", "put", "get", "rm", "mv", "check"}) {
    // The spaces around the name match a row of the command list, so "rm" inside some longer word
    // does not count.
    EXPECT_NE(help.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;
    const Result one = Run({cmd, "--help"});
    EXPECT_EQ(one.code, 0) << cmd;
    // rfind with position 0 tests the start of the text only, so the usage line has to come first.
    EXPECT_EQ(one.out.rfind(std::string("usage: qdb ") + cmd + " ", 0), 0u) << one.out;
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage: qdb COMMAND"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"ls"}, "ls: expected FILE"},
      {{"get", "a", "b"}, "get: expected FILE INNER DEST"},
      {{"ls", "a", "--colour"}, "unknown option --colour"},
      {{"ls", "a", "--password"}, "option --password needs a value"},
  };
  // The file names in these cases need not exist, because the command line is refused before the
  // command runs.
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(Qdb, PutGetLsRoundTripWithCyrillicNames) {
  const std::string c = P("db.qdb");
  ASSERT_EQ(Run({"create", c}).code, 0);
  std::string payload(300000, '\0');
  // The i / 4096 term makes the blocks differ. 7 * 4096 is a multiple of 256, so without it each
  // 4096-byte block would hold the same bytes and two swapped blocks would go unnoticed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + i / 4096);
  Spit(P("src.bin"), payload);
  const std::string inner = "Папка/Отчёт.bin";
  const Result put = Run({"put", c, inner, P("src.bin")});
  ASSERT_EQ(put.code, 0) << put.err;
  EXPECT_NE(put.out.find("stored 300000 bytes"), std::string::npos);
  // The "-" stands for stdin here, and the second argument of Run is the text fed to it.
  ASSERT_EQ(Run({"put", c, "notes.txt", "-"}, "from stdin\n").code, 0);

  const Result ls = Run({"ls", c});
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_NE(ls.out.find("Папка/\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("300000"), std::string::npos);
  EXPECT_NE(ls.out.find("Папка/Отчёт.bin\n"), std::string::npos);
  // 300000 bytes plus the 11 of "from stdin\n". The one folder was made by put, as the parent of
  // the first file.
  EXPECT_NE(ls.out.find("2 files, 1 folders, 300011 bytes"), std::string::npos);

  // Asks for the file in other letter case, Cyrillic included, so lookup has to fold case beyond
  // ASCII.
  ASSERT_EQ(Run({"get", c, "папка/ОТЧЁТ.BIN", P("back.bin")}).code, 0);
  EXPECT_EQ(Slurp(P("back.bin")), payload);
  const Result out = Run({"get", c, "notes.txt", "-"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "from stdin\n");
  // The container holds the names in Windows-1251.
  TQSingleFileSystem sfs(c, kModeRead, false, "", "", "", 4, 16);
  EXPECT_GE(sfs.Directory().FindItem(Utf8ToAnsi(inner)), 0);
  // sfs is still open at this point, so check also has to get along with another reader.
  EXPECT_EQ(Run({"check", c}).code, 0);
}

TEST_F(Qdb, OpeningErrorsAreNamed) {
  const std::string c = P("db.qdb");
  Spit(P("plain.txt"), "not a container at all");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"ls", P("missing.qdb")}, "missing.qdb: no such file"},
      {{"ls", P("plain.txt")}, "is not a container file"},
      {{"check", P("plain.txt")}, "is not a container file"},
      {{"ls", dir_.string()}, "is a folder"},
      {{"get", c, "nothing.dat", "-"}, "nothing.dat: no such inner file"},
      {{"get", c, "sub", "-"}, "sub is a folder"},
      {{"put", c, "x.dat", P("nosource")}, "nosource: No such file"},
      {{"rm", c, "nothing.dat"}, "no such inner file or folder"},
      {{"rm", c, "sub"}, "folder sub is not empty"},
      {{"mv", c, "a.txt", "sub/b.txt"}, "sub/b.txt already exists"},
      {{"mv", c, "zz", "yy"}, "zz: no such inner file or folder"},
      {{"create", c}, "already exists"},
      {{"put", c, "smile\xF0\x9F\x99\x82.txt", "-"}, "characters that Windows-1251 cannot hold"},
      {{"put", c, "a//b", "-"}, "is not a valid inner file name"},
  };
  // The table above only holds arguments; the container its rows refer to is made here. Storing
  // sub/b.txt also creates the folder sub, which the "is a folder" and "is not empty" rows rely
  // on.
  ASSERT_EQ(Run({"create", c}).code, 0);
  ASSERT_EQ(Run({"put", c, "a.txt", "-"}, "a").code, 0);
  ASSERT_EQ(Run({"put", c, "sub/b.txt", "-"}, "b").code, 0);
  // The rows share one container, so a row that wrongly succeeded could upset those after it. Code
  // 1, not 2, is expected because these command lines are well formed and fail only in the
  // command.
  for (const Case& k : cases) {
    const Result r = Run(k.args);
    EXPECT_EQ(r.code, 1) << k.message;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.message << " / " << r.err;
    // The runtime prints "terminate" when an exception escapes, so this shows that Main caught it.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos);
  }
}

TEST_F(Qdb, RmAndMvChangeTheContainer) {
  const std::string c = P("db.qdb");
  ASSERT_EQ(Run({"create", c}).code, 0);
  ASSERT_EQ(Run({"put", c, "a.txt", "-"}, "alpha").code, 0);
  // Moves into a folder that does not exist yet and changes the letter case in the same step.
  ASSERT_EQ(Run({"mv", c, "a.txt", "dir/A.TXT"}).code, 0);
  EXPECT_EQ(Run({"get", c, "dir/a.txt", "-"}).out, "alpha");
  EXPECT_EQ(Run({"get", c, "a.txt", "-"}).code, 1);
  ASSERT_EQ(Run({"rm", c, "dir/a.txt"}).code, 0);
  // Works only once dir/a.txt is gone, as rm refuses a folder that still has content.
  ASSERT_EQ(Run({"rm", c, "dir"}).code, 0);
  const Result ls = Run({"ls", c});
  EXPECT_NE(ls.out.find("0 files, 0 folders, 0 bytes"), std::string::npos) << ls.out;
  EXPECT_EQ(Run({"check", c}).code, 0);
}

TEST_F(Qdb, WritersAreRefusedWhileAnotherProgramHoldsTheContainer) {
  const std::string c = P("db.qdb");
  ASSERT_EQ(Run({"create", c}).code, 0);
  // The handle is held by the test process itself. Although it is opened as shared, its write
  // access is enough to keep put out.
  auto holder = os::File::Open(c, os::Access::ReadWrite, os::Share::Shared, os::Disposition::OpenExisting);
  ASSERT_TRUE(holder);
  const Result put = Run({"put", c, "x.txt", "-"}, "x");
  EXPECT_EQ(put.code, 1);
  EXPECT_NE(put.err.find("is in use by another program"), std::string::npos) << put.err;
  EXPECT_EQ(Run({"ls", c}).code, 0) << "readers share the file";
  holder.reset();
  // The same put goes through once the handle is closed, so the refusal came from the holder
  // alone.
  EXPECT_EQ(Run({"put", c, "x.txt", "-"}, "x").code, 0);
}

TEST_F(Qdb, PasswordsOfContainersAndInnerFiles) {
  const std::string c = P("db.qdb");
  ASSERT_EQ(Run({"create", c, "--password", "пароль"}).code, 0);
  // s.txt gets two passwords, the container's and its own, so get needs both, while check manages
  // with the container's.
  ASSERT_EQ(Run({"put", c, "s.txt", "-", "--password", "пароль", "--file-password", "own"}, "secret").code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{"ls", c}, 1, "is encrypted: give its password with --password"},
      {{"ls", c, "--password", "wrong"}, 1, "wrong password for"},
      {{"get", c, "s.txt", "-", "--password", "пароль"}, 1, "has its own password"},
      {{"get", c, "s.txt", "-", "--password", "пароль", "--file-password", "bad"}, 1, "wrong password for s.txt"},
      {{"get", c, "s.txt", "-", "--password", "пароль", "--file-password", "own"}, 0, "secret"},
      {{"check", c, "--password", "пароль"}, 0, "ok\n"},
  };
  for (const Case& k : cases) {
    const Result r = Run(k.args);
    EXPECT_EQ(r.code, k.code) << k.text << " / " << r.err;
    // A successful case is judged by stdout, a refused one by its message on stderr.
    EXPECT_NE((k.code == 0 ? r.out : r.err).find(k.text), std::string::npos) << k.text << " / " << r.err;
  }
}

TEST_F(Qdb, CheckNamesDamagedPages) {
  struct Case {
    const char* what;
    std::string damageClass;
    std::string pageText;
  };
  const std::string inner = "data.bin";
  // A new container for each round keeps the damages apart, so check can only name the one just
  // made.
  for (int which = 0; which < 3; ++which) {
    const std::string c = P("db" + std::to_string(which) + ".qdb");
    ASSERT_EQ(Run({"create", c}).code, 0);
    ASSERT_EQ(Run({"put", c, inner, "-"}, std::string(10000, 'x')).code, 0);
    // Must be clean before the flip, or the later code 3 would prove nothing.
    ASSERT_EQ(Run({"check", c}).code, 0);
    // Read while the container is still sound, because finding the page goes through the directory
    // and the page map.
    const int32_t dataPage = FirstDataPage(c, inner);
    // Where a new container with a single inner file has these two pages; the expected texts below
    // name the same numbers.
    const int32_t dirPage = 4, mapPage = 5;
    Case k;
    if (which == 0) {
      Flip(c, int64_t(dataPage) * 4096 + 32 + 100);
      k = {"data page", "damage found: checksums", "page " + std::to_string(dataPage) + ", a data page of \"data.bin\": checksum mismatch"};
    } else if (which == 1) {
      Flip(c, int64_t(dirPage) * 4096 + 32 + 4);
      k = {"directory page", "damage found: directory", "directory page 4: checksum mismatch"};
    } else {
      Flip(c, int64_t(mapPage) * 4096 + 32);
      k = {"page-map page", "damage found: page maps", "page-map page 5: checksum mismatch"};
    }
    const Result r = Run({"check", c});
    EXPECT_EQ(r.code, 3) << k.what;
    EXPECT_NE(r.out.find(k.damageClass), std::string::npos) << k.what << ": " << r.out;
    EXPECT_NE(r.out.find(k.pageText), std::string::npos) << k.what << ": " << r.out;
    // The other commands report the damage, with the damage code, instead of crashing.
    const Result get = Run({"get", c, inner, P("out.bin")});
    EXPECT_EQ(get.code, 3) << k.what;
    // A failed get must not leave a partial file behind that could pass for the real one.
    EXPECT_FALSE(fs::exists(P("out.bin"))) << k.what;
  }
}

// A part header naming another file of the folder as the next part, the key beside the programs
// for one: appends and puts never write it and `create --force` does not delete it.
TEST_F(Qdb, APartHeaderNamingASiblingFileNeverReachesIt) {
  const std::string results = P("Results.qdb"), key = P("tester.key");
  ASSERT_EQ(Run({"init-results", results}).code, 0);
  const std::string keyBytes = "ZRMVHFSS a key file that must outlive any damaged container";
  Spit(key, keyBytes);
  std::string bytes = Slurp(results);
  // The name's 10 characters and the closing zero replace exactly 11 bytes. Any other length would
  // shift the rest of the container and damage it in other ways.
  bytes.replace(16, 11, std::string("tester.key") + '\0');
  Spit(results, bytes);
  Result r = Run({"append", results, "Test", "CLASS=9А", "NAME=Иванов"});
  EXPECT_EQ(r.code, 0) << r.err;
  // 200000 bytes need about 49 pages of 4096, so this put makes the container grow well beyond
  // what the append needed.
  Spit(P("big.bin"), std::string(200000, 'b'));
  r = Run({"put", results, "big.bin", P("big.bin")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(key), keyBytes);
  // Replacing the container deletes files, so the key is compared again afterwards.
  r = Run({"create", results, "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(key), keyBytes);
}

}  // namespace
}  // namespace quor
