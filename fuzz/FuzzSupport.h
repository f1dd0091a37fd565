// Shared pieces of the fuzz targets: a scratch folder of this process and whole-file writes.
#pragma once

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

// Password checks wait out a minimum duration unless the tick source has moved on; a source
// that jumps a second per call keeps every check instant.
inline void UseJumpingTicks() {
  static uint32_t ticks = 0;
  os::SetTickSource([] { return ticks += 1000; });
}

}  // namespace quor::fuzz
