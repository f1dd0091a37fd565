#include "engine/container/ChangeStamp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "engine/container/PageLog.h"
#include "platform/os/File.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// 0 means "no container"; any other value only has to differ from the last one.
uint64_t NonZero(uint64_t h) { return h != 0 ? h : 1; }

uint64_t StatMix(uint64_t h, const std::string& ansiPath) {
  struct stat st {};
  if (::stat(AnsiToUtf8(ansiPath).c_str(), &st) != 0) return Mix(h, 0);
  h = Mix(h, uint64_t(st.st_ino));
  h = Mix(h, uint64_t(st.st_size));
  h = Mix(h, uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec));
  return Mix(h, uint64_t(st.st_ctim.tv_sec) * 1000000000ull + uint64_t(st.st_ctim.tv_nsec));
}

uint64_t NewId() {
  uint64_t id = 0;
  if (getrandom(&id, sizeof id, GRND_NONBLOCK) != ssize_t(sizeof id))
    id = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(getpid()) << 32);
  return id | 1;  // never 0, so a zeroed file is never a valid indicator
}

}  // namespace

uint64_t ReadChangeStamp(const std::string& containerFileName) {
  if (!os::FileExists(containerFileName)) return 0;
  // A plain descriptor: no share locks and nothing that could create or touch the file.
  uint8_t raw[kChangeStampSize];
  const int fd = ::open(AnsiToUtf8(ChangeStampPath(containerFileName)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::pread(fd, raw, sizeof raw, 0);
    ::close(fd);
    const uint64_t id = n == ssize_t(sizeof raw) ? LoadValue<uint64_t>(raw) : 0;
    if (id != 0) return NonZero(Mix(Mix(1, id), LoadValue<uint64_t>(raw + 8)));
  }
  uint64_t h = StatMix(2, containerFileName);
  return NonZero(StatMix(h, TPageLog::PathFor(containerFileName)));
}

TChangeStampWriter::TChangeStampWriter(const std::string& containerFileName)
    : path_(ChangeStampPath(containerFileName)) {
  auto f = os::File::Open(path_, os::Access::ReadWrite, os::Share::Shared, os::Disposition::OpenAlways);
  if (!f) return;
  uint8_t raw[kChangeStampSize] = {};
  if (f->ReadAt(0, raw, sizeof raw) == int64_t(sizeof raw) && LoadValue<uint64_t>(raw) != 0) {
    id_ = LoadValue<uint64_t>(raw);
    counter_ = LoadValue<uint64_t>(raw + 8);
    return;
  }
  id_ = NewId();
  counter_ = 0;
  StoreValue<uint64_t>(raw, id_);
  StoreValue<uint64_t>(raw + 8, counter_);
  if (f->WriteAt(0, raw, sizeof raw) != int64_t(sizeof raw)) id_ = 0;
}

TChangeStampWriter::~TChangeStampWriter() = default;

void TChangeStampWriter::Advance() {
  if (id_ == 0) return;
  ++counter_;
  uint8_t raw[kChangeStampSize];
  StoreValue<uint64_t>(raw, id_);
  StoreValue<uint64_t>(raw + 8, counter_);
  // Written and closed each time: closing hands the bytes to a file server, so that readers on
  // other machines see them (a file made again meanwhile gets this writer's id). Not synced: the
  // indicator tells running readers what changed; after a power loss every reader starts afresh.
  if (auto f = os::File::Open(path_, os::Access::ReadWrite, os::Share::Shared, os::Disposition::OpenAlways))
    f->WriteAt(0, raw, sizeof raw);
}

}  // namespace quor
