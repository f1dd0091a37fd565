// Page transfers of the page file, plain and encrypted, against plain positioned reads and writes
// of the same bytes, all in one run. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/PageFileManager.h"
#include "engine/container/QSingleFileSystem.h"

namespace {

using quor::TPage;
using quor::TPageFileManager;

constexpr int kPageSize = 4096;
constexpr int64_t kTotalBytes = 64LL << 20;
constexpr int kPages = int(kTotalBytes / kPageSize);

std::string Folder() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-container-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/";
  }();
  return dir;
}

// One container per kind, created once with all pages written.
TPageFileManager& Container(bool encrypted) {
  static std::map<bool, std::unique_ptr<TPageFileManager>> files;
  auto& pf = files[encrypted];
  if (!pf) {
    std::string name = Folder() + (encrypted ? "enc.qdb" : "plain.qdb");
    pf = std::make_unique<TPageFileManager>(name, quor::kModeCreate, encrypted ? "bench password" : "", "", "",
                                            false, kPageSize / 1024, 16);
    if (!pf->AddPages(kPages)) std::abort();
    TPage page(pf->UsableSize());
    page.EncryptionType = encrypted ? quor::kEncryptionAES : quor::kEncryptionNone;
    for (int n = 1; n <= kPages; ++n) {
      std::memset(page.pData, n, size_t(pf->UsableSize()));
      if (!pf->WritePage(page, n)) std::abort();
    }
  }
  return *pf;
}

int RawFile() {
  static int fd = [] {
    int f = ::open((Folder() + "raw.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (f < 0 || ::ftruncate(f, int64_t(kPages + 1) * kPageSize) != 0) std::abort();
    std::vector<char> block(kPageSize, 1);
    for (int n = 1; n <= kPages; ++n)
      if (::pwrite(f, block.data(), kPageSize, off_t(n) * kPageSize) != kPageSize) std::abort();
    return f;
  }();
  return fd;
}

void BM_RawPread(benchmark::State& state) {
  int fd = RawFile();
  std::vector<char> block(kPageSize);
  for (auto _ : state)
    for (int n = 1; n <= kPages; ++n)
      if (::pread(fd, block.data(), kPageSize, off_t(n) * kPageSize) != kPageSize) state.SkipWithError("pread");
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_RawPwrite(benchmark::State& state) {
  int fd = RawFile();
  std::vector<char> block(kPageSize, 7);
  for (auto _ : state)
    for (int n = 1; n <= kPages; ++n)
      if (::pwrite(fd, block.data(), kPageSize, off_t(n) * kPageSize) != kPageSize) state.SkipWithError("pwrite");
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_ReadPage(benchmark::State& state) {
  TPageFileManager& pf = Container(state.range(0) != 0);
  TPage page(pf.UsableSize());
  for (auto _ : state)
    for (int n = 1; n <= kPages; ++n)
      if (!pf.ReadPage(page, n)) state.SkipWithError("ReadPage");
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// The cost without the per-thread key schedule cache: hash and key expansion for every page.
void BM_ReadPageFreshCipher(benchmark::State& state) {
  TPageFileManager& pf = Container(true);
  TPage page(pf.UsableSize());
  for (auto _ : state)
    for (int n = 1; n <= kPages; ++n) {
      quor::ClearCipherCache();
      if (!pf.ReadPage(page, n)) state.SkipWithError("ReadPage");
    }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// One pass over every page of the container, writing `page` to each.
void WriteEveryPage(TPageFileManager& pf, TPage& page, benchmark::State& state) {
  for (int n = 1; n <= kPages; ++n)
    if (!pf.WritePage(page, n)) state.SkipWithError("WritePage");
}

void BM_WritePage(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  TPageFileManager& pf = Container(encrypted);
  TPage page(pf.UsableSize());
  page.EncryptionType = encrypted ? quor::kEncryptionAES : quor::kEncryptionNone;
  std::memset(page.pData, 9, size_t(pf.UsableSize()));
  // The buffer is encrypted in place on each write; its content does not matter here.
  for (auto _ : state) WriteEveryPage(pf, page, state);
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// Pages written since the last flush are new to the container and go straight to the file; a
// container whose pages were all flushed logs every rewrite until its next flush. This is that
// case: the 64 MB rewritten after a flush, without one at the end.
void BM_RewriteFlushedPage(benchmark::State& state) {
  TPageFileManager& pf = Container(false);
  pf.Flush();
  TPage page(pf.UsableSize());
  std::memset(page.pData, 8, size_t(pf.UsableSize()));
  for (auto _ : state) WriteEveryPage(pf, page, state);
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// The same 64 MB made safe on the device at the end, as a bulk load that flushes does.
void BM_WritePageFlushed(benchmark::State& state) {
  TPageFileManager& pf = Container(false);
  TPage page(pf.UsableSize());
  std::memset(page.pData, 9, size_t(pf.UsableSize()));
  for (auto _ : state) {
    WriteEveryPage(pf, page, state);
    pf.Flush();
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// What the tester does for each result: append one record-sized piece to an inner file and flush
// the container, so that the result survives a power loss. Reported per append + flush.
void BM_AppendFlush(benchmark::State& state) {
  const std::string name = Folder() + "append.qdb";
  quor::TQSingleFileSystem fs(name, quor::kModeCreate, false, "", "", "", kPageSize / 1024, 16);
  const int32_t h = fs.FileOpen("results.dat", quor::kModeCreate);
  std::vector<uint8_t> record(300, 5);
  int64_t at = 0;
  for (auto _ : state) {
    fs.FileSeek(h, 0, at);
    if (fs.FileWrite(h, record.data(), int32_t(record.size())) != int32_t(record.size()))
      state.SkipWithError("FileWrite");
    at += int64_t(record.size());
    fs.Flush();
  }
  fs.FileClose(h);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawPread)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawPwrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadPage)->Arg(0)->Arg(1)->ArgName("encrypted")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadPageFreshCipher)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WritePage)->Arg(0)->Arg(1)->ArgName("encrypted")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RewriteFlushedPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WritePageFlushed)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AppendFlush)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Collects the time per iteration of each run so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/min_time"));
      times_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto t = [&](const char* n) {
      auto it = times_.find(n);
      return it == times_.end() ? 0.0 : it->second;
    };
    auto ratio = [&](const char* what, const char* base, const char* num) {
      if (t(num) > 0 && t(base) > 0) std::printf("%-46s %6.1f%%\n", what, 100.0 * t(base) / t(num));
    };
    std::printf("\nThroughput ratios (64 MB of 4 KB pages):\n");
    ratio("plain ReadPage / raw pread", "BM_RawPread", "BM_ReadPage/encrypted:0");
    ratio("plain WritePage / raw pwrite", "BM_RawPwrite", "BM_WritePage/encrypted:0");
    ratio("plain rewrite of flushed pages / raw pwrite", "BM_RawPwrite", "BM_RewriteFlushedPage");
    ratio("encrypted ReadPage / plain ReadPage", "BM_ReadPage/encrypted:0", "BM_ReadPage/encrypted:1");
    ratio("encrypted WritePage / plain WritePage", "BM_WritePage/encrypted:0", "BM_WritePage/encrypted:1");
    ratio("encrypted ReadPage, fresh cipher / plain", "BM_ReadPage/encrypted:0", "BM_ReadPageFreshCipher");
    const double plain = t("BM_ReadPage/encrypted:0") + t("BM_WritePage/encrypted:0");
    const double enc = t("BM_ReadPage/encrypted:1") + t("BM_WritePage/encrypted:1");
    const double raw = t("BM_RawPread") + t("BM_RawPwrite");
    if (plain > 0 && raw > 0) std::printf("%-44s %6.1f%%\n", "plain page I/O / raw (read + write)", 100.0 * raw / plain);
    if (plain > 0 && enc > 0) std::printf("%-44s %6.1f%%\n", "encrypted / plain page I/O (read + write)", 100.0 * plain / enc);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
