/*
 * Finds the tests folder beside the program and lists its .tst entries; an empty folder name, the
 * answer when none is found, gives an empty list.
 */
#include "tester/app/Catalogue.h"

#include <filesystem>
#include <system_error>

#include "platform/rtl/Strings.h"

namespace quor {

namespace fs = std::filesystem;

std::string TestsFolder(const std::string& programDir) {
  std::error_code ec;
  const fs::path exact = fs::path(programDir) / kTestsFolderName;
  if (fs::is_directory(exact, ec)) return exact.string() + "/";
  // With an error code, a folder that cannot be opened ends the loop instead of throwing.
  for (fs::directory_iterator it(programDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && SameText(it->path().filename().string(), kTestsFolderName)) {
      return it->path().string() + "/";
    }
  }
  return {};
}

std::vector<TCatalogueEntry> ScanTests(const std::string& testsFolder) {
  std::vector<TCatalogueEntry> out;
  if (testsFolder.empty()) return out;
  std::error_code ec;
  for (fs::directory_iterator it(testsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length check comes first because size() - 4 would wrap around for shorter names.
    if (name.size() >= 4 && SameText(name.substr(name.size() - 4), ".tst")) {
      out.push_back({name.substr(0, name.size() - 4), name});
    }
  }
  return out;
}

}  // namespace quor
