// The tester's key file on arbitrary bytes: it loads, or it is refused with a message; a key
// that loads must then decrypt a field without raising.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "tester/core/TestCrypt.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("testerkey");
  const std::string name = dir.File(kTesterKeyFileName);
  fuzz::WriteFile(name, data, size);
  TTesterKey key;
  try {
    key = LoadTesterKey(name);
  } catch (const Exception& e) {
    if (e.Message().empty()) __builtin_trap();  // a refusal must say why
    return 0;
  }
  DecryptTestField("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=", key);
  return 0;
}
