#include "engine/container/FreeSpaceManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;

struct Container {
  std::string path;
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;

  Container(const std::string& p, int pageSizeKB = 4, int epc = 16) : path(p) {
    pf = std::make_unique<TPageFileManager>(path, kModeCreate, "", "", "", false, pageSizeKB, epc);
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
  }
  // Drops the maps and loads them again from the file.
  void Reopen() {
    fsm.reset();
    pf.reset();
    pf = std::make_unique<TPageFileManager>(path, kModeReadWrite, "", "", "", false, 4, 16);
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
  }
  TIntegerArray Get(int32_t count, int32_t nearPage, bool uniform) {
    TIntegerArray pages;
    EXPECT_TRUE(fsm->GetPages(count, nearPage, pages, uniform));
    return pages;
  }
};

TEST(FreeSpaceManager, GeometryOfFourKilobytePages) {
  const TFreeSpaceGeometry g(4096, 16);
  EXPECT_EQ(g.PFSByteCount, 4064);
  EXPECT_EQ(g.ExtentsPerPFS, 2032);
  EXPECT_EQ(g.GAMByteCount, 4064);
  EXPECT_EQ(g.ExtentsPerGAM, 32512);
}

// Sizes only a damaged header holds give no geometry (and divide by nothing on the way).
TEST(FreeSpaceManager, GeometryOfImpossibleSizesIsInvalid) {
  const struct {
    int32_t pageSize, extentPageCount;
  } cases[] = {{4096, 0}, {4096, -16}, {0, 16}, {-4096, 16}, {kPageHeaderSize, 16},
               {kPageHeaderSize + 1, 16}, {4096, INT32_MAX}, {INT32_MAX, 1}, {INT32_MIN, INT32_MIN}};
  for (const auto& c : cases) {
    const TFreeSpaceGeometry g(c.pageSize, c.extentPageCount);
    EXPECT_FALSE(g.Valid()) << c.pageSize << " " << c.extentPageCount;
    EXPECT_EQ(g.ExtentsPerPFS, 0) << c.pageSize << " " << c.extentPageCount;
  }
}

TEST(FreeSpaceManager, FastChecksumAgreesWithThePageChecksum) {
  const auto data = Bytes(5000, 77);
  for (int length : {0, 3, 4, 7, 8, 31, 32, 36, 100, 3584, 4064, 4999})
    EXPECT_EQ(XorChecksum(data.data(), length), PageChecksum(kChecksumXor, data.data(), length)) << length;
}

TEST(FreeSpaceManager, FirstMixedAllocationBuildsExtentZeroWithItsMapPages) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  EXPECT_EQ(c.Get(1, 0, false), TIntegerArray{4});
  EXPECT_EQ(c.pf->PageCount(), 17);
  EXPECT_EQ(c.pf->PFSPageCount(), 1);
  EXPECT_EQ(c.pf->GAMPageCount(), 1);
  c.Reopen();
  for (int32_t p : {1, 2, 3, 4}) EXPECT_FALSE(c.fsm->IsPageFree(p)) << p;
  EXPECT_TRUE(c.fsm->IsPageFree(5));
  EXPECT_FALSE(c.fsm->ExtentGAM(0));
  EXPECT_TRUE(c.fsm->ExtentSGAM(0));
  EXPECT_EQ(c.fsm->MixedExtentCount(), 1);
  // Mixed requests keep filling extent 0, in page order.
  EXPECT_EQ(c.Get(3, 0, false), (TIntegerArray{5, 6, 7}));
}

TEST(FreeSpaceManager, FirstUniformAllocationTakesAWhollyFreeExtent) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  EXPECT_EQ(c.Get(1, 0, true), TIntegerArray{17});
  EXPECT_EQ(c.pf->PageCount(), 33);
  EXPECT_FALSE(c.fsm->ExtentGAM(1));
  EXPECT_FALSE(c.fsm->ExtentSGAM(1));
  EXPECT_EQ(c.fsm->FreeExtentCount(), 0);
  // Only the near step finds the reserved extent again; a mixed request goes to extent 0.
  EXPECT_EQ(c.Get(1, 18, true), TIntegerArray{18});
  EXPECT_EQ(c.Get(1, 0, false), TIntegerArray{4});
}

TEST(FreeSpaceManager, FreeingAWholeExtentMakesItAvailableToUniformRequestsAgain) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  const TIntegerArray extent1 = c.Get(16, 17, true);
  ASSERT_EQ(extent1.front(), 17);
  ASSERT_EQ(extent1.back(), 32);
  EXPECT_FALSE(c.fsm->ExtentGAM(1));
  c.fsm->FreePages(extent1);
  c.Reopen();
  EXPECT_TRUE(c.fsm->ExtentGAM(1));
  EXPECT_FALSE(c.fsm->ExtentSGAM(1));
  EXPECT_EQ(c.fsm->FreeExtentCount(), 1);
  // With no near extent, the scan hands the wholly free extent to a uniform request.
  EXPECT_EQ(c.Get(2, 9999, true), (TIntegerArray{17, 18}));
  EXPECT_EQ(c.pf->PageCount(), 33) << "no growth while a free extent exists";

  // An extent that still holds a map page keeps its bits when its other pages are freed.
  const TIntegerArray inZero = c.Get(13, 0, false);
  c.fsm->FreePages(inZero);
  EXPECT_FALSE(c.fsm->ExtentGAM(0));
}

TEST(FreeSpaceManager, FreeIgnoresPagesOutsideTheContainerAndNearBeyondTheEnd) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  const TIntegerArray got = c.Get(2, 0, false);
  c.fsm->FreePages({got[0], 9999, 0, -3});
  EXPECT_TRUE(c.fsm->IsPageFree(got[0]));
  EXPECT_FALSE(c.fsm->IsPageFree(got[1]));
  // A near page beyond the last extent skips the near step.
  EXPECT_EQ(c.Get(1, 5000, false), TIntegerArray{4});
}

TEST(FreeSpaceManager, SecondPfsPageAppearsWithExtent2032) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  // Extent 0 gives 13 pages, extents 1..2031 give 16 each: one page more needs extent 2032.
  const int32_t before = 13 + 2031 * 16;
  const TIntegerArray pages = c.Get(before + 1, 0, false);
  ASSERT_EQ(int32_t(pages.size()), before + 1);
  EXPECT_EQ(c.pf->PFSPageCount(), 2);
  EXPECT_EQ(c.pf->GAMPageCount(), 1);
  EXPECT_EQ(c.fsm->PFSPageMap(), (TIntegerArray{1, 32513}));
  EXPECT_EQ(pages.back(), 32514) << "the PFS page takes the extent's first page";
  c.Reopen();
  EXPECT_FALSE(c.fsm->IsPageFree(32513));
  EXPECT_FALSE(c.fsm->IsPageFree(32514));
  EXPECT_TRUE(c.fsm->IsPageFree(32515));
  EXPECT_TRUE(c.fsm->ExtentSGAM(2032));
}

TEST(FreeSpaceManager, SecondGamPageAppearsAtTheGamBoundary) {
  ScratchDir dir;
  // 1 KB pages keep the file small: 496 extents per PFS page, 7936 per GAM page.
  Container c(dir.File("a.qdb"), 1, 16);
  const TFreeSpaceGeometry& g = c.fsm->Geometry();
  ASSERT_EQ(g.ExtentsPerPFS, 496);
  ASSERT_EQ(g.ExtentsPerGAM, 7936);
  // Extents before the boundary: 7936, of which 16 start a PFS page (one of them also the GAM).
  const int32_t before = 7936 * 16 - 16 /*PFS pages*/ - 2 /*GAM and SGAM*/;
  const TIntegerArray pages = c.Get(before + 1, 0, false);
  ASSERT_EQ(int32_t(pages.size()), before + 1);
  EXPECT_EQ(c.pf->GAMPageCount(), 2);
  EXPECT_EQ(c.fsm->GAMPageMap(), (TIntegerArray{2, 2 + 7936 * 16}));
  EXPECT_EQ(pages.back(), 4 + 7936 * 16);
  c.Reopen();
  EXPECT_FALSE(c.fsm->IsPageFree(3 + 7936 * 16)) << "the SGAM twin";
  EXPECT_EQ(c.fsm->ExtentCount(), 7937);
}

TEST(FreeSpaceManager, FailedGrowthLeavesNothingAllocated) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  c.Get(1, 0, false);
  const int32_t freeBefore = c.fsm->FreePageCount();
  os::SetFaultHook([](os::FaultOp op, const std::string&, size_t count) -> int64_t {
    return op == os::FaultOp::SetSize ? -1 : int64_t(count);
  });
  TIntegerArray pages;
  EXPECT_FALSE(c.fsm->GetPages(40, 0, pages, false));
  os::SetFaultHook(nullptr);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(c.fsm->FreePageCount(), freeBefore);
  EXPECT_EQ(c.fsm->ExtentCount(), 1);
  EXPECT_EQ(c.pf->PFSPageCount(), 1);
  EXPECT_EQ(c.Get(40, 0, false).size(), 40u);
}

TEST(FreeSpaceManager, DamagedMapsAreReported) {
  ScratchDir dir;
  Container c(dir.File("a.qdb"));
  c.Get(1, 0, false);
  EXPECT_EQ(MessageOf([&] { c.fsm->SavePFS({1, 1}); }),
            "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  EXPECT_EQ(MessageOf([&] { c.fsm->SaveGAM({}); }),
            "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  c.fsm.reset();
  c.pf.reset();
  FlipByte(c.path, 2 * 4096 + 40);  // inside the GAM page's data
  EXPECT_EQ(MessageOf([&] { c.Reopen(); }), "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2");
}

}  // namespace
}  // namespace quor
