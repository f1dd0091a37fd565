// Throughput and ratio of the compression modes on 10 MB of mixed text and 10 MB of random bytes,
// with zlib levels 1 and 6 (compress2) as the reference points measured in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/QTblCompress.h"

namespace {

// Registers four benchmarks that pack or unpack the same two 10 MB inputs, two through the table
// engine's buffer calls and two through zlib directly. Input() builds both buffers once from fixed
// seeds, so every benchmark in a run sees identical bytes. The two decompression benchmarks pack
// their data before the timed loop starts. All four report through SetCounters, which makes their
// speeds and ratios comparable, and the Apply functions choose which mode or level meets which
// input.
constexpr size_t kSize = 10 * 1024 * 1024;

std::vector<uint8_t> MixedText() {
  // The raw generator output is reduced with % instead of a standard distribution, because only
  // the generator's sequence is fixed by the standard; the bytes are therefore the same with every
  // library.
  std::mt19937 rng(42);
  static const char* words[] = {"запись", "таблица", "индекс", "значение", "ответ", "вопрос", "тест",
                                "record", "value", "index", "answer", "2026-12-20", "12:34:56", "id="};
  std::vector<uint8_t> out;
  out.reserve(kSize + 64);
  std::vector<std::string> lines;
  while (out.size() < kSize) {
    // The empty check comes first, so the first pass cannot take a remainder by zero.
    if (!lines.empty() && rng() % 5 == 0) {  // verbatim repeat of an earlier line
      const std::string& l = lines[rng() % lines.size()];
      out.insert(out.end(), l.begin(), l.end());
      continue;
    }
    std::string line;
    const int n = 4 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; i++) {
      // The 14 must equal the number of entries in words: a smaller value drops words, a larger
      // one reads past the array.
      line += words[rng() % 14];
      line += (rng() % 7 == 0) ? ", " : " ";
      if (rng() % 9 == 0) line += std::to_string(rng() % 100000);
    }
    line += "\r\n";
    // Only the first 5000 lines are kept for repeats, so later copies can lie far back in the
    // text, beyond deflate's 32 KB window.
    if (lines.size() < 5000) lines.push_back(line);
    out.insert(out.end(), line.begin(), line.end());
  }
  // The last line usually overshoots; trimming gives both inputs exactly kSize bytes, though it
  // may split a UTF-8 character.
  out.resize(kSize);
  return out;
}

std::vector<uint8_t> RandomBytes() {
  std::mt19937 rng(7);
  std::vector<uint8_t> out(kSize);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

const std::vector<uint8_t>& Input(int kind) {
  // Both statics are built on the first call, whichever kind is asked for. Callers fetch their
  // input before the timed loop, so generation is never measured.
  static const std::vector<uint8_t> text = MixedText();
  static const std::vector<uint8_t> random = RandomBytes();
  return kind == 0 ? text : random;
}

void SetCounters(benchmark::State& state, size_t in, size_t out) {
  // Speed counts uncompressed bytes in both directions. The ratio is packed size over original, so
  // 2.5 MB from 10 MB gives 0.25 and lower is better.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
}

void BM_FrontEndCompress(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(1)));
  const int mode = static_cast<int>(state.range(0));
  size_t outSize = 0;
  for (auto _ : state) {
    // Declared inside the loop, so releasing the result is part of each timed iteration.
    std::unique_ptr<uint8_t[]> out;
    if (!quor::zrCompressBuffer(in.data(), in.size(), out, mode, outSize)) state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(out.get());
  }
  SetCounters(state, in.size(), outSize);
}

void BM_FrontEndDecompress(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(1)));
  const int mode = static_cast<int>(state.range(0));
  std::unique_ptr<uint8_t[]> packed;
  size_t packedSize = 0;
  if (!quor::zrCompressBuffer(in.data(), in.size(), packed, mode, packedSize)) {
    state.SkipWithError("compress failed");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out;
    // The size goes in as the expected length and is checked afterwards; comparing it before
    // memcmp keeps the compare within both buffers.
    size_t size = in.size();
    if (!quor::zrDecompressBuffer(packed.get(), packedSize, out, mode, size) || size != in.size() ||
        std::memcmp(out.get(), in.data(), size) != 0)
      state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out.get());
  }
  SetCounters(state, in.size(), packedSize);
}

// Plain zlib at a given level: the reference the modes are compared with.
void BM_ZlibCompress(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(1)));
  const int level = static_cast<int>(state.range(0));
  // compressBound covers the worst case, so random bytes that grow slightly still fit.
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())));
  uLongf outLen = 0;
  for (auto _ : state) {
    // compress2 reads outLen as capacity and overwrites it with the packed size, so it must be
    // restored before each call.
    outLen = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &outLen, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
      state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, in.size(), outLen);
}

void BM_ZlibDecompress(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(1)));
  const int level = static_cast<int>(state.range(0));
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(in.size())));
  uLongf packedLen = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &packedLen, in.data(), static_cast<uLong>(in.size()), level);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    uLongf outLen = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &outLen, packed.data(), packedLen) != Z_OK) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, in.size(), packedLen);
}

// Arguments: {mode or level, input kind (0 = mixed text, 1 = random bytes)}.
void ModeArgs(benchmark::internal::Benchmark* b) {
  // Gives six runs per benchmark; the first argument is read back as range(0), the second as
  // range(1).
  for (int kind : {0, 1})
    for (int mode : {1, 2, 3}) b->Args({mode, kind});
  b->ArgNames({"mode", "random"})->Unit(benchmark::kMillisecond)->Iterations(2);
}
void LevelArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int level : {1, 6}) b->Args({level, kind});
  b->ArgNames({"level", "random"})->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_FrontEndCompress)->Apply(ModeArgs);
BENCHMARK(BM_FrontEndDecompress)->Apply(ModeArgs);
BENCHMARK(BM_ZlibCompress)->Apply(LevelArgs);
BENCHMARK(BM_ZlibDecompress)->Apply(LevelArgs);

}  // namespace

BENCHMARK_MAIN();
