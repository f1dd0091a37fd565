// Shared pieces of the fuzz targets: a scratch folder of this process and whole-file writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/os/Clock.h"

namespace quor::fuzz {

// One folder per process, removed at exit; parallel jobs (-jobs=N) do not share files.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            ("quor_fuzz_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Empties the folder: files a previous input made (new parts, say) must not leak into the next.
  void Clear() const {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The input of the table targets: 16-bit little-endian lengths of T.dat, T.idx and T.bif, those
// files, then T.bdf. Empties `dir` and writes each file that has bytes; false for an input too
// short to hold the lengths.
inline bool WriteTableFiles(const ScratchDir& dir, const uint8_t* data, size_t size) {
  if (size < 6) return false;
  const char* names[4] = {"T.dat", "T.idx", "T.bif", "T.bdf"};
  dir.Clear();
  size_t at = 6;
  for (int i = 0; i < 4; ++i) {
    const size_t left = size - at;
    const size_t length = i == 3 ? left : std::min<size_t>(left, size_t(data[2 * i]) | size_t(data[2 * i + 1]) << 8);
    if (length > 0) WriteFile(dir.File(names[i]), data + at, length);
    at += length;
  }
  return true;
}

// Password checks wait out a minimum duration unless the tick source has moved on; a source
// that jumps a second per call keeps every check instant.
inline void UseJumpingTicks() {
  static uint32_t ticks = 0;
  os::SetTickSource([] { return ticks += 1000; });
}

}  // namespace quor::fuzz
