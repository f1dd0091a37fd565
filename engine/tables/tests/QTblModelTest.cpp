// Random appends, changes and deletes on a table with several indexes, checked against a plain
// model of the records after every step, with the table closed and reopened from its container
// at random points.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "engine/database/Registries.h"
#include "engine/tables/QTblDataManager.h"
#include "engine/tables/tests/TableTestSupport.h"

namespace quor {
namespace {

using testing::Field;
using testing::IntOf;
using testing::MakeTable;
using testing::RecordWriter;
using testing::StrOf;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// Equality is member by member, so a null must have one form only: an empty name, or n left at 0
// with nNull set. Fill and Read both keep to this.
struct Values {
  std::string name;  // empty = null
  int32_t n = 0;
  bool nNull = false;
  bool operator==(const Values&) const = default;
};

class Model {
 public:
  explicit Model(uint32_t seed) : rng_(seed) {}

  Values RandomValues() {
    // Some names differ only in case, which gives the case-insensitive index keys that tie.
    static const char* names[] = {"alpha", "Alpha", "beta", "BETA", "gamma", "\xE0\xE1\xE2", "\xC0\xC1\xC2", "z"};
    Values v;
    if (Pick(6) != 0) v.name = names[Pick(8)];
    v.nNull = Pick(8) == 0;
    // The range is -5 to 14, narrow enough that the same number comes up often and NAME has to
    // settle the order in ByNName.
    v.n = v.nNull ? 0 : static_cast<int32_t>(Pick(20)) - 5;
    return v;
  }
  // The distribution includes its upper bound, hence below - 1. A below of 0 would wrap round to
  // the largest uint32_t, so callers must pass at least 1.
  uint32_t Pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng_); }

  // Keyed by id because a position is not stable: a delete can move another record into the freed
  // place.
  std::map<int32_t, Values> records;  // by record id

 private:
  std::mt19937 rng_;
};

// Sets both fields in either case, so a writer that started from an existing record keeps none of
// its old values.
void Fill(RecordWriter& w, const Values& v) {
  if (v.name.empty()) w.Null(0);
  else w.Str(0, v.name);
  if (v.nNull) w.Null(1);
  else w.Int(1, v.n);
}

Values Read(const TQuorDataManager& dm, const uint8_t* rec) {
  Values v;
  if (!dm.Layout().IsNull(rec, 0)) v.name = StrOf(dm, rec, 0);
  v.nNull = dm.Layout().IsNull(rec, 1);
  if (!v.nNull) v.n = IntOf(dm, rec, 1);
  return v;
}

// Every record matches the model and every index array is a permutation in key order.
void Check(TQuorDataManager& dm, const Model& model, const std::string& where) {
  SCOPED_TRACE(where);
  const int32_t count = dm.RecordCount();
  ASSERT_EQ(count, static_cast<int32_t>(model.records.size()));
  // Copies allow two records to be compared side by side without relying on a GetRecordPtr pointer
  // staying valid across later reads.
  std::vector<std::vector<uint8_t>> copies(static_cast<size_t>(count));
  std::set<int32_t> ids;
  for (int32_t r = 0; r < count; ++r) {
    const uint8_t* p = dm.GetRecordPtr(r);
    copies[static_cast<size_t>(r)].assign(p, p + dm.Layout().recordSize);
    const int32_t id = dm.Layout().RecordId(p);
    // With equal counts, unique ids that are all found in the model also prove that no model
    // record is absent from the table.
    ASSERT_TRUE(ids.insert(id).second) << "id " << id << " twice";
    const auto it = model.records.find(id);
    ASSERT_NE(it, model.records.end()) << "id " << id << " not in the model";
    ASSERT_EQ(Read(dm, p), it->second) << "id " << id;
  }
  for (int i = 0; i < dm.IndexCount(); ++i) {
    dm.BuildIndex(i);
    SCOPED_TRACE(dm.Indexes().IndexInfo(i).name);
    ASSERT_EQ(dm.Indexes().EntryCount(i), count);
    // As many entries as records, each in range and not seen before, leaves no room for a missing
    // record.
    std::vector<bool> seen(static_cast<size_t>(count), false);
    for (int32_t p = 0; p < count; ++p) {
      const int32_t r = dm.Indexes().Entry(i, p);
      ASSERT_TRUE(r >= 0 && r < count && !seen[static_cast<size_t>(r)]) << "entry " << p << " = " << r;
      seen[static_cast<size_t>(r)] = true;
      if (p > 0) {
        // Equal keys are allowed, so the test is <= 0. It serves the descending index too, as
        // CompareRecords is given the index number.
        ASSERT_LE(dm.Indexes().CompareRecords(i, copies[static_cast<size_t>(dm.Indexes().Entry(i, p - 1))].data(),
                                              copies[static_cast<size_t>(r)].data()),
                  0)
            << "entries " << p - 1 << " and " << p << " out of order";
      }
    }
  }
}

class QTblModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QTblModel, RandomChangesKeepRecordsAndIndexes) {
  TableTestDir dir;
  Model model(GetParam());
  TQuorDatabaseManager* mgr = dir.ContainerManager();
  MakeTable(mgr, "M", {Field("NAME", ftString, 10), Field("N", ftInteger)},
            {{"ByNName", "N;NAME", "NAME", "N", 0}, {"ByNameCI", "NAME", "", "", kIndexOptCaseInsensitive | kIndexOptDescending}},
            true);
  TestDataset ds;
  ds.table = "M";
  // Captures mgr by reference, so it uses the new manager after the engine has been shut down and
  // started again.
  auto open = [&] {
    TQuorDataManager* dm = zrGetDataManager("M", mgr);
    EXPECT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    return dm;
  };
  TQuorDataManager* dm = open();
  int32_t lastId = 0;
  for (int step = 0; step < 1500; ++step) {
    const int current = static_cast<int>(model.Pick(static_cast<uint32_t>(dm->IndexCount())));
    const uint32_t op = model.Pick(10);
    std::string what;
    // Half the draws append, three in ten modify and two in ten delete, so the table grows by
    // about 450 records over 1500 steps. An empty table forces an append, which also keeps Pick
    // from being called with 0 below.
    if (op < 5 || dm->RecordCount() == 0) {
      const Values v = model.RandomValues();
      RecordWriter w(*dm);
      Fill(w, v);
      const int32_t position = dm->zrAppendRecord(w.Data(), current);
      const int32_t id = dm->Layout().RecordId(w.Data());
      ASSERT_EQ(id, lastId + 1);
      lastId = id;
      model.records[id] = v;
      // A new record takes the last record number, and the returned position is where its entry
      // stands in the current index.
      if (dm->Indexes().IsBuilt(current)) {
        ASSERT_EQ(dm->Indexes().Entry(current, position), dm->RecordCount() - 1);
      }
      what = "append";
    } else if (op < 8) {
      const int32_t r = static_cast<int32_t>(model.Pick(static_cast<uint32_t>(dm->RecordCount())));
      RecordWriter w(*dm, dm->GetRecordPtr(r));
      const Values v = model.RandomValues();
      Fill(w, v);
      dm->zrModifyRecord(w.Data(), current, r);
      model.records[dm->Layout().RecordId(w.Data())] = v;
      what = "modify " + std::to_string(r);
    } else {
      const int32_t r = static_cast<int32_t>(model.Pick(static_cast<uint32_t>(dm->RecordCount())));
      // The id has to be read before the delete, since afterwards position r may hold another
      // record or none.
      model.records.erase(dm->Layout().RecordId(dm->GetRecordPtr(r)));
      dm->zrDeleteRecord(current, r);
      what = "delete " + std::to_string(r);
    }
    // An ASSERT inside Check only leaves Check; this wrapper makes the test stop as well.
    ASSERT_NO_FATAL_FAILURE(Check(*dm, model, "step " + std::to_string(step) + " " + what));
    if (model.Pick(40) == 0) {
      dm->DisconnectDataset(&ds);
      if (model.Pick(2) == 0) {
        FinalizeEngine();  // the container file itself is closed and opened again
        mgr = dir.ContainerManager();
      }
      dm = open();
      // The id counter must survive reopening even if the record with the highest id has been
      // deleted.
      ASSERT_EQ(dm->AutoIncCounter(), lastId);
      ASSERT_NO_FATAL_FAILURE(Check(*dm, model, "reopened after step " + std::to_string(step)));
    }
  }
  dm->DisconnectDataset(&ds);
}

INSTANTIATE_TEST_SUITE_P(Seeds, QTblModel, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace quor
