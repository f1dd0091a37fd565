/*
 * Checks how a dataset, a data source and the links attached to it keep each other informed.
 * Changes travel from the dataset through the source to the links, where a recording link turns
 * each call into text, so that tests can compare whole sequences. In the other direction a link
 * states how many rows it wants and writes its pending text when a post asks for it. The window
 * tests read those rows through the link's active record, and the last tests replace or destroy
 * single parts of the chain while the others live on.
 */
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/tests/VectorDataSet.h"

namespace quor::testing {
namespace {

using Strings = std::vector<std::string>;

// Records every notification it receives.
class TRecordingLink : public TDataLink {
 public:
  Strings events;
  // Lets a test play a control with unsaved text. It runs after the notification is recorded and
  // may stay unset.
  std::function<void()> onUpdateData;

 protected:
  void ActiveChanged() override { events.push_back(Active() ? "ActiveChanged(on)" : "ActiveChanged(off)"); }
  void CheckBrowseMode() override { events.push_back("CheckBrowseMode"); }
  void DataSetChanged() override { events.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override { events.push_back("DataSetScrolled(" + std::to_string(distance) + ")"); }
  void EditingChanged() override { events.push_back(Editing() ? "EditingChanged(on)" : "EditingChanged(off)"); }
  // A null field, logged as nil, stands for a change that is not tied to one field.
  void RecordChanged(TField* field) override {
    events.push_back("RecordChanged(" + (field ? field->FieldName() : std::string("nil")) + ")");
  }
  void UpdateData() override {
    events.push_back("UpdateData");
    if (onUpdateData) onUpdateData();
  }
};

class DataSourceTest : public ::testing::Test {
 protected:
  // The chain is complete before the dataset opens, so the link hears of the opening too.
  void SetUp() override {
    ds.DefineField("NAME", ftString, 10);
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
  }
  // Needs an open dataset, because the tests open it themselves.
  void AddRows(int n) {
    for (int i = 1; i <= n; ++i) ds.AppendRecord({TVariant("r" + std::to_string(i))});
    ds.First();
  }
  // Names of the records a link sees, row by row, painted the way a grid does.
  Strings Rows(TDataLink& l) {
    Strings out;
    // Setting the link's active record redirects field reads to that row. Without restoring it,
    // later reads would stay on the last row painted.
    int saved = l.ActiveRecord();
    for (int i = 0; i < l.RecordCount(); ++i) {
      l.SetActiveRecord(i);
      out.push_back(ds.FieldByName("NAME")->AsString());
    }
    l.SetActiveRecord(saved);
    return out;
  }

  // Destruction runs in reverse order, link, source, dataset, so each one goes while the object it
  // is attached to still exists.
  TVectorDataSet ds;
  TDataSource source;
  TRecordingLink link;
};

TEST_F(DataSourceTest, LinksFollowOpenCloseAndEditing) {
  ds.Open();
  AddRows(2);
  ASSERT_TRUE(link.Active());
  link.events.clear();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("x");
  ds.Post();
  // The first three come from Edit, the fourth from the assignment and the rest from Post.
  // UpdateData arrives before editing ends, so a link can still write its value.
  EXPECT_EQ(link.events, (Strings{"CheckBrowseMode", "EditingChanged(on)", "RecordChanged(nil)",
                                  "RecordChanged(NAME)", "UpdateData", "CheckBrowseMode", "EditingChanged(off)",
                                  "DataSetChanged"}));
  link.events.clear();
  ds.Close();
  EXPECT_EQ(link.events, (Strings{"ActiveChanged(off)"}));
  EXPECT_FALSE(link.Active());
  link.events.clear();
  ds.Open();
  EXPECT_EQ(link.events, (Strings{"ActiveChanged(on)"}));
}

TEST_F(DataSourceTest, PostLetsControlsWriteTheirPendingText) {
  ds.Open();
  AddRows(1);
  link.events.clear();
  // Post calls this before it stores the record, so the text written here is part of what is
  // posted.
  link.onUpdateData = [&] { ds.FieldByName("NAME")->SetAsString("typed"); };
  ds.Edit();
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "typed");
  // A value written by the link itself is not echoed back to it.
  EXPECT_EQ(std::count(link.events.begin(), link.events.end(), "RecordChanged(NAME)"), 0);
}

TEST_F(DataSourceTest, TheWindowHoldsAsManyRecordsAsTheLargestLinkWants) {
  ds.Open();
  AddRows(10);
  link.SetBufferCount(3);
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(Rows(link), (Strings{"r1", "r2", "r3"}));
  link.events.clear();
  ds.Next();
  ds.Next();
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds.Next();  // past the window: the rows scroll by one
  std::erase(link.events, "CheckBrowseMode");
  // The number tells how far the rows moved: 0 twice while the active row goes from 0 to 2, then 1
  // when r4 comes in and r1 drops out.
  EXPECT_EQ(link.events, (Strings{"DataSetScrolled(0)", "DataSetScrolled(0)", "DataSetScrolled(1)"}));
  EXPECT_EQ(Rows(link), (Strings{"r2", "r3", "r4"}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds.Last();
  EXPECT_EQ(Rows(link), (Strings{"r8", "r9", "r10"}));
  // From r10 this leads to r6, above the window of r8 to r10. The window moves just far enough to
  // make r6 its top row.
  ds.MoveBy(-4);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r6");
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(Rows(link), (Strings{"r6", "r7", "r8"}));

  // A second, smaller link sees the part of the window around the active record.
  TRecordingLink small;
  small.SetDataSource(&source);
  small.SetBufferCount(2);
  // The larger wish, 3, still decides, and the second link shows two of those rows.
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(small.ActiveRecord(), 0);
  // Goes from r6 to r8, the third row of the window. The small link has only two rows, so its part
  // shifts to r7 and r8.
  ds.Next();
  ds.Next();
  EXPECT_EQ(Rows(small), (Strings{"r7", "r8"}));
  EXPECT_EQ(small.ActiveRecord(), 1);

  // Shrinking keeps the active record.
  link.SetBufferCount(1);
  // The small link still wanted two rows; only once it is detached can the window shrink to one.
  small.SetDataSource(nullptr);
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r8");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r9");
  // At most r10 follows r9, so at least two earlier records have to be fetched to fill four rows.
  link.SetBufferCount(4);
  EXPECT_EQ(Rows(link).size(), 4u);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r9");
}

TEST_F(DataSourceTest, EditsInsertsAndDeletesKeepTheWindowInOrder) {
  ds.Open();
  AddRows(5);
  link.SetBufferCount(4);
  ds.Next();
  // r2 is current, so the new row appears above it even before the post and pushes r4 out of the
  // window.
  ds.Insert();
  ds.FieldByName("NAME")->SetAsString("new");
  EXPECT_EQ(Rows(link), (Strings{"r1", "new", "r2", "r3"}));
  ds.Post();
  EXPECT_EQ(Rows(link), (Strings{"r1", "new", "r2", "r3"}));
  // Removes the new record, and r4 comes back in at the bottom.
  ds.Delete();
  EXPECT_EQ(Rows(link), (Strings{"r1", "r2", "r3", "r4"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r2");
  ds.Last();
  ds.Append();
  EXPECT_EQ(Rows(link), (Strings{"r3", "r4", "r5", ""}));  // the new record is the last row
  ds.Cancel();
  // The blank row is gone, and r2 comes in at the top to keep four rows.
  EXPECT_EQ(Rows(link), (Strings{"r2", "r3", "r4", "r5"}));
}

TEST_F(DataSourceTest, SourceStateEventsAndAutoEdit) {
  Strings seen;
  source.OnStateChange = [&](TDataSource& s) { seen.push_back("state " + std::to_string(static_cast<int>(s.State()))); };
  source.OnDataChange = [&](TDataSource&, TField* f) { seen.push_back(f ? "data " + f->FieldName() : "data"); };
  ds.Open();
  // States are logged as numbers, and the state change is reported before the data change.
  EXPECT_EQ(seen, (Strings{"state 1", "data"}));
  AddRows(1);
  seen.clear();
  source.Edit();  // AutoEdit puts the dataset into edit state
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("NAME")->SetAsString("x");
  EXPECT_EQ(seen, (Strings{"state 2", "data", "data NAME"}));
  ds.Cancel();
  source.SetAutoEdit(false);
  // Without AutoEdit the same call leaves the dataset in browse state.
  source.Edit();
  EXPECT_EQ(ds.State(), dsBrowse);

  source.SetEnabled(false);
  // A disabled source looks closed to its links, although the dataset itself stays open.
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  source.OnStateChange = nullptr;  // `seen` ends with this test
  source.OnDataChange = nullptr;
}

TEST_F(DataSourceTest, DisabledControlsGetOneChangeWhenEnabledAgain) {
  ds.Open();
  AddRows(3);
  link.events.clear();
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("x");
  ds.Post();
  ds.Last();
  EXPECT_TRUE(link.events.empty());
  ds.EnableControls();
  // Nothing sent in between is delivered later. One DataSetChanged stands for the moves and the
  // post, so a link has to reread everything.
  EXPECT_EQ(link.events, (Strings{"DataSetChanged"}));
}

TEST_F(DataSourceTest, EitherSideMayBeDestroyedFirst) {
  ds.Open();
  {
    auto l = std::make_unique<TRecordingLink>();
    l->SetDataSource(&source);
    EXPECT_TRUE(l->Active());
  }
  // The destroyed link has removed itself from the list, and only the fixture's link is left.
  EXPECT_EQ(source.DataLinks().size(), 1u);
  {
    auto s = std::make_unique<TDataSource>();
    s->SetDataSet(&ds);
    link.SetDataSource(s.get());
    EXPECT_TRUE(link.Active());
  }
  // The dying source detached the link, so no pointer to it remains.
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
  auto other = std::make_unique<TVectorDataSet>();
  other->DefineField("A", ftInteger);
  other->Open();
  source.SetDataSet(other.get());
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Active());
  other.reset();
  // The same holds one step up: the dataset clears the source's pointer, and the link turns
  // inactive with it.
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST_F(DataSourceTest, MovingToAnotherOpenSourceReportsBothChanges) {
  TVectorDataSet other;
  other.DefineField("A", ftInteger);
  other.Open();
  TDataSource second;
  second.SetDataSet(&other);
  ds.Open();
  link.events.clear();
  link.SetDataSource(&second);
  // The link is active before and after, yet it is told of both changes, because its fields now
  // come from another dataset.
  EXPECT_EQ(link.events, (Strings{"ActiveChanged(off)", "ActiveChanged(on)"}));
  EXPECT_EQ(link.DataSet(), &other);
  // The local source and dataset end here, ahead of the fixture's link.
  link.SetDataSource(nullptr);
}

TEST_F(DataSourceTest, LinkedToFollowsMasterSources) {
  EXPECT_TRUE(source.IsLinkedTo(&ds));
  TVectorDataSet other;
  EXPECT_FALSE(source.IsLinkedTo(&other));
  EXPECT_TRUE(ds.IsLinkedTo(&source));
  EXPECT_FALSE(other.IsLinkedTo(&source));
}

}  // namespace
}  // namespace quor::testing
