/*
 * Runs the directory manager against a real container file in a scratch folder and checks item
 * numbers, paths, renames, listings and damage handling. A small fixture stacks the page file, the
 * free-space maps and the directory on one path. Tests add items through it and often reopen the
 * file, so that later checks see what was written and not what was left in memory. Item numbers
 * are slot positions counted from 0, so the expected numbers depend on the order of the Add calls.
 */
#include "engine/container/DirManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;

// Members stand in dependency order: dir is built on fsm and pf, so destruction in reverse order
// takes it down first.
struct Container {
  std::string path;
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;
  std::unique_ptr<TDIRManager> dir;

  explicit Container(const std::string& p) : path(p) { Open(kModeCreate); }
  // Drops the old managers, top layer first, before the path is opened again. The new ones must
  // therefore load their state from the file.
  void Open(uint16_t mode) {
    dir.reset();
    fsm.reset();
    pf.reset();
    pf = std::make_unique<TPageFileManager>(path, mode, "", "", "", false, 4, 16);
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
    dir = std::make_unique<TDIRManager>(*pf, *fsm);
  }
  // Returns the new item's number, or -1 when the path is refused.
  int32_t Add(const std::string& path) { return dir->CreateFileItem(path, "", "", ""); }
  // The set hides the listing order, so callers compare names alone. The search is closed even
  // when nothing matched.
  std::set<std::string> List(const std::string& pattern, int32_t attrs) {
    std::set<std::string> names;
    TSearchRec rec;
    for (int r = dir->FindFirst(pattern, attrs, rec); r == kFindOk; r = dir->FindNext(rec)) names.insert(rec.Name);
    dir->FindClose(rec);
    return names;
  }
};

TEST(DirManager, FirstItemCreatesPageFourAndTheEighthAChainedSecondPage) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  EXPECT_EQ(c.Add("f0.dat"), 0);
  EXPECT_EQ(c.pf->FirstDirPageNo(), 4);
  EXPECT_EQ(c.pf->DirPageCount(), 1);
  EXPECT_EQ(c.pf->DirItemCount(), 1);
  // An item takes 512 bytes and a 4 KB page has 4064 bytes after its 32-byte header, so seven
  // items fit (3584 bytes). Item 7, the eighth, needs a second page.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(c.Add("f" + std::to_string(i) + ".dat"), i);
  EXPECT_EQ(c.pf->DirPageCount(), 2);
  EXPECT_EQ(c.pf->DirItemCount(), 8);
  TPageRecord rec;
  ASSERT_TRUE(c.pf->ReadPage(rec, 4, "", 0));
  EXPECT_EQ(rec.NextPageNo, c.dir->DirPages()[1]);
  c.Open(kModeReadWrite);
  EXPECT_EQ(c.dir->Items().ItemCount(), 8);
  EXPECT_EQ(c.dir->FindItem("F7.DAT"), 7);
  std::vector<uint8_t> buf(7 * 512);
  rec.pData = buf.data();
  ASSERT_TRUE(c.pf->ReadPage(rec, 4, "", 7 * 512)) << "the header-only relink kept the checksum valid";
}

TEST(DirManager, DeletedSlotIsReusedWithoutGrowth) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  c.Add("a.dat");
  c.Add("b.dat");
  TDirItem item = c.dir->ReadItem(0);
  item.Deleted = true;
  c.dir->WriteItem(0, item);
  EXPECT_EQ(c.dir->FindItem("a.dat"), kDirNotFound);
  // The new item takes slot 0, freed by the Deleted flag, so the count stays at 2 instead of
  // rising to 3.
  EXPECT_EQ(c.Add("c.dat"), 0);
  EXPECT_EQ(c.pf->DirItemCount(), 2);
  c.Open(kModeReadWrite);
  EXPECT_EQ(c.dir->FindItem("c.dat"), 0);
  EXPECT_EQ(c.dir->Items().LiveCount(), 2);
}

TEST(DirManager, PathRules) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  ASSERT_EQ(c.Add("FILE.DAT"), 0);
  ASSERT_TRUE(c.dir->CreateFolder("sub"));
  ASSERT_GE(c.Add("sub\\x.dat"), 0);
  const int32_t sub = c.dir->FindItem("sub");
  const int32_t x = c.dir->FindItem("sub/x.dat");
  struct Case {
    const char* path;
    int32_t expected;
  } cases[] = {
      {"file.dat", 0},     {"\\file.dat", 0},   {"/FILE.dat", 0},      {"\\", kRootItem},
      {"/", kRootItem},    {"a//b", kDirInvalidPath}, {"sub\\", kDirInvalidPath}, {"", kDirInvalidPath},
      {"missing", kDirNotFound}, {"sub\\file.dat", kDirNotFound}, {"sub", sub}, {"SUB\\X.DAT", x},
      {"sub\\..\\file.dat", 0},  {"..\\file.dat", 0},
  };
  // Lookup ignores case and accepts both slashes, while an empty part, as in a//b or sub\, makes
  // the path invalid. A .. at the root stays at the root.
  for (const Case& k : cases) EXPECT_EQ(c.dir->FindItem(k.path), k.expected) << k.path;
  // Items cannot be created with empty or special names, nor inside a plain file.
  for (const char* bad : {"", "\\", "sub\\", "..", "file.dat\\y.dat", "nofolder\\y.dat"})
    EXPECT_EQ(c.Add(bad), -1) << bad;
  // The refused names above used up no slot: FILE.DAT, sub and x.dat hold 0 to 2, so this one gets
  // 3.
  EXPECT_EQ(c.Add(std::string(300, 'n')), 3) << "long names are cut";
  EXPECT_EQ(c.dir->ReadItem(3).Name.size(), 259u);
}

TEST(DirManager, RenameRules) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  c.Add("Test.dat");
  c.Add("other.dat");
  EXPECT_TRUE(c.dir->RenameItem("Test.dat", "TEST.DAT")) << "another case of the same name";
  EXPECT_EQ(c.dir->ReadItem(0).Name, "TEST.DAT");
  EXPECT_FALSE(c.dir->RenameItem("TEST.DAT", "other.dat")) << "the target name is taken";
  c.dir->OpenItemNo(0);
  EXPECT_FALSE(c.dir->RenameItem("TEST.DAT", "new.dat")) << "open items stay";
  c.dir->CloseItem(0);
  // The missing folders a and a\b are created on the way, and the item keeps number 0.
  EXPECT_TRUE(c.dir->RenameItem("TEST.DAT", "a\\b\\new.dat"));
  EXPECT_EQ(c.dir->FindItem("a\\b\\new.dat"), 0);
  EXPECT_FALSE(c.dir->RenameItem("a", "a\\b\\c")) << "a folder cannot move into itself";
  EXPECT_TRUE(c.dir->FolderExists("a\\b"));
  c.Open(kModeReadWrite);
  EXPECT_EQ(c.dir->FindItem("A\\B\\NEW.DAT"), 0);
}

TEST(DirManager, ListingsMatchMasksAndAttributes) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  for (const char* n : {"x.dat", "Y.DAT", "x.dat2", "z.idx"}) c.Add(n);
  c.dir->CreateFolder("f.dat");
  c.Add("f.dat\\inner.dat");
  EXPECT_EQ(c.List("*.dat", 0), (std::set<std::string>{"x.dat", "Y.DAT"}));
  // Attribute 0x10 adds folders to the files, so f.dat appears here but not in the listing above.
  EXPECT_EQ(c.List("\\*.dat", 0x10), (std::set<std::string>{"x.dat", "Y.DAT", "f.dat"}));
  EXPECT_EQ(c.List("f.dat\\*.*", 0), (std::set<std::string>{"inner.dat"}));
  TSearchRec rec;
  EXPECT_EQ(c.dir->FindFirst("none\\*.*", 0, rec), kFindNoFolder);
  c.dir->FindClose(rec);
  EXPECT_EQ(c.dir->FindFirst("*.nothing", 0, rec), kFindNoMatch);
  EXPECT_EQ(c.dir->FindNext(rec), kFindNoMatch);
  c.dir->FindClose(rec);
  EXPECT_EQ(c.dir->FindNext(rec), kFindNoMatch) << "released handle";
}

TEST(DirManager, MaskMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.dat", "*.*", true},   {"abc", "*.*", true},    {"a.dat", "*.dat", true}, {"a.dat2", "*.dat", false},
      {"A.DAT", "a.dat", true}, {"ab", "a?", true},      {"a", "a?", false},       {"abc", "a*c", true},
      {"ac", "a*c", true},      {"abd", "a*c", false},   {"", "*", true},          {"x", "", false},
      {"a@", "a`", true},  // codes 32 apart count as equal
  };
  // The mask *.* also matches names without a dot, such as abc. In the last case @ is 64 and the
  // backquote 96.
  for (const Case& k : cases) EXPECT_EQ(TDIRManager::MatchesMask(k.name, k.mask), k.match) << k.name << " " << k.mask;
}

TEST(DirManager, ArrayBoundsAndDamagedPagesRaise) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  c.Add("a.dat");
  EXPECT_EQ(MessageOf([&] { c.dir->ReadItem(5); }), "TDIRArray.ReadItem - invalid itemNo = 5");
  TDIRArray array;
  EXPECT_EQ(MessageOf([&] { array.UpdateItem(0, TDirItem{}); }), "TDIRArray.UpdateItem - invalid itemNo = 0");
  array.AppendItem(TDirItem{});
  EXPECT_EQ(MessageOf([&] { array.SetSize(0); }),
            "TDIRArray.SetSize - newSize < itemCount error.  newSize = 0 itemCount = 1");
  EXPECT_EQ(c.dir->OpenCount(9), -1);
  // The managers are released before the file is altered from outside, so the next Open has to
  // read the damaged page.
  c.dir.reset();
  c.fsm.reset();
  c.pf.reset();
  // Page 4 starts at 16384. Adding the 32-byte header and 230 bytes into item 0 gives offset
  // 16646.
  FlipByte(c.path, 4 * 4096 + 32 + 230);  // a byte of the item's name
  EXPECT_EQ(MessageOf([&] { c.Open(kModeReadWrite); }), "TDIRManager.Load - can not load page, pageNo = 4");
}

}  // namespace
}  // namespace quor
