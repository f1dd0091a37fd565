// Crash safety of the container: a child process changes inner files (appends, overwrites,
// shrinks, grows, deletes and makes again) and flushes after every
// change, reporting each flush through a pipe, and is killed with SIGKILL at a random moment.
// The container must then open, its check must be clean or name only damage that costs no file
// anything (see ContainedDamage), and
// every change flushed before the kill must read back; the change under way may be partial.
// The next round goes on from what the last one left, so damage would pile up.
//
// QUOR_CRASH_KILLS sets the number of kills (default 30, the CI form; the full run uses 300 or more).
#include "engine/container/QSingleFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/container/tests/KillTestSupport.h"
#include "engine/container/tests/SfsFaultModel.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using namespace sfstest;

const std::vector<std::string> kNames = {"f0.dat", "f1.dat", "sub/f2.dat", "sub/f3.dat"};

struct Change {
  enum Kind { Write, Resize, Recreate, Replace } kind = Write;
  std::string name;
  int64_t pos = 0;
  std::vector<uint8_t> bytes;
  int64_t size = 0;
};

// The i-th change of a round, chosen from the round's seed and the sizes the files have; the
// child and the parent derive the same sequence from the same model.
Change NextChange(uint32_t seed, int64_t i, const Model& m) {
  std::mt19937 rng(seed * 7919u + uint32_t(i));
  Change c;
  c.name = kNames[rng() % kNames.size()];
  const auto it = m.files.find(c.name);
  const int64_t size = it == m.files.end() ? 0 : it->second.minSize;
  const uint32_t pick = rng() % 10;
  if (it == m.files.end() || pick == 7) {
    // Deleted and made again, as a table rewrites its index file.
    c.kind = Change::Recreate;
    c.bytes = Bytes(1 + rng() % 12000, rng());
  } else if (size > 300000 || pick == 8) {
    c.kind = Change::Resize;
    c.size = size > 0 ? int64_t(rng() % uint64_t(size)) : 0;
  } else if (pick == 9) {
    c.kind = Change::Resize;
    c.size = size + int64_t(rng() % 10000);
  } else if (pick == 6 && rng() % 2 == 0) {
    // The whole content into pages of its own, as a table writes its index file at each flush.
    c.kind = Change::Replace;
    c.bytes = Bytes(1 + rng() % 40000, rng());
  } else {
    c.pos = pick < 6 ? size : (size > 0 ? int64_t(rng() % uint64_t(size)) : 0);
    c.bytes = Bytes(1 + rng() % (pick < 6 ? 9000 : 5000), rng());
  }
  return c;
}

void Record(Model& m, const Change& c, bool done) {
  if (c.kind == Change::Recreate) {
    const auto it = m.files.find(c.name);
    const int64_t oldMax = it == m.files.end() ? 0 : it->second.maxSize;
    m.Created(c.name, true);
    m.Wrote(c.name, 0, c.bytes, true);
    if (!done) {
      FileModel& f = m.files.at(c.name);
      f.mayBeMissing = true;
      f.minSize = 0;
      f.maxSize = std::max<int64_t>(oldMax, int64_t(c.bytes.size()));
      f.known.assign(f.known.size(), 0);
    }
    return;
  }
  if (c.kind == Change::Replace) {
    m.Resized(c.name, 0, done);
    m.Wrote(c.name, 0, c.bytes, done);
    return;
  }
  if (c.kind == Change::Write)
    m.Wrote(c.name, c.pos, c.bytes, done);
  else
    m.Resized(c.name, c.size, done);
}

bool Apply(TQSingleFileSystem& fs, const Change& c) {
  if (c.kind == Change::Recreate) {
    fs.DeleteFile(c.name);
    if (fs.FileCreate(c.name) < 0) return false;
  }
  const int32_t h = fs.FileOpen(c.name, kModeReadWrite);
  if (h < 0) return false;
  bool ok;
  if (c.kind == Change::Replace)
    ok = fs.FileReplace(h, c.bytes.data(), int32_t(c.bytes.size())) == int32_t(c.bytes.size());
  else if (c.kind != Change::Resize)
    ok = fs.FileSeek(h, 0, c.pos) == c.pos &&
         fs.FileWrite(h, c.bytes.data(), int32_t(c.bytes.size())) == int32_t(c.bytes.size());
  else
    ok = fs.FileSetSize(h, c.size) == c.size;
  fs.FileClose(h);
  fs.Flush();
  return ok;
}

// The child: changes until killed; after each flushed change it writes the count of changes done.
[[noreturn]] void Child(const std::string& path, uint32_t seed, int out) {
  try {
    TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
    Model m = ReadModel(fs, kNames);
    for (int64_t i = 0;; ++i) {
      const Change c = NextChange(seed, i, m);
      if (!Apply(fs, c)) ::_exit(2);
      Record(m, c, true);
      const int64_t done = i + 1;
      if (::write(out, &done, sizeof done) != sizeof done) ::_exit(4);
    }
  } catch (...) {
    ::_exit(3);
  }
}

// Damage a kill may leave that the check names precisely and that costs no other file anything:
// pages lost to nobody, an extent still marked wholly free after its pages were taken (the maps
// go out in one write that the kill can cut after the page bits; pages are only ever taken by
// their own bits), and pages torn by a write under way (a data page whose checksum fails).
bool ContainedDamage(const TContainerCheck& c) {
  if (c.Ok) return true;
  for (const std::string& p : c.Problems) {
    const bool lost = c.DamageClass == "free-space maps" && (p.find("is marked in use but has no owner") != std::string::npos ||
                                                              p.find("is marked wholly free but page") != std::string::npos);
    const bool torn = c.DamageClass == "checksums" && p.find("a data page of") != std::string::npos &&
                      p.find("checksum mismatch") != std::string::npos;
    if (!lost && !torn) return false;
  }
  return true;
}

struct Tally {
  int64_t readable = 0;  // known bytes of readable pages that differ: never allowed
  int64_t torn = 0;      // known bytes on pages that no longer read
  std::string first;     // where the first changed byte lies
};

// Reads every file page by page: a torn page reads short and is counted, every other known byte
// must be exact.
Tally Compare(TQSingleFileSystem& fs, const Model& model) {
  Tally t;
  const int32_t u = fs.PageFile().UsableSize();
  for (const auto& [name, m] : model.files) {
    if (!fs.FileExists(name)) {
      EXPECT_TRUE(m.mayBeMissing) << name << " is gone";
      continue;
    }
    const int32_t h = fs.FileOpen(name, kModeRead);
    EXPECT_GE(h, 0) << name;
    if (h < 0) continue;
    const int64_t size = fs.FileSize(h);
    EXPECT_GE(size, m.minSize) << name;
    EXPECT_LE(size, m.maxSize) << name;
    std::vector<uint8_t> page(static_cast<size_t>(u));
    for (int64_t at = 0; at < size; at += u) {
      const int32_t want = int32_t(std::min<int64_t>(u, size - at));
      fs.FileSeek(h, 0, at);
      const bool ok = fs.FileRead(h, page.data(), want) == want;
      for (int64_t i = at; i < at + want && i < int64_t(m.known.size()); ++i) {
        if (!m.known[size_t(i)]) continue;
        if (!ok)
          ++t.torn;
        else if (page[size_t(i - at)] != m.data[size_t(i)] && t.readable++ == 0)
          t.first = name + " at " + std::to_string(i) + " of " + std::to_string(size);
      }
    }
    fs.FileClose(h);
  }
  return t;
}

// After a torn page the next round starts from a new container holding what could be read.
void Rebuild(const std::string& path, const Model& model) {
  TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16);
  fs.ForceFolders("sub");
  for (const auto& [name, m] : model.files) {
    const int32_t h = fs.FileOpen(name, kModeCreate);
    std::vector<uint8_t> bytes(m.data.begin(), m.data.begin() + std::ptrdiff_t(m.minSize));
    for (size_t i = 0; i < bytes.size(); ++i)
      if (!m.known[i]) bytes[i] = 0;
    if (!bytes.empty()) fs.FileWrite(h, bytes.data(), int32_t(bytes.size()));
    fs.FileClose(h);
  }
}

void RunKills(bool strict) {
  ScratchDir dir;
  const std::string path = dir.File("crash.qdb");
  Model model;
  {
    TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16);
    ASSERT_TRUE(fs.ForceFolders("sub"));
    for (const std::string& name : kNames) {
      ASSERT_GE(fs.FileCreate(name), 0);
      model.Created(name, true);
    }
    fs.Flush();
  }
  std::mt19937 timing(12345);
  int64_t lostPages = 0, tornPages = 0, tornBytes = 0, changes = 0;
  const int kills = killtest::Kills();
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t seed = uint32_t(round) + 1;
    // The first flushed change shows the child is at work; the kill comes somewhere after it.
    const std::optional<int64_t> killedAt =
        killtest::KillWhileWriting<int64_t>([&](int out) { Child(path, seed, out); }, timing, 20000);
    ASSERT_TRUE(killedAt.has_value());
    const int64_t flushed = *killedAt;

    // Replay: the flushed changes are done, the next one may be anywhere between not begun and done.
    for (int64_t i = 0; i < flushed; ++i) Record(model, NextChange(seed, i, model), true);
    const Change pending = NextChange(seed, flushed, model);
    Record(model, pending, false);
    changes += flushed;

    const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
    std::string problem = c.DamageClass + ": " + (c.Problems.empty() ? "" : c.Problems[0]);
    for (const std::string& p : c.Problems)
      if (p.find("has no owner") == std::string::npos) {
        problem += " ... " + p;
        break;
      }
    ASSERT_TRUE(ContainedDamage(c)) << problem << "; the change under way was kind " << int(pending.kind) << " on "
                                    << pending.name;
    const bool torn = c.DamageClass == "checksums";
    (torn ? tornPages : lostPages) += int64_t(c.Problems.size());
    Tally t;
    {
      TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
      t = Compare(fs, model);
      if (!torn) model = ReadModel(fs, kNames);
    }
    EXPECT_EQ(t.readable, 0) << "flushed bytes changed without the check noticing: " << t.first
                             << "; the change under way was kind " << int(pending.kind) << " on " << pending.name;
    if (strict) {
      EXPECT_EQ(t.torn, 0) << "flushed bytes lost on a page torn by the next change: " << problem;
    }
    tornBytes += t.torn;
    ASSERT_FALSE(::testing::Test::HasFailure());
    if (torn) {
      Rebuild(path, model);
      TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
      model = ReadModel(fs, kNames);
    }
  }
  std::printf("%d kills, %lld flushed changes, %lld lost pages named over all checks, %lld torn pages holding %lld flushed bytes\n",
              kills, (long long)changes, (long long)lostPages, (long long)tornPages, (long long)tornBytes);
}

TEST(QSingleFileSystemCrash, KilledWritersNeverChangeFlushedBytesUnnoticed) { RunKills(false); }

// Pages are rewritten in place and straddle the system's pages (the part header shifts them); a
// kill cutting such a write would tear the page and lose the flushed bytes beside the change. The
// page log moves each flush into the file whole, so no flushed byte may be lost.
TEST(QSingleFileSystemCrash, KilledWritersLeaveEveryFlushedByte) { RunKills(true); }

}  // namespace
}  // namespace quor
