/*
 * Builds real folders in a temporary directory and checks which entries the test catalogue lists
 * and which spelling of the tests folder it finds.
 */
#include "tester/app/Catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

namespace quor {
namespace {

void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Catalogue, EveryKindOfMatchingEntryIsListed) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("Tests/x.tst");           // a folder
  // Only the ending counts, in either case: ".tst" alone gives an empty entry, while "tst" and
  // "a.tst.bak" are left out.
  for (const char* name : {"b.tst", "A.tst", "c.tst", ".tst", ".hidden.tst", "Y.TST",
                           "notes.txt", "tst", "a.tst.bak"}) {
    Touch(dir.path() + "/Tests/" + name);
  }
  const std::string folder = TestsFolder(dir.path().toStdString() + "/");
  ASSERT_EQ(folder, dir.path().toStdString() + "/Tests/");
  std::vector<std::string> entries;
  for (const TCatalogueEntry& e : ScanTests(folder)) {
    entries.push_back(e.entry);
    EXPECT_EQ(e.fileName.substr(0, e.entry.size()), e.entry);
  }
  // Sorted so the check does not depend on scan order; capitals come before small letters here.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"", ".hidden", "A", "Y", "b", "c", "x"}));
}

TEST(Catalogue, FolderNameAndMissingFolder) {
  QTemporaryDir dir;
  const std::string programDir = dir.path().toStdString() + "/";
  EXPECT_EQ(TestsFolder(programDir), "");
  EXPECT_TRUE(ScanTests("").empty());
  QDir(dir.path()).mkdir("TESTS");  // a folder copied from a system that ignores case
  EXPECT_EQ(TestsFolder(programDir), programDir + "TESTS/");
  // With both spellings present on a case-sensitive disk, the exact "Tests" wins over "TESTS".
  QDir(dir.path()).mkdir("Tests");
  EXPECT_EQ(TestsFolder(programDir), programDir + "Tests/");
}

}  // namespace
}  // namespace quor
