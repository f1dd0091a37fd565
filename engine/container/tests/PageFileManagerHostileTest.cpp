// Container headers forged with a valid checksum: a geometry no writer makes (a page size that is
// not a positive number of whole kilobytes, extents without pages) is refused as a corrupt
// header, before the maps divide by it.
#include "engine/container/PageFileManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;

std::string OpenOutcome(const std::string& path) {
  try {
    TPageFileManager pf(path, kModeRead, "", "", "", false, 4, 16);
    return "page size " + std::to_string(pf.PageSize()) + ", extent " + std::to_string(pf.ExtentPageCount());
  } catch (const Exception& e) {
    return e.Message();
  }
}

TEST(PageFileManagerHostile, ForgedGeometryIsACorruptHeader) {
  const std::string kCorrupt = "TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.";
  const struct {
    int32_t pageSize;
    int32_t extentPageCount;
    std::string answer;
  } cases[] = {
      {0, 16, kCorrupt},
      {-4096, 16, kCorrupt},
      {1000, 16, kCorrupt},
      {4097, 16, kCorrupt},
      {4096, 0, kCorrupt},
      {4096, -16, kCorrupt},
      {2048, 3, "page size 2048, extent 3"},  // unusual but well formed: taken as stored
  };
  ScratchDir dir;
  const std::string path = dir.File("g.qdb");
  { TPageFileManager pf(path, kModeCreate, "", "", "", false, 4, 16); }
  const auto good = ReadAll(path);
  for (const auto& c : cases) {
    auto b = good;
    uint8_t* header = b.data() + kStreamOffset;
    std::memcpy(header + kHdrPageSize, &c.pageSize, 4);
    std::memcpy(header + kHdrExtentPageCount, &c.extentPageCount, 4);
    const uint32_t sum = ContainerHeaderChecksum(header);
    std::memcpy(header + kHdrChecksum, &sum, 4);
    WriteAll(path, b);
    EXPECT_EQ(OpenOutcome(path), c.answer) << c.pageSize << " / " << c.extentPageCount;
  }
}

}  // namespace
}  // namespace quor
