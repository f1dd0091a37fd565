/*
 * Checks how a page-map manager turns a file's byte size into a chain of map pages and a list of
 * data pages, plus the key order of a sorted pointer array. Most tests build a fresh container in
 * a scratch folder, resize a directory item held in memory, then compare the page numbers read
 * back. The exact numbers depend on allocation order, so an extra allocation earlier in a test
 * shifts them.
 */
#include "engine/container/PageMapManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;

// Data bytes one page carries: a file of kU bytes needs one data page, kU + 1 needs two.
constexpr int64_t kU = 4064;
// Data pages one map page can list; file page kE + 1 needs a second map page.
constexpr int64_t kE = 1016;

struct Container {
  std::string path;
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;
  std::unique_ptr<TDIRManager> dir;
  std::unique_ptr<TUserFilePageMapManager> ufm;

  explicit Container(const std::string& p) : path(p) { Open(kModeCreate); }
  // The managers hold references to those built before them, so teardown runs in reverse, and the
  // old page file is gone before the same path is opened again.
  void Open(uint16_t mode) {
    ufm.reset();
    dir.reset();
    fsm.reset();
    pf.reset();
    pf = std::make_unique<TPageFileManager>(path, mode, "", "", "", false, 4, 16);
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
    dir = std::make_unique<TDIRManager>(*pf, *fsm);
    ufm = std::make_unique<TUserFilePageMapManager>(*pf, *fsm);
  }
  // Gives the file `size` bytes of pages and stores the size, as the file system does.
  void SetSize(TDirItem& item, int64_t size) {
    // A failed ASSERT leaves only this helper: Size keeps its old value and the calling test runs
    // on.
    ASSERT_TRUE(ufm->Resize(item, true, size));
    item.Size = size;
  }
  void Lists(const TDirItem& item, TIntegerArray& maps, TIntegerArray& data) {
    TIntegerArray* m = nullptr;
    TIntegerArray* d = nullptr;
    // The pointers lead to lists the manager hands out; copying them lets a test compare across a
    // later Resize or Open.
    ufm->GetMaps(item, m, d);
    maps = *m;
    data = *d;
  }
};

TEST(PageMapManager, OneByteFileOwnsOneDataPageAndOneUnlinkedMapPage) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  c.dir->CreateFileItem("f", "", "", "");  // takes page 4
  TDirItem item;
  c.SetSize(item, 1);
  TIntegerArray maps, data;
  c.Lists(item, maps, data);
  EXPECT_EQ(maps, TIntegerArray{5});
  EXPECT_EQ(data, TIntegerArray{6}) << "right after the directory page and the page-map page";
  EXPECT_EQ(item.FirstMapPageNo, 5);
  TPageRecord rec;
  ASSERT_TRUE(c.pf->ReadPage(rec, 5, "", 0));
  EXPECT_EQ(rec.NextPageNo, -1);
  EXPECT_EQ(rec.PageType, kPageTypePageMap);
}

TEST(PageMapManager, SecondMapPageAtTheEntriesBoundary) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  TDirItem item;
  c.SetSize(item, kE * kU);
  TIntegerArray maps, data;
  c.Lists(item, maps, data);
  EXPECT_EQ(maps.size(), 1u);
  EXPECT_EQ(data.size(), size_t(kE));
  // Counts used pages rather than free ones, because a new extent raises the free count by itself.
  auto used = [&] { return c.fsm->ExtentCount() * 16 - c.fsm->FreePageCount(); };
  const int32_t usedBefore = used();
  c.SetSize(item, kE * kU + 1);
  c.Lists(item, maps, data);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(data.size(), size_t(kE + 1));
  TPageRecord rec;
  ASSERT_TRUE(c.pf->ReadPage(rec, maps[0], "", 0));
  EXPECT_EQ(rec.NextPageNo, maps[1]);
  EXPECT_EQ(used(), usedBefore + 2) << "one page-map page and one data page";
  // A fresh manager reads the same lists back from the chain.
  const TIntegerArray keptMaps = maps, keptData = data;
  // The item stays in memory with its FirstMapPageNo and Size, which is all the new manager gets
  // to find the chain.
  c.Open(kModeReadWrite);
  c.Lists(item, maps, data);
  EXPECT_EQ(maps, keptMaps);
  EXPECT_EQ(data, keptData);
}

TEST(PageMapManager, GrowthWithinSlackAllocatesNothingAndShrinkToZeroFreesAll) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  TDirItem item;
  c.SetSize(item, 100);
  const int32_t pageCount = c.pf->PageCount();
  const int32_t freeAfterFirst = c.fsm->FreePageCount();
  c.SetSize(item, kU);
  EXPECT_EQ(c.fsm->FreePageCount(), freeAfterFirst);
  // 40 data pages cannot fit in the 16 pages of one extent, so the page file has to grow.
  c.SetSize(item, 40 * kU);
  EXPECT_GT(c.pf->PageCount(), pageCount);
  c.SetSize(item, 0);
  EXPECT_EQ(item.FirstMapPageNo, -1);
  // The three pages still in use are 1 to 3, as the first page handed out is 4.
  EXPECT_EQ(c.fsm->FreePageCount(), int32_t(c.fsm->ExtentCount() * 16 - 3));
}

TEST(PageMapManager, LargeFilesMoveToWhollyFreeExtents) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  c.dir->CreateFileItem("f", "", "", "");
  TDirItem item;
  c.SetSize(item, 10 * kU);
  TIntegerArray maps, data;
  c.Lists(item, maps, data);
  EXPECT_EQ(data.front(), 6);
  EXPECT_EQ(data.back(), 15);
  c.SetSize(item, 20 * kU);
  c.Lists(item, maps, data);
  // Extent 0 supplies pages 16; the rest come from extent 1, which no one else may use.
  EXPECT_EQ(data[10], 16);
  EXPECT_EQ(data[11], 17);
  EXPECT_EQ(data.back(), 25);
  // Extent 1 is offered neither as free nor for sharing, although this file's data fills just 17
  // to 25 of its pages 17 to 32.
  EXPECT_FALSE(c.fsm->ExtentSGAM(1));
  EXPECT_FALSE(c.fsm->ExtentGAM(1));
}

TEST(PageMapManager, ChainShorterThanTheSizeIsReported) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  TDirItem item;
  c.SetSize(item, 3 * kU);
  c.Open(kModeReadWrite);
  // 1021 pages are claimed, but one map page lists at most 1016.
  item.Size = (kE + 5) * kU;  // claims a second page-map page that does not exist
  TIntegerArray maps, data;
  EXPECT_EQ(MessageOf([&] { c.Lists(item, maps, data); }),
            "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  TDirItem none;
  EXPECT_EQ(MessageOf([&] { c.Lists(none, maps, data); }),
            "TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  EXPECT_EQ(MessageOf([&] { c.ufm->DeletePagesFromEOF(none, 1); }),
            "TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  EXPECT_EQ(MessageOf([&] { c.ufm->AppendPages(none, 0, false); }),
            "TUserFilePageMapManager.AppendPages - PageCount <= 0.");
}

TEST(PageMapManager, RangePagesFollowTheByteLayout) {
  ScratchDir d;
  Container c(d.File("a.qdb"));
  TDirItem item;
  TIntegerArray pages;
  EXPECT_TRUE(c.ufm->GetRangePages(item, false, 10, 0, pages));
  EXPECT_TRUE(pages.empty());
  // Offset 5000 lies in the second page (5000 / 4064 = 1), so growing allocates two pages but
  // returns one.
  ASSERT_TRUE(c.ufm->GetRangePages(item, true, 10, 5000, pages));
  item.Size = 5010;
  TIntegerArray maps, data;
  c.Lists(item, maps, data);
  EXPECT_EQ(pages, TIntegerArray{data[1]});
  ASSERT_TRUE(c.ufm->GetRangePages(item, false, 4064, 0, pages));
  EXPECT_EQ(pages, data) << "the end byte's page is included when the file has it";
}

TEST(SortedPtrArray, KeysStaySortedAndDeleteReportsMisses) {
  TSortedPtrArray<int> a;
  EXPECT_EQ(MessageOf([&] { a.Delete(1); }), "TSortedPtrArray.Delete - no elements in array!");
  for (int k : {5, 1, 3}) a.Add(k, std::make_unique<int>(k * 10));
  EXPECT_EQ(a.KeyAt(0), 1);
  EXPECT_EQ(a.KeyAt(2), 5);
  EXPECT_EQ(*a.Find(3), 30);
  EXPECT_EQ(a.Find(4), nullptr);
  EXPECT_EQ(MessageOf([&] { a.Delete(4); }), "TSortedPtrArray.Delete - element not found, key = 4, itemCount = 3!");
  a.Delete(1);
  a.Delete(5);
  a.Delete(99);  // the last element goes whatever the key
  EXPECT_EQ(a.ItemCount(), 0);
}

}  // namespace
}  // namespace quor
