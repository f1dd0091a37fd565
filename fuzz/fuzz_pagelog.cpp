// The page log beside a container: the parser, the reader's view and the writer's replay. The
// input describes log records, each checksummed as a writer would, so that the fuzzer reaches
// committed batches instead of dying on the first checksum: per record a tag byte (bit 0 commit,
// bit 1 raw bytes follow instead of a record, bits 2-3 generation), then for a write a 32-bit
// little-endian offset (bit 31 set: far past any container), a length byte and that many bytes;
// for raw bytes a length byte and the bytes as they stand. The container is a fresh one of two
// pages. Whatever the log holds, the container opens (or refuses with a message), its file never
// grows, and no part is made.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <zlib.h>

#include "engine/container/PageFileManager.h"
#include "engine/container/PageLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

namespace {

void Put(std::vector<uint8_t>& v, const void* p, size_t n) {
  v.insert(v.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}
uint32_t Crc(uint32_t c, const uint8_t* p, size_t n) { return uint32_t(crc32(c, p, uInt(n))); }

std::vector<uint8_t> BuildLog(const uint8_t* data, size_t size) {
  std::vector<uint8_t> log;
  uint32_t batchCrc = 0, records = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t tag = data[at++];
    const uint32_t generation = (tag >> 2) & 3;
    if (tag & 2) {
      if (at >= size) break;
      const size_t want = data[at++];
      const size_t n = std::min(want, size - at);
      Put(log, data + at, n);
      at += n;
    } else if (tag & 1) {
      std::vector<uint8_t> c;
      Put(c, &kPageLogCommitMagic, 4);
      Put(c, &records, 4);
      Put(c, &batchCrc, 4);
      Put(c, &generation, 4);
      const uint32_t crc = Crc(0, c.data(), c.size());
      Put(c, &crc, 4);
      Put(log, c.data(), c.size());
      records = batchCrc = 0;
    } else {
      if (size - at < 5) break;
      uint32_t raw;
      std::memcpy(&raw, data + at, 4);
      const int64_t offset = (raw & 0x80000000u) ? int64_t(raw & 0x7FFFFFFFu) << 24 : int64_t(raw & 0xFFFF);
      const uint32_t length = std::min<uint32_t>(data[at + 4], uint32_t(size - at - 5));
      at += 5;
      std::vector<uint8_t> r;
      Put(r, &kPageLogWriteMagic, 4);
      Put(r, &length, 4);
      Put(r, &offset, 8);
      Put(r, &generation, 4);
      Put(r, data + at, length);
      at += length;
      const uint32_t crc = Crc(0, r.data(), r.size());
      Put(r, &crc, 4);
      batchCrc = Crc(batchCrc, reinterpret_cast<const uint8_t*>(&crc), 4);
      ++records;
      Put(log, r.data(), r.size());
    }
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("pagelog");
  dir.Clear();
  const std::string path = dir.File("c.qdb");
  const std::string logPath = TPageLog::PathFor(path);
  try {
    TPageFileManager pf(path, kModeCreate, "", "", "", false, 1, 16);
    pf.AddPages(2);
    pf.Flush();
  } catch (const Exception&) {
    return 0;
  }
  std::error_code ec;
  const auto sizeBefore = std::filesystem::file_size(path, ec);

  const std::vector<uint8_t> log = BuildLog(data, size);
  ParsePageLog(log.data(), log.size());
  fuzz::WriteFile(logPath, log.data(), log.size());
  for (uint16_t mode : {kModeRead, kModeReadWrite}) {
    try {
      TPageFileManager pf(path, mode, "", "", "", false, 1, 16);
      for (int32_t n = 0; n <= pf.PageCount(); ++n) {
        TPage page(pf.UsableSize());
        pf.ReadPage(page, n);
      }
    } catch (const Exception&) {
      // A clear refusal is an answer too.
    }
  }
  if (std::filesystem::file_size(path, ec) > sizeBefore) __builtin_trap();
  if (std::filesystem::exists(path + "1")) __builtin_trap();
  return 0;
}
