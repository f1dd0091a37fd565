// Throughput of inner files of a container against the same bytes written to a plain file, and
// against SQLite's incremental BLOB I/O, measured in one run.
//   bench_sfs [FOLDER] [MB]
// Sequential: MB megabytes in 64 KB calls, written then read back. Random: 10 000 writes of 100
// bytes at random positions of that file. Each figure is the best of five rounds and times the
// transfers alone: creating, closing and flushing to the device are left out for every peer.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"
#include "platform/os/File.h"

using namespace quor;

namespace {

// Runs one workload against three stores and compares their best times. main prepares a single
// chunk and a single list of offsets and hands them to PlainFile, Container and Sqlite in turn, so
// each peer moves the same bytes to the same positions. Within a peer the order matters: the last
// write round leaves behind the file that the read and random rounds use. Each returns its times
// in seconds, which main turns into rates and percentages. Any failed check ends the process
// before a table is printed.
constexpr int kChunk = 64 * 1024;
constexpr int kRandomWrites = 10000;
constexpr int kRandomSize = 100;
constexpr int kRounds = 5;

// Best of kRounds rounds of `body`; `setUp` and `tearDown` run around each round, untimed.
double Seconds(const std::function<void()>& body, const std::function<void()>& setUp = [] {},
               const std::function<void()>& tearDown = [] {}) {
  // Starts far above any real time, so the first round always replaces it.
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    setUp();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    // Runs after the second clock reading, so work moved here stays out of the figure.
    tearDown();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// The transfer itself is passed as the argument, so it runs in every build, unlike the expression
// of an assert.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_sfs: %s failed\n", what);
    std::exit(1);
  }
}

// Seconds for the best round: write and read cover the whole file, random covers all kRandomWrites
// writes.
struct Figures {
  double write = 0, read = 0, random = 0;
};

std::vector<int64_t> RandomOffsets(int64_t total) {
  std::mt19937_64 rng(42);
  std::vector<int64_t> v(kRandomWrites);
  // Keeps each write inside the file, so none extends it; total must exceed kRandomSize. For 64 MB
  // the largest offset is 67108763, and its 100 bytes end one byte before the end of the file.
  for (auto& o : v) o = int64_t(rng() % uint64_t(total - kRandomSize));
  return v;
}

Figures PlainFile(const std::string& path, int64_t total, const std::vector<char>& chunk,
                  const std::vector<int64_t>& offsets) {
  Figures f;
  // Shared by the three lambdas below: set-up opens it, the body writes, and tear-down closes it
  // outside the timing.
  std::unique_ptr<os::File> file;
  f.write = Seconds(
      [&] {
        // total is a whole number of megabytes, and so a multiple of kChunk: 64 MB takes exactly
        // 1024 calls with no short last one.
        for (int64_t done = 0; done < total; done += kChunk)
          Check(file->Write(chunk.data(), kChunk) == kChunk, "plain write");
      },
      [&] {
        // Removing the previous round's file makes every round grow a new file instead of
        // overwriting an old one.
        os::DeleteFile(path);
        file = os::File::Open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateAlways);
        Check(bool(file), "plain create");
      },
      [&] { file.reset(); });
  std::vector<char> buf(kChunk);
  f.read = Seconds([&] {
    // A new handle per round starts reading at the beginning again. This local hides the outer
    // file, which tear-down has already emptied.
    auto file = os::File::Open(path, os::Access::Read, os::Share::Shared, os::Disposition::OpenExisting);
    for (int64_t done = 0; done < total; done += kChunk) Check(file->Read(buf.data(), kChunk) == kChunk, "plain read");
  });
  f.random = Seconds([&] {
    auto file = os::File::Open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::OpenExisting);
    for (int64_t o : offsets) Check(file->WriteAt(o, chunk.data(), kRandomSize) == kRandomSize, "plain random");
  });
  os::DeleteFile(path);
  return f;
}

Figures Container(const std::string& path, int64_t total, const std::vector<char>& chunk,
                  const std::vector<int64_t>& offsets) {
  Figures f;
  std::unique_ptr<TQSingleFileSystem> created;
  int32_t handle = -1;
  // Destroying the file system flushes it to the device; that is left out like the plain
  // file's close, so both figures measure the writes alone.
  f.write = Seconds(
      [&] {
        for (int64_t done = 0; done < total; done += kChunk)
          Check(created->FileWrite(handle, chunk.data(), kChunk) == kChunk, "inner write");
      },
      [&] {
        os::DeleteFile(path);
        created = std::make_unique<TQSingleFileSystem>(path, kModeCreate, false, "", "", "", 4, 16);
        handle = created->FileOpen("data.bin", kModeCreate);
        Check(handle >= 0, "inner create");
      },
      [&] {
        // The handle belongs to this file system, so it is closed before the object is destroyed.
        created->FileClose(handle);
        created.reset();
      });
  std::vector<char> buf(kChunk);
  // Opened only after the last write round has destroyed its own instance on the same path. It
  // serves both remaining phases and lives until the function returns, so opening and destroying
  // it are untimed.
  TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
  f.read = Seconds([&] {
    const int32_t h = fs.FileOpen("data.bin", kModeRead);
    for (int64_t done = 0; done < total; done += kChunk)
      Check(fs.FileRead(h, buf.data(), kChunk) == kChunk, "inner read");
    fs.FileClose(h);
  });
  f.random = Seconds([&] {
    const int32_t h = fs.FileOpen("data.bin", kModeReadWrite);
    for (int64_t o : offsets) {
      // The inner file is written at its current position, so each random write takes a seek and a
      // write where the plain file needs one WriteAt.
      fs.FileSeek(h, 0, o);
      Check(fs.FileWrite(h, chunk.data(), kRandomSize) == kRandomSize, "inner random");
    }
    fs.FileClose(h);
  });
  return f;
}

Figures Sqlite(const std::string& path, int64_t total, const std::vector<char>& chunk,
               const std::vector<int64_t>& offsets) {
  Figures f;
  sqlite3* db = nullptr;
  // The statement doubles as the label, so a failure prints the SQL that caused it.
  auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); };
  auto withBlob = [&](bool write, const std::function<void(sqlite3_blob*)>& body) {
    sqlite3_blob* blob = nullptr;
    Check(sqlite3_blob_open(db, "main", "t", "b", 1, write ? 1 : 0, &blob) == SQLITE_OK, "blob open");
    body(blob);
    // A blob handle left open would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_blob_close(blob);
  };
  f.write = Seconds(
      [&] {
        // Incremental BLOB writes cannot change a blob's length, so zeroblob sets the full size
        // first. SQLite's default limit of 1,000,000,000 bytes allows at most 953 MB here, which
        // also keeps the int offsets in range.
        const std::string insert = "INSERT INTO t(rowid, b) VALUES (1, zeroblob(" + std::to_string(total) + "))";
        // One transaction holds the insert and all chunks; the commit is inside the timed body.
        exec("BEGIN");
        exec(insert.c_str());
        withBlob(true, [&](sqlite3_blob* blob) {
          for (int64_t done = 0; done < total; done += kChunk)
            Check(sqlite3_blob_write(blob, chunk.data(), kChunk, int(done)) == SQLITE_OK, "blob write");
        });
        exec("COMMIT");
      },
      [&] {
        // Each round closes its predecessor's connection here instead of in a tear-down, so the
        // last one stays open for the read and random phases.
        if (db) sqlite3_close(db);
        os::DeleteFile(path);
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
        // No rollback journal and no syncing, so SQLite, like the other peers, is not timed
        // waiting for the device.
        exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        exec("CREATE TABLE t(b BLOB)");
      });
  std::vector<char> buf(kChunk);
  f.read = Seconds([&] {
    withBlob(false, [&](sqlite3_blob* blob) {
      for (int64_t done = 0; done < total; done += kChunk)
        Check(sqlite3_blob_read(blob, buf.data(), kChunk, int(done)) == SQLITE_OK, "blob read");
    });
  });
  f.random = Seconds([&] {
    // Autocommit: each write stands alone, as in the container.
    withBlob(true, [&](sqlite3_blob* blob) {
      for (int64_t o : offsets)
        Check(sqlite3_blob_write(blob, chunk.data(), kRandomSize, int(o)) == SQLITE_OK, "blob random");
    });
  });
  sqlite3_close(db);
  os::DeleteFile(path);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : os::TempDirectory();
  const int64_t megabytes = argc > 2 ? std::atoll(argv[2]) : 64;
  const int64_t total = megabytes * 1024 * 1024;
  std::vector<char> chunk(kChunk);
  // Gives a repeating 256-byte pattern that starts 7, 38, 69, so the blocks are not uniform.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 31 + 7);
  const auto offsets = RandomOffsets(total);
  // The process id keeps simultaneous runs in one folder from sharing files.
  const std::string base = os::IncludeTrailingPathDelimiter(folder) + "bench_sfs_" + std::to_string(::getpid());

  const Figures plain = PlainFile(base + ".bin", total, chunk, offsets);
  const Figures sfs = Container(base + ".qdb", total, chunk, offsets);
  const Figures lite = Sqlite(base + ".sqlite", total, chunk, offsets);
  // Container still has its file open until it returns, so the file is removed here; the other two
  // peers delete their own.
  os::DeleteFile(base + ".qdb");

  const double mb = double(total) / (1024 * 1024);
  std::printf("%lld MB in 64 KB calls, %d random writes of %d bytes; best of %d rounds\n\n",
              static_cast<long long>(megabytes), kRandomWrites, kRandomSize, kRounds);
  std::printf("%-20s %14s %14s %18s\n", "", "seq write MB/s", "seq read MB/s", "random writes/s");
  auto row = [&](const char* name, const Figures& f) {
    std::printf("%-20s %14.0f %14.0f %18.0f\n", name, mb / f.write, mb / f.read, kRandomWrites / f.random);
  };
  row("plain file", plain);
  row("container", sfs);
  row("sqlite blob", lite);
  // Times are inverse to speed, so the peer's time goes on top: 0.1 s for the plain file against
  // 0.2 s for the container prints 50%.
  std::printf("\ncontainer / plain file: write %.0f%%, read %.0f%%, random %.0f%%\n", 100 * plain.write / sfs.write,
              100 * plain.read / sfs.read, 100 * plain.random / sfs.random);
  std::printf("container / sqlite:     write %.0f%%, read %.0f%%, random %.0f%%\n", 100 * lite.write / sfs.write,
              100 * lite.read / sfs.read, 100 * lite.random / sfs.random);
  return 0;
}
