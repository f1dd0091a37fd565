// The container opener: container header, directory, free-space maps and page maps, as the
// single file system meets them. The input is the whole container file (part header included,
// foreign bytes before it allowed). Each input is opened read-only - every folder listed, every
// file opened and read to its end, the integrity check run - and then read-write, where a file
// is written, one is deleted and the container flushed, so that damaged maps meet the
// allocator too. Encrypted containers are opened with the password "fuzz" (the seeds use it).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

namespace {

constexpr int32_t kAnyAttr = 0x3F;
constexpr int64_t kReadCap = int64_t(1) << 22;  // a file claiming gigabytes is read in part

void Walk(TQSingleFileSystem& fs, const std::string& folder, int depth, std::vector<std::string>& files) {
  if (depth > 8) return;
  TSearchRec rec;
  int rc = fs.FindFirst(folder + "*", kAnyAttr, rec);
  std::vector<std::string> sub;
  for (int n = 0; rc == 0 && n < 10000; ++n) {
    const std::string path = folder + rec.Name;
    if (rec.Attr & 0x10) {
      sub.push_back(path);
    } else {
      files.push_back(path);
    }
    rc = fs.FindNext(rec);
  }
  fs.FindClose(rec);
  for (auto& s : sub) Walk(fs, s + "\\", depth + 1, files);
}

void ReadEverything(TQSingleFileSystem& fs, std::vector<std::string>& files) {
  Walk(fs, "", 0, files);
  std::vector<uint8_t> buf(8192);
  for (auto& path : files) {
    const int32_t h = fs.FileOpen(path, kModeRead, "fuzz");
    if (h < 0) continue;
    const int64_t size = fs.FileSize(h);
    for (int64_t done = 0; done < size && done < kReadCap;) {
      const int32_t got = fs.FileRead(h, buf.data(), int32_t(buf.size()));
      if (got <= 0) break;
      done += got;
    }
    fs.FileSeek(h, 0, size > 3 ? size - 3 : 0);
    fs.FileRead(h, buf.data(), 100);
    fs.FileClose(h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("container");
  static bool ticks = (fuzz::UseJumpingTicks(), true);
  (void)ticks;
  const std::string name = dir.File("c.qdb");

  fuzz::WriteFile(name, data, size);
  std::vector<std::string> files;
  try {
    TQSingleFileSystem fs(name, kModeRead, false, "fuzz", "", "", 4, 8);
    ReadEverything(fs, files);
  } catch (const Exception&) {
  }
  try {
    TQSingleFileSystem::CheckContainer(name, "fuzz");
  } catch (const Exception&) {
  }

  fuzz::WriteFile(name, data, size);
  try {
    TQSingleFileSystem fs(name, kModeReadWrite, false, "fuzz", "", "", 4, 8);
    std::vector<uint8_t> payload(5000, 0x5A);
    const int32_t h = fs.FileOpen("\\fuzz.new", kModeCreate);
    if (h >= 0) {
      fs.FileWrite(h, payload.data(), int32_t(payload.size()));
      fs.FileSetSize(h, 1000);
      fs.FileClose(h);
    }
    if (!files.empty()) fs.DeleteFile(files.front());
    fs.Flush();
  } catch (const Exception&) {
  }
  return 0;
}
