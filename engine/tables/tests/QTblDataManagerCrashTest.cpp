// Crash safety of a table in a container: a child process appends result-like records, flushes
// the table after each and reports the flush through a pipe, and is killed with SIGKILL at a
// random moment. The container must check clean (or name only pages lost to nobody, or a page the
// kill tore, which the full form refuses), the table must open, and every record flushed before the
// kill must be there with its values; the append under way may or may not have landed.
//
// QUOR_CRASH_KILLS sets the number of kills (default 30, the CI form; the full run uses 300 or more).
#include "engine/tables/QTblDataManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <unistd.h>

#include "engine/container/QSingleFileSystem.h"
#include "engine/container/tests/KillTestSupport.h"
#include "engine/database/Registries.h"
#include "engine/tables/tests/TableTestSupport.h"

namespace quor {
namespace {

using testing::IntOf;
using testing::kResultFields;
using testing::MakeTable;
using testing::PupilName;
using testing::RecordWriter;
using testing::StrOf;
using testing::TableTestDir;
using testing::TestDataset;

int32_t ScoreOf(int32_t n) { return int32_t((uint32_t(n) * 2654435761u) >> 8); }

TQuorDataManager* OpenTable(TQuorDatabaseManager* mgr, TestDataset& ds) {
  TQuorDataManager* dm = zrGetDataManager("T", mgr);
  if (dm->ConnectDataset(&ds) != kOpenOk) {
    ADD_FAILURE() << "the table does not open: " << dm->LastOpenError();
    TQuorDataManager::Free(dm);
    return nullptr;
  }
  return dm;
}

// The highest N stored, -1 for none.
int32_t LastN(TQuorDataManager& dm) {
  int32_t last = -1;
  for (int32_t r = 0; r < dm.RecordCount(); ++r) last = std::max(last, IntOf(dm, dm.GetRecordPtr(r), 1));
  return last;
}

[[noreturn]] void Child(TableTestDir& dir, int out) {
  try {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.ContainerManager());
    if (dm->ConnectDataset(&ds) != kOpenOk) ::_exit(2);
    for (int32_t n = LastN(*dm) + 1;; ++n) {
      dm->zrAppendRecord(RecordWriter(*dm).Str(0, PupilName(n)).Int(1, n).Int(2, ScoreOf(n)).Data(), 0);
      dm->FlushBuffers();
      if (::write(out, &n, sizeof n) != sizeof n) ::_exit(4);
    }
  } catch (...) {
    ::_exit(3);
  }
}

bool OnlyLostPages(const TContainerCheck& c) {
  if (c.Ok) return true;
  if (c.DamageClass != "free-space maps") return false;
  for (const std::string& p : c.Problems)
    if (p.find("is marked in use but has no owner") == std::string::npos) return false;
  return true;
}

// Kills the writer again and again; stops at the first round that breaks a rule. Strict also
// refuses records whose values were never stored.
void RunKills(int maxDelayUs, bool strict) {
  TableTestDir dir;
  const std::string file = dir.File("db.qdb");
  MakeTable(dir.ContainerManager(), "T", kResultFields, {}, true);
  FinalizeEngine();
  std::mt19937 timing(777);
  int32_t flushedUpTo = -1;  // every N up to this one was flushed
  int64_t lostPages = 0, blank = 0, tornRounds = 0;
  const int kills = killtest::Kills();
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::optional<int32_t> killedAt =
        killtest::KillWhileWriting<int32_t>([&](int out) { Child(dir, out); }, timing, uint32_t(maxDelayUs));
    ASSERT_TRUE(killedAt.has_value());
    flushedUpTo = *killedAt;

    const TContainerCheck c = TQSingleFileSystem::CheckContainer(file, "");
    const std::string problem = c.DamageClass + ": " + (c.Problems.empty() ? "" : c.Problems[0]);
    if (!strict && c.DamageClass == "checksums") {
      // A page torn by the kill (the container rewrites pages in place); the check names it, and
      // the rounds go on with a new table, as a user would after restoring a copy.
      std::printf("round %d: %s\n", round, problem.c_str());
      ++tornRounds;
      std::filesystem::remove(file);
      MakeTable(dir.ContainerManager(), "T", kResultFields, {}, true);
      FinalizeEngine();
      flushedUpTo = -1;
      continue;
    }
    ASSERT_TRUE(OnlyLostPages(c)) << problem;
    lostPages += int64_t(c.Problems.size());

    TestDataset ds;
    TQuorDataManager* dm = OpenTable(dir.ContainerManager(), ds);
    ASSERT_NE(dm, nullptr);
    std::map<int32_t, int> seen;
    int32_t wrong = 0;
    for (int32_t r = 0; r < dm->RecordCount(); ++r) {
      const uint8_t* rec = dm->GetRecordPtr(r);
      const int32_t v = IntOf(*dm, rec, 1);
      if (StrOf(*dm, rec, 0) != PupilName(v) || IntOf(*dm, rec, 2) != ScoreOf(v))
        ++wrong;
      else
        ++seen[v];
    }
    // Records reach the file before the header that counts them, so no round leaves a counted
    // record that was never written (a blank result row).
    EXPECT_EQ(wrong, 0) << "records with values that were never stored";
    blank = wrong;
    for (int32_t v = 0; v <= flushedUpTo; ++v)
      if (seen[v] != 1) {
        ADD_FAILURE() << "record " << v << " of " << flushedUpTo << " flushed ones is there " << seen[v]
                      << " times; the table holds " << dm->RecordCount();
        break;
      }
    // Beyond the flushed records only the append under way may have landed.
    EXPECT_LE(seen.empty() ? -1 : seen.rbegin()->first, flushedUpTo + 1);
    dm->DisconnectDataset(&ds);
    FinalizeEngine();
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  std::printf("%d kills, %lld rounds with a torn page, %lld pages lost to nobody, %lld records never stored left in the "
              "table\n",
              kills, (long long)tornRounds, (long long)lostPages, (long long)blank);
}

TEST(QTblDataManagerCrash, KilledWriterKeepsEveryFlushedRecord) { RunKills(20000, false); }

// No round may tear a page: the container's page log moves each flush into the file whole.
TEST(QTblDataManagerCrash, KilledWriterLeavesNoRecordThatWasNeverStored) { RunKills(20000, true); }

}  // namespace
}  // namespace quor
