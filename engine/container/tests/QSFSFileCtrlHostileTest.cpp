// Damaged and hand-made multi-part files: the chain of part headers and the search for a
// container behind foreign bytes. Each either opens with the parts that are sound or is refused;
// a refusal of the first part becomes the page file's "has corrupted header" message.
#include "engine/container/QSFSFileCtrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/container/PageFileManager.h"
#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;
using Bytes_ = std::vector<uint8_t>;

constexpr int64_t kMax = 1000;  // part size of the hand-made chains: 720 data bytes per part

Bytes_ PartHeader(int64_t maxPartSize, const std::string& next) {
  Bytes_ h(TQSFSHugeFile::kPartHeaderSize, 0);
  std::memcpy(h.data(), TQSFSHugeFile::kPartMagic, 8);
  std::memcpy(h.data() + 8, &maxPartSize, 8);
  std::memcpy(h.data() + TQSFSHugeFile::kNextNameOffset, next.data(),
              std::min<size_t>(next.size(), TQSFSHugeFile::kNextNameSize));
  return h;
}

// A part: its header and `data` bytes of filler; full parts of a chain hold kMax bytes in all.
Bytes_ Part(int64_t maxPartSize, const std::string& next, size_t data) {
  Bytes_ p = PartHeader(maxPartSize, next);
  p.resize(p.size() + data, 'd');
  return p;
}

constexpr size_t kFull = size_t(kMax) - TQSFSHugeFile::kPartHeaderSize;

struct ChainCase {
  const char* what;
  std::function<std::vector<Bytes_>()> parts;  // h.qdb, h.qdb1, h.qdb2 (empty: not written)
  const char* strict;    // answer of a strict open
  const char* tolerant;  // answer of a tolerant open
};

std::string Open(const std::string& base, bool tolerant) {
  TQSFSHugeFile file(base, -1, false, false, true);
  if (!file.InternalOpen(false, tolerant)) return "refused";
  // Every byte the stream claims is there to be read.
  Bytes_ all(size_t(std::max<int64_t>(file.Size(), 0)));
  const int32_t got = file.ReadAt(0, all.data(), int32_t(all.size()));
  return "parts " + std::to_string(file.PartCount()) + ", size " + std::to_string(file.Size()) +
         (got == int32_t(all.size()) ? "" : ", read " + std::to_string(got));
}

TEST(QSFSFileCtrlHostile, DamagedPartChainsOpenWithTheirSoundPartsOrAreRefused) {
  const std::string host = std::string(300, 'h') + "ZRMV";  // a false start of a part header
  const ChainCase cases[] = {
      {"empty file", [] { return std::vector<Bytes_>{Bytes_{}}; }, "refused", "refused"},
      {"truncated part header", [] { auto p = PartHeader(kMax, ""); p.resize(100); return std::vector<Bytes_>{p}; }, "refused", "refused"},
      {"wrong part magic", [] { auto p = Part(kMax, "", 10); p[3] = 'x'; return std::vector<Bytes_>{p}; }, "refused", "refused"},
      {"part size 0", [] { return std::vector<Bytes_>{Part(0, "", 10)}; }, "refused", "refused"},
      {"part size no larger than its header", [] { return std::vector<Bytes_>{Part(280, "", 10)}; }, "refused", "refused"},
      {"part size negative", [] { return std::vector<Bytes_>{Part(-1, "", 10)}; }, "refused", "refused"},
      {"part size beyond 2^31-1", [] { return std::vector<Bytes_>{Part(int64_t(1) << 40, "", 10)}; }, "refused", "refused"},
      {"sound chain of three", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb1", kFull), Part(kMax, "h.qdb2", kFull), Part(kMax, "", 5)}; }, "parts 3, size 1445", "parts 3, size 1445"},
      {"next part missing", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb1", kFull), Part(kMax, "gone", kFull)}; }, "refused", "parts 2, size 1440"},
      {"next part with wrong magic", [] {
         auto second = Part(kMax, "", 5);
         second[0] = 'Q';
         return std::vector<Bytes_>{Part(kMax, "h.qdb1", kFull), second};
       }, "refused", "parts 1, size 720"},
      {"part short of its size names a next part", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb1", 10), Part(kMax, "", 5)}; }, "refused", "parts 1, size 10"},
      {"chain loops back to the first part", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb1", kFull), Part(kMax, "h.qdb", kFull)}; }, "refused", "parts 2, size 1440"},
      {"part names itself", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb", kFull)}; }, "refused", "parts 1, size 720"},
      {"next name with a folder", [] { return std::vector<Bytes_>{Part(kMax, "../h.qdb1", kFull), Part(kMax, "", 5)}; }, "refused", "parts 1, size 720"},
      {"next name \"..\"", [] { return std::vector<Bytes_>{Part(kMax, "..", kFull)}; }, "refused", "parts 1, size 720"},
      {"next name without terminator", [] { return std::vector<Bytes_>{Part(kMax, std::string(300, 'n'), kFull)}; }, "refused", "parts 1, size 720"},
      {"later part larger than the part size", [] { return std::vector<Bytes_>{Part(kMax, "h.qdb1", kFull), Part(kMax, "", kFull + 500)}; }, "parts 2, size 1440", "parts 2, size 1440"},
      {"container behind foreign bytes", [host] {
         Bytes_ p(host.begin(), host.end());
         auto part = Part(TQSFSHugeFile::kUnlimitedPartSize, "", 0);
         part.insert(part.end(), kContainerMagic, kContainerMagic + 8);
         part.resize(part.size() + 50, 'c');
         p.insert(p.end(), part.begin(), part.end());
         return std::vector<Bytes_>{p};
       }, "parts 1, size 58", "parts 1, size 58"},
      {"foreign bytes without a container", [host] { return std::vector<Bytes_>{Bytes_(host.begin(), host.end())}; }, "refused", "refused"},
      {"part magic at the very end", [host] {
         Bytes_ p(host.begin(), host.end());
         auto h = PartHeader(TQSFSHugeFile::kUnlimitedPartSize, "");
         p.insert(p.end(), h.begin(), h.end());
         return std::vector<Bytes_>{p};
       }, "refused", "refused"},
  };
  ScratchDir dir;
  const std::string base = dir.File("h.qdb");
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) std::remove((i == 0 ? base : base + std::to_string(i)).c_str());
    const auto parts = c.parts();
    for (size_t i = 0; i < parts.size(); ++i) WriteAll(i == 0 ? base : base + std::to_string(i), parts[i]);
    const std::string strict = Open(base, false), tolerant = Open(base, true);
    EXPECT_EQ(strict, c.strict) << c.what;
    EXPECT_EQ(tolerant, c.tolerant) << c.what;
  }
}

}  // namespace
}  // namespace quor
