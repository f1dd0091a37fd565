// The master/detail link: when it calls the detail back, the condition it builds from the
// master's values, and what that condition selects among the detail's records.
#include "engine/dataset/MasterDetail.h"

#include <set>

#include "engine/dataset/SearchParser.h"
#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Strings.h"

namespace quor::testing {
namespace {

class MasterDetailTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    MakeTable("M", {{"CLASS", ftString, 10}, {"NO", ftInteger}});
    MakeTable("D", {{"CLASS", ftString, 10}, {"NAME", ftString, 20}, {"NO", ftInteger}});
    master_ = OpenTable("M");
    for (const auto& [cls, no] : std::vector<std::pair<std::string, std::string>>{
             {"5А", "1"}, {"", ""}, {"O'Ne", "3"}, {"6", "2"}})
      AppendText(*master_, {{"CLASS", Utf8ToAnsi(cls)}, {"NO", no}});
    detail_ = OpenTable("D");
    for (const auto& [cls, name, no] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"5А", "a", "1"}, {"5Аб", "b", "1"}, {"", "c", ""}, {"6", "d", "2"}, {"O'Ne", "e", "3"}, {"5Б", "f", "1"}})
      AppendText(*detail_, {{"CLASS", Utf8ToAnsi(cls)}, {"NAME", name}, {"NO", no}});
    source_.SetDataSet(master_.get());
    link_ = std::make_unique<TQuorMasterDataLink>(detail_.get(), [this] { ++changes_; }, [this] { ++disables_; });
    search_ = std::make_unique<TSearchTable>(detail_->DataManager());
    parser_ = std::make_unique<TSearchParser>(*search_);
  }
  void TearDown() override {
    parser_.reset();
    search_.reset();
    link_.reset();
    detail_.reset();
    master_.reset();
    DatasetTest::TearDown();
  }

  std::string Condition() {
    return AnsiToUtf8(BuildMasterConditionText(link_->Fields(), [this](int i) { return detail_->GetIndexField(i); }));
  }
  // The detail NAMEs the condition of the master's current record selects.
  std::set<std::string> Selected() {
    parser_->Parse(BuildMasterConditionText(link_->Fields(), [this](int i) { return detail_->GetIndexField(i); }));
    parser_->Evaluate();
    std::set<std::string> out;
    TQuorDataManager& dm = *detail_->DataManager();
    const TFieldHeader& name = dm.FieldHeaders()[1];
    for (int32_t r = 0; r < dm.RecordCount(); ++r)
      if (parser_->Result()[r]) out.insert(reinterpret_cast<const char*>(dm.GetRecordPtr(r) + name.offset));
    return out;
  }

  std::unique_ptr<TQuorTable> master_, detail_;
  TDataSource source_;
  std::unique_ptr<TQuorMasterDataLink> link_;
  std::unique_ptr<TSearchTable> search_;
  std::unique_ptr<TSearchParser> parser_;
  int changes_ = 0, disables_ = 0;
};

TEST_F(MasterDetailTest, ConditionsSelectByTheMastersValues) {
  detail_->SetIndexName("@CLASS");
  link_->SetDataSource(&source_);
  link_->SetFieldNames("CLASS");
  ASSERT_EQ(link_->Fields().size(), 1u);

  const std::vector<std::pair<std::string, std::set<std::string>>> expected = {
      // quoted texts compare partially: 5А also selects 5Аб
      {"(CLASS = '5А')", {"a", "b"}},
      // a NULL master key selects NULL detail keys
      {"(CLASS IS NULL )", {"c"}},
      {"(CLASS = 'O''Ne')", {"e"}},
      {"(CLASS = '6')", {"d"}},
  };
  master_->First();
  for (const auto& [text, names] : expected) {
    EXPECT_EQ(Condition(), text);
    EXPECT_EQ(Selected(), names) << text;
    master_->Next();
  }
}

TEST_F(MasterDetailTest, SeveralFieldsAndNumbers) {
  MakeTable("D2", {{"NO", ftInteger}, {"CLASS", ftString, 10}, {"NAME", ftString, 20}},
            {{"BYNO", "NO;CLASS"}});
  auto d2 = OpenTable("D2", "BYNO");
  link_->SetDataSource(&source_);
  link_->SetFieldNames("NO;CLASS");
  master_->First();
  auto text = [&] {
    return AnsiToUtf8(BuildMasterConditionText(link_->Fields(), [&](int i) { return d2->GetIndexField(i); }));
  };
  EXPECT_EQ(text(), "(NO = 1) and (CLASS = '5А')");
  master_->Next();
  EXPECT_EQ(text(), "(NO IS NULL ) and (CLASS IS NULL)");
  // More master fields than the index has key fields: the index field lookup refuses.
  link_->SetFieldNames("NO;CLASS;NO");
  EXPECT_EQ(MessageOf([&] { text(); }), "Error in TQuorDataSet.GetIndexField - invalid index, index = 2.");
}

TEST_F(MasterDetailTest, TheLinkCallsTheDetailBack) {
  link_->SetDataSource(&source_);
  EXPECT_EQ(disables_, 1);  // active, but no master fields
  link_->SetFieldNames("CLASS");
  EXPECT_EQ(changes_, 1);
  link_->SetFieldNames("CLASS");
  EXPECT_EQ(changes_, 1);  // the same text changes nothing
  master_->Next();
  EXPECT_EQ(changes_, 2);  // the master's current record changed
  // Editing a field that is not a master field does not concern the detail.
  master_->Edit();
  const int before = changes_;
  master_->FieldByName("NO")->SetAsInteger(9);
  EXPECT_EQ(changes_, before);
  master_->FieldByName("CLASS")->SetAsString("7");
  EXPECT_GT(changes_, before);
  master_->Cancel();

  link_->SetFieldNames("");
  EXPECT_TRUE(link_->Fields().empty());
  EXPECT_EQ(disables_, 2);
  EXPECT_FALSE(link_->Restricting());

  // A name that is no master field: the platform's error, and no fields.
  EXPECT_NE(MessageOf([&] { link_->SetFieldNames("CLASS;NOPE"); }), "<no exception>");
  EXPECT_TRUE(link_->Fields().empty());

  link_->SetFieldNames("CLASS");
  EXPECT_TRUE(link_->Restricting());
  master_->Close();
  EXPECT_FALSE(link_->Restricting());
  EXPECT_EQ(disables_, 3);
}

TEST_F(MasterDetailTest, AMasterSourceLinkedToTheDetailIsRefused) {
  TDataSource own;
  own.SetDataSet(detail_.get());
  EXPECT_EQ(MessageOf([&] { link_->SetMasterSource(&own); }), "TQuorDataSet.SetDataSource - Invalid DataSource");
  link_->SetMasterSource(&source_);
  EXPECT_EQ(link_->DataSource(), &source_);
}

TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMastersKeys) {
  detail_->SetIndexName("@CLASS");
  link_->SetDataSource(&source_);
  link_->SetFieldNames("CLASS");
  master_->First();
  detail_->Append();
  CopyMasterValues(*link_, [this](int i) { return detail_->GetIndexField(i); });
  EXPECT_EQ(AnsiToUtf8(detail_->FieldByName("CLASS")->AsString()), "5А");
  detail_->Cancel();
  master_->Next();  // NULL key
  detail_->Append();
  detail_->FieldByName("CLASS")->SetAsString("x");
  CopyMasterValues(*link_, [this](int i) { return detail_->GetIndexField(i); });
  EXPECT_TRUE(detail_->FieldByName("CLASS")->IsNull());
  detail_->Cancel();
}

}  // namespace
}  // namespace quor::testing
