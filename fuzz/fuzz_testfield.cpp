// Decryption of the "Q" and "Ca" field texts with the demo tester key: any text must give some
// text back, never a crash, a hang or an exception (the key is sound).
#include <cstdint>
#include <string>

#include "tester/core/TestCrypt.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The demo key pair (demo/tester.key); the seeds are encrypted with its author half.
  static const TTesterKey key{kDefaultKeyAlphabet, "yGBec_Tepz", "jrYmsS-S-jRCxrAF3z8zpD_h4pwed6HqiiZWMVsa"};
  const std::string field(reinterpret_cast<const char*>(data), size);
  DecryptTestField(field, key);
  return 0;
}
