// Fault injection under a table in a container: every read, write, flush and set-size of the
// container file fails (or comes back short) in turn while a table is opened, appended to,
// modified, deleted from, flushed and closed. The engine must answer with its message, never
// crash; afterwards the container must check clean, the table must open, and every record whose
// post returned before the last successful flush must be there with its values (or with the
// values of a later post that touched it).
//
// QUOR_FAULT_STRIDE=n tries only every n-th operation index; unset, every index.
#include "engine/tables/QTblDataManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"
#include "engine/database/Registries.h"
#include "engine/tables/tests/TableTestSupport.h"
#include "platform/db/BlobStream.h"
#include "platform/os/File.h"

namespace quor {
namespace {

using testing::Field;
using testing::IntOf;
using testing::kResultFields;
using testing::MakeTable;
using testing::PupilName;
using testing::MessageOf;
using testing::RecordWriter;
using testing::StrOf;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// Records by their N: the SCORE each holds.
using Records = std::map<int32_t, int32_t>;

enum class Fault { Fail, Short };

struct Injector {
  int64_t target = -1;
  Fault fault = Fault::Fail;
  int64_t seen = 0;
  int64_t operator()(os::FaultOp op, const std::string&, size_t count) {
    if (seen++ != target) return int64_t(count);
    if (fault == Fault::Short && (op == os::FaultOp::Read || op == os::FaultOp::Write) && count > 1)
      return int64_t(count / 2);
    return -1;
  }
};

struct Outcome {
  Records flushed;             // the records at the last successful flush
  std::set<int32_t> touched;   // N changed by a post after it
  Records later;               // the values those later posts gave
  std::vector<std::string> messages;
  int openCode = kOpenOk;
};

int32_t FindRecord(TQuorDataManager& dm, int32_t n) {
  for (int32_t r = 0; r < dm.RecordCount(); ++r)
    if (IntOf(dm, dm.GetRecordPtr(r), 1) == n) return r;
  return -1;
}

// The script a tester and a viewer put a table through, with every step's message caught as the
// application would catch it.
Outcome RunScript(TableTestDir& dir, const Records& start) {
  Outcome o;
  o.flushed = start;
  Records now = start;
  std::vector<std::string> shown;
  SetTableMessageBoxHook([&](const std::string& text) { shown.push_back(text); });
  TestDataset ds;
  TQuorDataManager* dm = nullptr;
  auto step = [&](auto&& f) {
    try {
      f();
    } catch (const Exception& e) {
      o.messages.push_back(e.Message());
    }
  };
  step([&] {
    dm = zrGetDataManager("T", dir.ContainerManager());
    int code = kOpenFileError;
    try {
      code = dm->ConnectDataset(&ds);
    } catch (const Exception&) {
      // The dataset layer gives up a table whose open raised; so does this script.
      TQuorDataManager::Free(dm);
      dm = nullptr;
      throw;
    }
    if (code != kOpenOk) {
      // A container that cannot be read at all gives no file system and so "no table"; the
      // database component turns that into its own message.
      if (code != kOpenNoTable) o.messages.push_back(dm->LastOpenError());
      o.openCode = code;
      TQuorDataManager::Free(dm);
      dm = nullptr;
    }
  });
  if (dm) {
    auto post = [&](int32_t n, int32_t score, bool append) {
      o.touched.insert(n);
      o.later[n] = score;
      step([&] {
        RecordWriter w(*dm);
        w.Str(0, PupilName(n)).Int(1, n).Int(2, score);
        if (append) {
          dm->zrAppendRecord(w.Data(), 0);
        } else {
          const int32_t r = FindRecord(*dm, n);
          if (r < 0) return;
          dm->zrModifyRecord(w.Data(), 0, r);
        }
        now[n] = score;
      });
    };
    auto remove = [&](int32_t n) {
      o.touched.insert(n);
      o.later.erase(n);
      step([&] {
        const int32_t r = FindRecord(*dm, n);
        if (r < 0) return;
        dm->zrDeleteRecord(0, r);
        now.erase(n);
      });
    };
    auto flush = [&] {
      step([&] {
        dm->FlushBuffers();
        o.flushed = now;
        o.touched.clear();
        o.later.clear();
      });
    };
    for (int32_t n = 100; n < 103; ++n) post(n, n * 7, true);
    flush();
    post(2, 1234, false);
    remove(0);
    post(103, 721, true);
    flush();
    remove(101);
    post(104, 728, true);
    post(3, 4321, false);
    step([&] { dm->DisconnectDataset(&ds); });  // the close flushes and reports through the box
  }
  step([] { FinalizeEngine(); });
  SetTableMessageBoxHook(nullptr);
  o.messages.insert(o.messages.end(), shown.begin(), shown.end());
  return o;
}

// Reopens without faults; returns the records read, or nothing when the table does not open.
std::optional<Records> Reopen(TableTestDir& dir, int32_t* blank) {
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.ContainerManager());
  if (dm->ConnectDataset(&ds) != kOpenOk) {
    ADD_FAILURE() << "the table does not open: " << dm->LastOpenError();
    TQuorDataManager::Free(dm);
    FinalizeEngine();
    return std::nullopt;
  }
  Records got;
  *blank = 0;
  for (int32_t r = 0; r < dm->RecordCount(); ++r) {
    const uint8_t* rec = dm->GetRecordPtr(r);
    const int32_t n = IntOf(*dm, rec, 1);
    if (StrOf(*dm, rec, 0) != PupilName(n) || got.count(n))
      ++*blank;
    else
      got[n] = IntOf(*dm, rec, 2);
  }
  dm->DisconnectDataset(&ds);
  FinalizeEngine();
  return got;
}

int64_t Stride() {
  const char* s = std::getenv("QUOR_FAULT_STRIDE");
  const int64_t n = s ? std::atoll(s) : 1;
  return n > 0 ? n : 1;
}

TEST(QTblDataManagerFault, EveryFailedOperationKeepsTheFlushedRecordsAndAddsNone) {
  TableTestDir dir;
  const std::string file = dir.File("db.qdb");
  MakeTable(dir.ContainerManager(), "T", kResultFields, {}, true);
  Records start;
  {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.ContainerManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    for (int32_t n = 0; n < 5; ++n) {
      dm->zrAppendRecord(RecordWriter(*dm).Str(0, PupilName(n)).Int(1, n).Int(2, n * 7).Data(), 0);
      start[n] = n * 7;
    }
    dm->DisconnectDataset(&ds);
    FinalizeEngine();
  }
  const std::vector<uint8_t> pristine = dir.Read("db.qdb");

  int64_t total = 0;
  {
    Injector counter;
    os::SetFaultHook([&counter](os::FaultOp op, const std::string& p, size_t n) { return counter(op, p, n); });
    const Outcome clean = RunScript(dir, start);
    os::SetFaultHook(nullptr);
    total = counter.seen;
    EXPECT_TRUE(clean.messages.empty()) << clean.messages.front();
  }
  ASSERT_GT(total, 10);
  for (Fault fault : {Fault::Fail, Fault::Short}) {
    for (int64_t k = 0; k < total; k += Stride()) {
      SCOPED_TRACE(std::string(fault == Fault::Fail ? "fail" : "short") + " at operation " + std::to_string(k));
      dir.Write("db.qdb", pristine);
      Injector inj;
      inj.target = k;
      inj.fault = fault;
      os::SetFaultHook([&inj](os::FaultOp op, const std::string& p, size_t n) { return inj(op, p, n); });
      const Outcome o = RunScript(dir, start);
      os::SetFaultHook(nullptr);
      for (const std::string& m : o.messages) EXPECT_FALSE(m.empty()) << "open answered " << o.openCode;

      const TContainerCheck c = TQSingleFileSystem::CheckContainer(file, "");
      EXPECT_TRUE(c.Ok) << c.DamageClass << ": " << (c.Problems.empty() ? "" : c.Problems[0]);
      int32_t blank = 0;
      const std::optional<Records> got = Reopen(dir, &blank);
      if (got) {
        for (const auto& [n, score] : o.flushed) {
          const auto it = got->find(n);
          if (!o.touched.count(n)) {
            EXPECT_TRUE(it != got->end() && it->second == score) << "flushed record " << n << " is lost or changed";
            continue;
          }
          const auto later = o.later.find(n);
          if (it != got->end()) {
            EXPECT_TRUE(it->second == score || (later != o.later.end() && it->second == later->second))
                << "record " << n << " holds " << it->second;
          }
        }
        EXPECT_EQ(blank, 0) << "records whose values were never posted";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%lld operations, each failed and cut short in turn\n", (long long)total);
}

TEST(QTblDataManagerFault, AFlushThatDoesNotReachTheDiskRaises) {
  TableTestDir dir;
  MakeTable(dir.ContainerManager(), "T", kResultFields, {}, true);
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.ContainerManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  dm->zrAppendRecord(RecordWriter(*dm).Str(0, PupilName(1)).Int(1, 1).Data(), 0);
  os::SetFaultHook([](os::FaultOp op, const std::string&, size_t n) {
    return op == os::FaultOp::Flush ? int64_t(-1) : int64_t(n);
  });
  EXPECT_THROW(dm->FlushBuffers(), EOSError);
  os::SetFaultHook(nullptr);
  // The container gave up everything after the failed flush; so the next flush refuses.
  EXPECT_NE(MessageOf([&] { dm->FlushBuffers(); }).find("an earlier write to the file failed"), std::string::npos);
  // The close says so to its caller, naming the system's error and the file.
  const std::string closed = MessageOf([&] { dm->DisconnectDataset(&ds); });
  FinalizeEngine();
  EXPECT_NE(closed.find("TQuorDataManager.CloseTable - Cannot flush changes of table \"T\""), std::string::npos)
      << closed;
  EXPECT_NE(closed.find("Input/output error (file \""), std::string::npos) << closed;
  // The records, the header counting them and the rest of the change go in one checkpoint, and
  // its sync is what failed: the table opens as it was last stored, or, when the batch reached
  // the log whole, with the record whole; never with a record nobody stored.
  int32_t blank = 0;
  const std::optional<Records> got = Reopen(dir, &blank);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty() || (got->size() == 1 && got->count(1) == 1));
  EXPECT_EQ(blank, 0);
}

// An open that fails part-way, whether it raises or answers a code, leaves the object closed:
// nothing counted, nothing cached, no file held, and a record read answers that the table is not
// open instead of reaching into a cache that is gone. Each case fails the k-th operation on one
// file in turn (or on the container, where every table file lives).
struct OpenFaultCase {
  const char* name;
  bool container;    // the table lives in a container; otherwise in a folder of disk files
  const char* file;  // the operations counted and failed are those on this file
  bool raises;       // some fault makes the open raise
  bool answersCode;  // some fault makes the open answer an error code
};

const OpenFaultCase kOpenFaults[] = {
    {"container", true, "db.qdb", true, true},
    // Headers only: the records are read when first asked for.
    {"T.dat", false, "T.dat", false, true},
    // An index file that cannot be read is rebuilt, so the open goes on.
    {"T.idx", false, "T.idx", false, false},
    {"T.bif", false, "T.bif", true, false},
};

const std::vector<TTableFieldDef> kBlobFields = {Field("NAME", ftString, 30), Field("N", ftInteger),
                                                 Field("MEMO", ftMemo)};

TQuorDatabaseManager* ManagerOf(TableTestDir& dir, const OpenFaultCase& c) {
  return c.container ? dir.ContainerManager() : dir.FolderManager();
}

bool OnFile(const std::string& path, const std::string& file) {
  return path.size() >= file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0 &&
         (path.size() == file.size() || path[path.size() - file.size() - 1] == '/');
}

TEST(QTblDataManagerFault, AnOpenThatRaisesLeavesNoRecordsBehind) {
  for (const OpenFaultCase& c : kOpenFaults) {
    SCOPED_TRACE(c.name);
    TableTestDir dir;
    MakeTable(ManagerOf(dir, c), "T", kBlobFields, {}, true);
    {
      TestDataset ds;
      TQuorDataManager* dm = zrGetDataManager("T", ManagerOf(dir, c));
      ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
      for (int32_t n = 0; n < 5; ++n) {
        dm->zrAddBLOBRecord();
        dm->zrAppendRecord(RecordWriter(*dm).Str(0, PupilName(n)).Int(1, n).Data(), 0);
        TBlobMemoryStream memo;
        memo.WriteAll("memo of " + PupilName(n));
        dm->WriteBLOBValue(&memo, 2, n);
      }
      dm->DisconnectDataset(&ds);
      FinalizeEngine();
    }
    const std::string file = c.file;
    int64_t total = 0;
    {
      os::SetFaultHook([&](os::FaultOp, const std::string& p, size_t n) {
        if (OnFile(p, file)) ++total;
        return int64_t(n);
      });
      TestDataset ds;
      TQuorDataManager* dm = zrGetDataManager("T", ManagerOf(dir, c));
      const int code = dm->ConnectDataset(&ds);
      os::SetFaultHook(nullptr);
      ASSERT_EQ(code, kOpenOk);
      dm->DisconnectDataset(&ds);
      FinalizeEngine();
    }
    ASSERT_GT(total, 0) << "an open does not touch " << file;
    bool raised = false, answered = false;
    for (int64_t k = 0; k < total; ++k) {
      SCOPED_TRACE("operation " + std::to_string(k));
      Injector inj;
      inj.target = k;
      os::SetFaultHook([&](os::FaultOp op, const std::string& p, size_t n) {
        return OnFile(p, file) ? inj(op, p, n) : int64_t(n);
      });
      TestDataset ds;
      TQuorDatabaseManager* manager = ManagerOf(dir, c);
      TQuorDataManager* dm = zrGetDataManager("T", manager);
      int code = kOpenOk;
      bool threw = false;
      try {
        code = dm->ConnectDataset(&ds);
      } catch (const Exception&) {
        threw = true;
      }
      os::SetFaultHook(nullptr);
      raised |= threw;
      answered |= !threw && code != kOpenOk;
      if (threw || code != kOpenOk) {
        EXPECT_FALSE(dm->Opened());
        EXPECT_EQ(dm->RecordCount(), 0) << "a table whose open raised still counts records";
        EXPECT_EQ(dm->FieldCount(), 0);
        EXPECT_EQ(dm->DatasetCount(), 0);
        EXPECT_EQ(dm->DataFile(), nullptr);
        EXPECT_EQ(dm->IndexFile(), nullptr);
        EXPECT_EQ(dm->BlobInfoFile(), nullptr);
        EXPECT_EQ(MessageOf([&] { dm->GetRecordPtr(0); }),
                  "Error in TQuorDataManager.GetRecordPtr - table is not open.");
        if (TAbstractPlainFileSystem* fs = manager->GetFileSystem(0)) {
          EXPECT_EQ(fs->OpenFileCount(), 0);
        }
        TQuorDataManager::Free(dm);
      } else {
        dm->DisconnectDataset(&ds);
      }
      FinalizeEngine();
      // The failed open took nothing with it: the table opens whole afterwards.
      TestDataset again;
      dm = zrGetDataManager("T", ManagerOf(dir, c));
      ASSERT_EQ(dm->ConnectDataset(&again), kOpenOk) << dm->LastOpenError();
      EXPECT_EQ(dm->RecordCount(), 5);
      dm->DisconnectDataset(&again);
      FinalizeEngine();
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(answered, c.answersCode);
  }
}

}  // namespace
}  // namespace quor
