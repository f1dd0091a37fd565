// The multi-part stream opener: prefix search in a host file, part headers and the chain of
// part names. Input: byte 0 = flags (bit 0 tolerant open, bits 1-2 part count - 1, bit 3 load
// the parts into memory), then for every part but the last a 16-bit little-endian length, then
// the parts' bytes in order. Parts are written as "h.qdb", "h.qdb1", "h.qdb2", the names the
// writer gives new parts.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/container/QSFSFileCtrl.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("hugefile");
  if (size < 1) return 0;
  const bool tolerant = data[0] & 1;
  const bool inMemory = data[0] & 8;
  const int parts = std::min(3, 1 + ((data[0] >> 1) & 3));
  size_t at = 1;
  dir.Clear();
  const std::string base = dir.File("h.qdb");
  for (int i = 0; i < parts; ++i) {
    size_t len = size - at;
    if (i + 1 < parts) {
      if (size - at < 2) return 0;
      len = std::min<size_t>(size - at - 2, size_t(data[at]) | size_t(data[at + 1]) << 8);
      at += 2;
    }
    fuzz::WriteFile(i == 0 ? base : base + std::to_string(i), data + at, len);
    at += len;
  }

  try {
    TQSFSHugeFile file(base, -1, inMemory, false, true);
    if (!file.InternalOpen(false, tolerant)) return 0;
    const int64_t total = file.Size();
    std::vector<uint8_t> buf(4096);
    // The whole stream front to back, in blocks that straddle part boundaries.
    file.SetPosition(0);
    for (int64_t done = 0; done < total && done < (int64_t(1) << 22);) {
      const int32_t got = file.Read(buf.data(), int32_t(buf.size()));
      if (got <= 0) break;
      done += got;
    }
    // Positioned reads at the edges: before the start, at the end, past the end.
    for (int64_t off : {int64_t(-1), int64_t(0), total - 1, total, total + 100, file.MaximumDataPerPart() - 2}) {
      file.ReadAt(off, buf.data(), 16);
    }
    file.Seek(0, soEnd);
    file.Seek(-10, soCurrent);
    file.Close();
  } catch (const Exception&) {
    // A clear refusal is the expected answer to damaged bytes.
  }
  return 0;
}
