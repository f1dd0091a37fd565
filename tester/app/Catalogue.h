// The test catalogue: the .tst entries of the Tests folder beside the program.
#pragma once

#include <string>
#include <vector>

namespace quor {

struct TCatalogueEntry {
  std::string entry;     // the name less its last four characters (native encoding)
  std::string fileName;  // the name as found in the folder
};

inline constexpr const char* kTestsFolderName = "Tests";

// The Tests folder of `programDir` (which ends with '/'): "Tests" itself, or else the first
// sub-folder whose name differs from it only in letter case; empty when there is none.
std::string TestsFolder(const std::string& programDir);

// Every entry of the folder whose name ends with ".tst" (any letter case), files, folders and
// hidden entries alike; unsorted. A missing folder gives no entries.
std::vector<TCatalogueEntry> ScanTests(const std::string& testsFolder);

}  // namespace quor
