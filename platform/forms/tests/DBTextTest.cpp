/*
 * Tests that a text control shows one field of the active record and follows the dataset through
 * moves, edits, filtering and closing. Where there is no source, record, open dataset or matching
 * field, the text must be empty.
 */
#include "platform/forms/DBText.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/tests/VectorDataSet.h"
#include "platform/forms/tests/QStringPrint.h"
#include "platform/rtl/Strings.h"

namespace quor::testing {
namespace {

TEST(DBText, ShowsTheFieldOfTheActiveRecordAndFollowsIt) {
  TVectorDataSet ds;
  ds.DefineField("NAME", ftString, 20);
  ds.DefineField("N", ftInteger);
  ds.Open();
  ds.AppendRecord({TVariant(Utf8ToAnsi("Иванов")), TVariant(1)});
  ds.AppendRecord({TVariant("Petrov"), TVariant(2)});
  ds.First();
  TDataSource source;
  source.SetDataSet(&ds);
  TDBText text;
  // The field is named before the source is set, so the control has to look it up once the source
  // arrives.
  text.SetDataField("Name");  // any letter case
  EXPECT_EQ(text.text(), "");  // no source yet
  text.SetDataSource(&source);
  EXPECT_EQ(text.text(), QString::fromUtf8("Иванов"));
  ds.Next();
  EXPECT_EQ(text.text(), "Petrov");
  // Another field changing leaves it alone; its own field changing shows at once.
  ds.Edit();
  ds.FieldByName("N")->SetAsInteger(7);
  EXPECT_EQ(text.text(), "Petrov");
  ds.FieldByName("NAME")->SetAsString("Sidorov");
  EXPECT_EQ(text.text(), "Sidorov");
  // Cancel drops the unposted "Sidorov", and the control must return to the stored value.
  ds.Cancel();
  EXPECT_EQ(text.text(), "Petrov");

  ds.OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
  ds.SetFiltered(true);
  EXPECT_EQ(text.text(), "");  // no record
  ds.SetFiltered(false);
  // The text is the first record's, though the second was active before the filter.
  EXPECT_EQ(text.text(), QString::fromUtf8("Иванов"));
  ds.Close();
  EXPECT_EQ(text.text(), "");
  ds.Open();
  EXPECT_EQ(text.text(), QString::fromUtf8("Иванов"));
  // An unknown field name must blank the text, not throw.
  text.SetDataField("NOPE");
  EXPECT_EQ(text.text(), "");
}

}  // namespace
}  // namespace quor::testing
