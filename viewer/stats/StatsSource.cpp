/*
 * Moves records between datasets and the plain rows the statistics work on. The readers look their
 * fields up once and then use one shared walk, which holds the controls still and returns the
 * dataset to its record afterwards. Rows are copied out during the walk, so nothing computed later
 * depends on the dataset's position. Writing goes the other way: the answers are turned into text
 * first, then one record is appended and posted or cancelled.
 */
#include "viewer/stats/StatsSource.h"

#include <stdexcept>

#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "platform/rtl/Strings.h"
#include "platform/db/DataSet.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"

namespace quor::stats {

namespace {

// Walks the dataset from its first record, then puts it back where it was; controls are told of
// neither, so a grid showing the dataset does not scroll.
// A dataset being edited is not walked: moving would post the edit behind the user's back.
template <class Visit>
void Walk(TDataSet& ds, Visit visit) {
  // Thrown before the controls are disabled, so there is nothing to undo.
  if (ds.State() != dsBrowse) throw std::logic_error("statistics read from a dataset that is not browsing");
  ds.DisableControls();
  TBookmark mark;
  // An empty dataset has no record to return to, so no bookmark is taken.
  const bool hadRecord = !ds.IsEmpty();
  if (hadRecord) mark = ds.GetBookmark();
  try {
    for (ds.First(); !ds.Eof(); ds.Next()) visit();
    if (hadRecord && ds.BookmarkValid(mark)) ds.GotoBookmark(mark);
  } catch (...) {
    // Each path out must enable the controls again, or they would stay cut off from the dataset.
    ds.EnableControls();
    throw;
  }
  ds.EnableControls();
}

TField* IdField(TDataSet& ds) {
  // Searched from the end, so the last AutoInc field wins if there are several.
  for (int i = ds.FieldCount() - 1; i >= 0; --i)
    if (ds.Fields(i)->DataType() == ftAutoInc) return ds.Fields(i);
  return nullptr;
}

// Null stands for a field the dataset lacks, which lets callers pass a FindField result unchecked.
std::string Text(TField* f) { return f ? f->AsString() : std::string(); }

}  // namespace

void WalkRecords(TDataSet& records, const std::function<void()>& visit) { Walk(records, visit); }

bool DatabaseHasTable(const std::string& databaseName, const std::string& table) {
  TQuorDatabase* db = FindDatabase(databaseName);
  // Each step depends on the one before; a missing component, connection, manager or file system
  // ends in false.
  TQuorDatabaseManager* mgr = db && db->Connected() ? db->Manager() : nullptr;
  TAbstractPlainFileSystem* pfs = mgr ? mgr->GetFileSystem(fsmOwn) : nullptr;
  if (!pfs) return false;
  std::vector<std::string> names;
  pfs->GetFileNames(".dat", names);
  for (const std::string& n : names)
    if (AnsiSameText(n, table)) return true;
  return false;
}

std::vector<TResultRow> ReadResultRows(TDataSet& results) {
  std::vector<TResultRow> rows;
  if (!results.Active()) return rows;
  // Looked up once, before the walk: the same field objects give the values of whichever record is
  // current.
  TField* id = IdField(results);
  TField* klass = results.FindField("CLASS");
  TField* test = results.FindField("TEST");
  TField* count = results.FindField("COUNT");
  TField* trueCount = results.FindField("TRUE_COUNT");
  TField* estimation = results.FindField("ESTIMATION");
  // A negative count would turn into a huge size when cast, hence the floor of 0.
  rows.reserve(static_cast<size_t>(std::max(results.RecordCount(), 0)));
  Walk(results, [&] {
    TResultRow r;
    r.recordId = id ? id->AsInteger() : 0;
    r.klass = Text(klass);
    r.test = Text(test);
    r.countText = Text(count);
    r.estimation = Text(estimation);
    // A missing field and a null value are treated alike, so the row stays out of the share of
    // right answers but still counts for marks.
    r.trueCountNull = !trueCount || trueCount->IsNull();
    if (!r.trueCountNull) {
      // A text field (other writers) that holds no number counts as missing.
      try {
        r.trueCount = trueCount->AsInteger();
      } catch (const std::exception&) {
        r.trueCountNull = true;
      }
    }
    rows.push_back(std::move(r));
  });
  return rows;
}

void AddAnswersFieldDefs(TFieldDefs& defs) {
  defs.Add("RESULT_ID", ftInteger, 0, false);
  defs.Add("TEST_FILE", ftString, kTestFileSize, false);
  defs.Add("COUNT", ftInteger, 0, false);
  defs.Add("ANSWERS", ftMemo, 0, false);
}

void AppendAnswers(TQuorTable& answersTable, int32_t resultId, const std::string& testFile, int questionCount,
                   const std::vector<TAnswer>& answers) {
  const std::string text = FormatAnswers(answers);  // before the table is touched
  // From here a new record is pending, so whatever fails below must cancel it. Text that cannot be
  // formed has already thrown by now, with no record begun.
  answersTable.Append();
  try {
    answersTable.FieldByName("RESULT_ID")->SetAsInteger(resultId);
    answersTable.FieldByName("TEST_FILE")->SetAsString(testFile);
    answersTable.FieldByName("COUNT")->SetAsInteger(questionCount);
    answersTable.FieldByName("ANSWERS")->SetAsString(text);
    answersTable.Post();
  } catch (...) {
    // Drops the pending record so the table is not left in insert state, then passes the first
    // error on to the caller.
    answersTable.Cancel();
    throw;
  }
}

std::vector<TAnswersRecord> ReadAnswers(TDataSet& answersTable, const std::unordered_set<int32_t>* resultIds,
                                        const std::function<bool(const std::string& testFile)>& wantText) {
  std::vector<TAnswersRecord> out;
  if (!answersTable.Active()) return out;
  TField* id = answersTable.FindField("RESULT_ID");
  TField* file = answersTable.FindField("TEST_FILE");
  TField* count = answersTable.FindField("COUNT");
  TField* answers = answersTable.FindField("ANSWERS");
  // Without an id an answer cannot be tied to a result, and without the text there is nothing to
  // analyse. The other two fields may be missing.
  if (!id || !answers) return out;
  Walk(answersTable, [&] {
    // Leaves this record out only; the walk goes on to the next.
    if (id->IsNull()) return;
    const int32_t rid = id->AsInteger();
    // A null pointer accepts every id, while an empty set accepts none.
    if (resultIds && !resultIds->count(rid)) return;
    TAnswersRecord r;
    r.resultId = rid;
    r.testFile = Text(file);
    r.questionCount = count && !count->IsNull() ? count->AsInteger() : 0;
    // An empty `wantText` accepts every file. A refused record is still returned, so its result
    // can be seen to have answers, and ComputeItemAnalysis skips it by this flag.
    r.textRead = !wantText || wantText(r.testFile);
    if (r.textRead) r.answersText = answers->AsString();
    out.push_back(std::move(r));
  });
  return out;
}

}  // namespace quor::stats
