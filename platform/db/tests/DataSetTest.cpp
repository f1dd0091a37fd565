/*
 * Drives a dataset through TVectorDataSet and checks opening, navigation, editing, filtering,
 * bookmarks, calculated and lookup fields, and memo values. The fixture defines three stored
 * fields and AddRows opens the dataset and fills it, so a test that wants its own field objects
 * has to create them before that call. Results are compared in two ways: by the values seen while
 * walking the records, and by the log the dataset keeps of its internal operations. TraceEvents
 * writes the events into that same log, so one list shows how events and operations interleave.
 */
#include "platform/db/DataSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/DbConvert.h"
#include "platform/rtl/DateUtils.h"
#include "platform/db/tests/VectorDataSet.h"

namespace quor::testing {
namespace {

using Strings = std::vector<std::string>;

class DataSetTest : public ::testing::Test {
 protected:
  // Leaves the dataset closed, so a test can still create field objects or watch the opening
  // itself.
  void SetUp() override {
    ds.DefineField("NAME", ftString, 10);
    ds.DefineField("CNT", ftInteger);
    ds.DefineField("NOTE", ftMemo);
  }
  // Posts n records and leaves NOTE null. For n = 3 they are r1/1, r2/2 and r3/3, and the cursor
  // ends on r1, from where the tests count their moves.
  void AddRows(int n) {
    ds.Open();
    for (int i = 1; i <= n; ++i) {
      ds.Append();
      ds.FieldByName("NAME")->SetAsString("r" + std::to_string(i));
      ds.FieldByName("CNT")->SetAsInteger(i);
      ds.Post();
    }
    ds.First();
  }
  std::string Name() { return ds.FieldByName("NAME")->AsString(); }
  // Names in dataset order, walking with Next.
  Strings Walk() {
    // The walk ends at Eof on the last record, so a caller that needs a certain position has to
    // move there again.
    Strings out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(Name());
    return out;
  }
  // Logs the events into the dataset's own log, beside its Internal operations.
  void TraceEvents() {
    // The handlers keep the bare name pointer, so a name must outlive them; the string literals
    // below do.
    auto trace = [this](const char* name) { return [this, name](TDataSet&) { ds.Log.push_back(name); }; };
    ds.BeforeInsert = trace("BeforeInsert");
    ds.AfterInsert = trace("AfterInsert");
    ds.BeforeEdit = trace("BeforeEdit");
    ds.AfterEdit = trace("AfterEdit");
    ds.BeforePost = trace("BeforePost");
    ds.AfterPost = trace("AfterPost");
    ds.BeforeCancel = trace("BeforeCancel");
    ds.AfterCancel = trace("AfterCancel");
    ds.BeforeDelete = trace("BeforeDelete");
    ds.AfterDelete = trace("AfterDelete");
    ds.BeforeScroll = trace("BeforeScroll");
    ds.AfterScroll = trace("AfterScroll");
    ds.OnNewRecord = trace("OnNewRecord");
    // Drops what opening and filling the dataset logged, so the test starts from an empty list.
    ds.Log.clear();
  }

  TVectorDataSet ds;
};

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds) {
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.RecNo(), 0);
  // With no current record a field reads as null and as empty text instead of raising an error.
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "");
  // An empty bookmark stands for no record, and MoveBy returns the distance covered, which is 0
  // here.
  EXPECT_TRUE(ds.GetBookmark().empty());
  EXPECT_EQ(ds.MoveBy(1), 0);
  // Delete is stricter than reading or moving: it raises when there is no record.
  EXPECT_THROW(ds.Delete(), EDatabaseError);
  // Editing an empty dataset inserts.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSetTest, NavigationVisitsRecordsInOrderAndStopsAtTheEnds) {
  AddRows(5);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Name(), "r1");
  EXPECT_EQ(Walk(), (Strings{"r1", "r2", "r3", "r4", "r5"}));
  // Next past the last record sets Eof and stays on it.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Name(), "r5");
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Name(), "r5");
  // One step back from the last record is enough to clear Eof.
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Name(), "r4");
  // The result is the distance really covered. From r4 only three steps lead back to r1, so asking
  // for -10 gives -3 and sets Bof.
  EXPECT_EQ(ds.MoveBy(-10), -3);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Name(), "r1");
  EXPECT_EQ(ds.MoveBy(2), 2);
  EXPECT_EQ(Name(), "r3");
  EXPECT_EQ(ds.RecNo(), 3);
  // Record numbers count from 1, so 5 is the last of the five records.
  ds.SetRecNo(5);
  EXPECT_EQ(Name(), "r5");
}

TEST_F(DataSetTest, EditingCallsInternalOperationsAndEventsInOrder) {
  AddRows(2);
  TraceEvents();
  ds.Append();
  // The pairs overlap instead of nesting: BeforeInsert precedes BeforeScroll, and AfterInsert
  // precedes AfterScroll. OnNewRecord runs once the record is initialised, so values set there are
  // in place when AfterInsert runs.
  EXPECT_EQ(ds.Log, (Strings{"BeforeInsert", "BeforeScroll", "InternalInitRecord", "InternalInsert", "OnNewRecord",
                             "AfterInsert", "AfterScroll"}));
  ds.FieldByName("NAME")->SetAsString("new");
  ds.Log.clear();
  ds.Post();
  // No scroll events here, because the posted record stays current.
  EXPECT_EQ(ds.Log, (Strings{"BeforePost", "InternalPost", "AfterPost"}));

  ds.Log.clear();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("changed");
  ds.Post();
  EXPECT_EQ(ds.Log, (Strings{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}));

  ds.Log.clear();
  ds.Insert();
  // Leaves out the insertion, so that the list below shows the cancel alone.
  ds.Log.clear();
  ds.Cancel();
  // Cancelling an insert leaves the new record for a stored one, which is why it scrolls as well.
  EXPECT_EQ(ds.Log, (Strings{"BeforeCancel", "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"}));

  ds.Log.clear();
  // The cancel went back to the record changed above, the third one, so deleting it leaves r1 and
  // r2.
  ds.Delete();
  EXPECT_EQ(ds.Log, (Strings{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(Walk(), (Strings{"r1", "r2"}));
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd) {
  AddRows(3);
  // Makes r2 current, so the insert below lands between r1 and r2.
  ds.Next();
  ds.Insert();
  EXPECT_EQ(ds.RecNo(), 4);  // a record being inserted counts after the stored ones
  ds.FieldByName("NAME")->SetAsString("x");
  ds.Post();
  EXPECT_EQ(Name(), "x");
  // Append ignores the position: the cursor is on x, yet y goes after r3.
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("y");
  ds.Post();
  EXPECT_EQ(Name(), "y");
  EXPECT_EQ(Walk(), (Strings{"r1", "x", "r2", "r3", "y"}));
}

TEST_F(DataSetTest, CancelDiscardsChangesAndRestoresTheStoredValues) {
  AddRows(2);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("zzz");
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Name(), "r1");
  // Append is called from r1, but cancelling does not return there. The cursor ends on r2, the
  // stored record nearest to the abandoned one.
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("gone");
  ds.Cancel();
  EXPECT_EQ(ds.StoredCount(), 2);
  EXPECT_EQ(Name(), "r2");
}

TEST_F(DataSetTest, MovingAwayPostsAModifiedRecordAndCancelsAnUntouchedInsert) {
  AddRows(2);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("edited");
  // Next posts the pending change before it moves, so the new name is kept without a call to Post.
  ds.Next();
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Append();
  ds.First();  // nothing was typed into the new record
  // An unmodified insert is cancelled; posting it would have left three stored records.
  EXPECT_EQ(ds.StoredCount(), 2);
  EXPECT_EQ(Walk(), (Strings{"edited", "r2"}));
}

TEST_F(DataSetTest, PostErrorEventDecidesBetweenFailAbortAndRetry) {
  AddRows(1);
  // The action the handler chooses and the outcome expected of Post: the database error itself, an
  // abort, or success at the second attempt.
  struct Case {
    TDataAction action;
    bool throwsDatabaseError, throwsAbort, posted;
  };
  // The retry has to come last. It stores 42 in the record, while the two cases before it expect
  // Cancel to bring back 1.
  for (const Case& c : {Case{daFail, true, false, false}, Case{daAbort, false, true, false},
                        Case{daRetry, false, false, true}}) {
    int calls = 0;
    // The handler refers to the variables of this turn, so every turn installs its own before it
    // posts.
    ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
      ++calls;
      EXPECT_EQ(e.Message(), "disk full");
      action = c.action;
    };
    ds.Edit();
    ds.FieldByName("CNT")->SetAsInteger(42);
    // Only the next post fails. A retry therefore succeeds, and the handler runs once in all three
    // cases.
    ds.FailNextPost("disk full");
    bool dbError = false, aborted = false;
    try {
      ds.Post();
    } catch (const EOperationAborted&) {
      aborted = true;
    } catch (const EDatabaseError&) {
      dbError = true;
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dbError, c.throwsDatabaseError);
    EXPECT_EQ(aborted, c.throwsAbort);
    // A failed post leaves the record in edit state with its values.
    EXPECT_EQ(ds.State(), c.posted ? dsBrowse : dsEdit);
    EXPECT_EQ(ds.FieldByName("CNT")->AsInteger(), 42);
    // After a retry the record is already posted and there is nothing to undo; in the other cases
    // this ends the edit.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("CNT")->AsInteger(), c.posted ? 42 : 1);
  }
}

TEST_F(DataSetTest, RequiredFieldsAreCheckedAtPost) {
  // A dataset of its own, because no field of the fixture is required.
  TVectorDataSet t;
  t.DefineField("CLASS", ftString, 5, true);
  t.Open();
  t.Append();
  try {
    t.Post();
    FAIL() << "post without a required value";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'CLASS' must have a value");
  }
  // The refused post keeps the insert open, so the missing value can be filled in and the same
  // record posted.
  EXPECT_EQ(t.State(), dsInsert);
  // Field names are found regardless of case.
  t.FieldByName("class")->SetAsString("7A");
  t.Post();
  EXPECT_EQ(t.StoredCount(), 1);
}

TEST_F(DataSetTest, WritesOutsideEditStateAndOnReadOnlyTargetsAreRefused) {
  AddRows(1);
  struct Case {
    std::function<void()> act;
    std::string message;
  };
  TField* name = ds.FieldByName("NAME");
  // The order matters, as the actions share one dataset. The third makes it read-only; the fourth
  // lifts that, protects the field instead and leaves the dataset in edit state.
  std::vector<Case> cases = {
      {[&] { name->SetAsString("x"); }, "Dataset not in edit or insert mode"},
      {[&] { ds.Post(); }, "Dataset not in edit or insert mode"},
      {[&] {
         ds.SetReadOnly(true);
         ds.Edit();
       },
       "Cannot modify a read-only dataset"},
      {[&] {
         ds.SetReadOnly(false);
         name->SetReadOnly(true);
         ds.Edit();
         name->SetAsString("x");
       },
       "Field 'NAME' cannot be modified"},
      {[&] { ds.FieldByName("NOPE"); }, "Field 'NOPE' not found"},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Ends the edit that the fourth action left open.
  ds.Cancel();
  EXPECT_EQ(Name(), "r1");
}

TEST_F(DataSetTest, BookmarksFindRecordsAgainAfterOtherRecordsAreDeleted) {
  AddRows(5);
  ds.SetRecNo(4);
  TBookmark b4 = ds.GetBookmark();
  ds.First();
  TBookmark b1 = ds.GetBookmark();
  ASSERT_EQ(b4.size(), 4u);
  // Bookmarks compare in record order, so r1 against r4 gives a negative result.
  EXPECT_LT(ds.CompareBookmarks(b1, b4), 0);
  // Deleting r1 makes r2 current, so the Next that follows reaches r3.
  ds.Delete();  // r1
  ds.Next();
  ds.Delete();  // r3
  // By now r4 has moved from fourth place to second, yet its bookmark still finds it: a bookmark
  // identifies the record and not its position.
  EXPECT_FALSE(ds.BookmarkValid(b1));
  EXPECT_TRUE(ds.BookmarkValid(b4));
  ds.GotoBookmark(b4);
  EXPECT_EQ(Name(), "r4");
  EXPECT_EQ(Walk(), (Strings{"r2", "r4", "r5"}));
}

TEST_F(DataSetTest, DeletingMovesToTheNextRecordOrThePreviousAtTheEnd) {
  AddRows(3);
  ds.Next();
  ds.Delete();
  // r3 follows the deleted r2 and becomes current. When r3 goes too, nothing follows it, so the
  // cursor falls back to r1.
  EXPECT_EQ(Name(), "r3");
  ds.Delete();
  EXPECT_EQ(Name(), "r1");
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
}

TEST_F(DataSetTest, OnFilterRecordHidesRecordsAndSeesTheCandidate) {
  AddRows(6);
  std::vector<TDataSetState> states;
  // Fields read inside the handler belong to the record being tested, which need not be the
  // current one.
  ds.OnFilterRecord = [&](TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("CNT")->AsInteger() % 2 == 0;
  };
  ds.SetFiltered(true);
  EXPECT_EQ(Walk(), (Strings{"r2", "r4", "r6"}));
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(states.empty());
  for (TDataSetState s : states) EXPECT_EQ(s, dsFilter);
  ds.Last();
  // Hidden records are skipped backwards as well: from r6 the step leads to r4, not r5.
  ds.Prior();
  EXPECT_EQ(Name(), "r4");
  // The handler does not run while the dataset is not filtered.
  ds.SetFiltered(false);
  states.clear();
  EXPECT_EQ(Walk().size(), 6u);
  EXPECT_TRUE(states.empty());
}

TEST_F(DataSetTest, CalculatedFieldsFollowTheRecordAndItsEdits) {
  // Field objects created by hand replace the default ones, so the stored fields the test uses are
  // created below as well.
  auto* twice = ds.CreateField<TIntegerField>("TWICE");
  twice->SetFieldKind(fkCalculated);
  ds.CreateField<TStringField>("NAME", 10);
  ds.CreateField<TIntegerField>("CNT");
  ds.CreateField<TMemoField>("NOTE");
  int calls = 0;
  // Setting a calculated field is accepted here because the dataset is in dsCalcFields state for
  // the duration of the event.
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), dsCalcFields);
    // CNT is still null in a newly appended record, and TWICE is then left unset.
    if (!d.FieldByName("CNT")->IsNull()) twice->SetAsInteger(d.FieldByName("CNT")->AsInteger() * 2);
  };
  AddRows(3);
  // FieldNo numbers the stored fields, so a calculated one has 0.
  EXPECT_EQ(twice->FieldNo(), 0);
  ds.Next();
  EXPECT_EQ(twice->AsInteger(), 4);
  ds.Edit();
  ds.FieldByName("CNT")->SetAsInteger(10);
  // The edit is reflected at once, before any post: 10 gives 20.
  EXPECT_EQ(twice->AsInteger(), 20);
  ds.Post();
  // Leaves the record and returns to it, so the value now has to come from the posted CNT.
  ds.First();
  ds.Next();
  EXPECT_EQ(twice->AsInteger(), 20);
  EXPECT_GT(calls, 0);
}

TEST_F(DataSetTest, LookupFieldsTakeTheirValueFromTheOtherDataset) {
  TVectorDataSet classes;
  classes.DefineField("ID", ftInteger);
  classes.DefineField("TITLE", ftString, 20);
  classes.Open();
  // Values are given in field order, here ID and then TITLE.
  classes.AppendRecord({TVariant(2), TVariant("second")});
  classes.AppendRecord({TVariant(3), TVariant("third")});

  ds.CreateField<TStringField>("NAME", 10);
  ds.CreateField<TIntegerField>("CNT");
  auto* title = ds.CreateField<TStringField>("TITLE", 20);
  // For each record, CNT is searched for in the ID field of the other dataset, and the TITLE found
  // there becomes the value.
  title->SetFieldKind(fkLookup);
  title->LookupDataSet = &classes;
  title->KeyFields = "CNT";
  title->LookupKeyFields = "ID";
  title->LookupResultField = "TITLE";
  // NOTE is stored but has no persistent field: it is simply not shown.
  AddRows(3);
  Strings titles;
  for (ds.First(); !ds.Eof(); ds.Next()) titles.push_back(title->AsString());
  // No class has ID 1, so the first record shows empty text instead of raising an error.
  EXPECT_EQ(titles, (Strings{"", "second", "third"}));
}

TEST_F(DataSetTest, AppendRecordAddsAWholeRecordThroughInternalAddRecord) {
  AddRows(1);
  ds.Log.clear();
  // There may be fewer values than fields: NAME and CNT are given, NOTE is left out.
  ds.AppendRecord({TVariant("whole"), TVariant::Null()});
  // Checks only that the entry is present, so other operations may be logged around it.
  EXPECT_NE(std::find(ds.Log.begin(), ds.Log.end(), "InternalAddRecord(append)"), ds.Log.end());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Name(), "whole");
  EXPECT_TRUE(ds.FieldByName("CNT")->IsNull());
  ds.First();
  // r1 is current, so the new record goes in front of it.
  ds.InsertRecord({TVariant("front"), TVariant(7)});
  EXPECT_EQ(Walk(), (Strings{"front", "r1", "whole"}));
}

TEST_F(DataSetTest, RecordsAndFieldsAcrossCloseAndReopen) {
  AddRows(2);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the open
  EXPECT_EQ(ds.State(), dsInactive);
  ds.Open();
  // The fields are built again from the definitions, while the stored records have outlasted the
  // close.
  EXPECT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.FieldByName("cnt")->FieldNo(), 2);
  EXPECT_EQ(Walk(), (Strings{"r1", "r2"}));
}

TEST_F(DataSetTest, AFailedOpenLeavesTheDatasetClosed) {
  ds.CreateField<TIntegerField>("NAME");  // the storage has a string there
  try {
    ds.Open();
    FAIL() << "opened with a mistyped field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Type mismatch for field 'NAME', expecting: Integer actual: String");
  }
  EXPECT_FALSE(ds.Active());
  // The mismatch shows up after the opening has begun, so what was opened has to be closed again.
  EXPECT_EQ(ds.Log.back(), "InternalClose");
}

TEST_F(DataSetTest, RefreshRereadsAroundTheCurrentRecord) {
  AddRows(3);
  ds.Next();
  ds.Log.clear();
  ds.Refresh();
  // A single operation is logged, so refreshing neither closes nor reopens the dataset.
  EXPECT_EQ(ds.Log, (Strings{"InternalRefresh"}));
  EXPECT_EQ(Name(), "r2");
}

TEST_F(DataSetTest, MemoFieldsWriteThroughStreamsAndCancelKeepsTheStoredValue) {
  AddRows(1);
  TField* note = ds.FieldByName("NOTE");
  EXPECT_TRUE(note->IsNull());
  // The display text only tells whether there is content: lower case for a null memo, upper case
  // for a filled one.
  EXPECT_EQ(note->DisplayText(), "(memo)");
  ds.Edit();
  note->SetAsString("long text");
  // The new text can be seen, and marks the record as modified, before it is posted.
  EXPECT_FALSE(note->IsNull());
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(note->AsString(), "long text");
  EXPECT_EQ(note->DisplayText(), "(MEMO)");
  ds.Edit();
  note->SetAsString("other");
  ds.Cancel();
  EXPECT_EQ(note->AsString(), "long text");
  ds.Edit();
  // Clear makes the memo null, and the post carries that into the stored record.
  note->Clear();
  ds.Post();
  EXPECT_TRUE(note->IsNull());
}

TEST_F(DataSetTest, FieldValuesReadAndWriteSeveralFieldsAsAnArray) {
  AddRows(2);
  TVariant v = ds.FieldValues("NAME;CNT");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v[0].AsString(), "r1");
  EXPECT_EQ(v[1].AsInteger(), 1);
  ds.Edit();
  // Values follow the order of the list and not of the fields, so 9 goes to CNT and the text to
  // NAME. The list may also use commas, blanks and another case.
  ds.SetFieldValues("cnt, name", VarArrayOf({TVariant(9), TVariant("nine")}));
  ds.Post();
  EXPECT_EQ(Name(), "nine");
  // Locate moves the cursor to the record it finds. Lookup below reads from record 1 but leaves
  // the cursor on record 2.
  EXPECT_TRUE(ds.Locate("NAME;CNT", VarArrayOf({TVariant("r2"), TVariant(2)}), 0));
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.Lookup("CNT", TVariant(9), "NAME").AsString(), "nine");
  EXPECT_EQ(ds.RecNo(), 2);
}

}  // namespace
}  // namespace quor::testing
