// The INI reader on arbitrary file contents, with the reads the tester makes: the section list,
// "Aq" of [Global], and "Q", "Ca", "Av", "FN", "FS" of every [QuesN] it names, plus the key
// list and integer reads of every section found.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/IniFile.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("inifile");
  const std::string name = dir.File("t.tst");
  fuzz::WriteFile(name, data, size);

  TIniFile ini(name);
  const int aq = ini.ReadInteger("Global", "Aq", 0);
  ini.ReadString("Global", "Name", "");
  // The tester asks for the questions it was told of; a hostile count must not make it loop on
  // for ever, so the sections actually present bound the walk here.
  const auto sections = ini.ReadSections();
  const int limit = aq < int(sections.size()) + 2 ? aq : int(sections.size()) + 2;
  for (int i = 1; i <= limit; ++i) {
    const std::string s = "Ques" + std::to_string(i);
    ini.ReadString(s, "Q", "");
    ini.ReadString(s, "Ca", "");
    ini.ReadInteger(s, "Av", 0);
    ini.ReadString(s, "FN", "Arial");
    ini.ReadInteger(s, "FS", 12);
  }
  for (size_t i = 0; i < sections.size() && i < 64; ++i) {
    ini.SectionExists(sections[i]);
    for (auto& key : ini.ReadSection(sections[i])) ini.ReadInteger(sections[i], key, -1);
  }
  return 0;
}
