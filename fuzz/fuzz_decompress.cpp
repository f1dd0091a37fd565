// The BLOB decoders: zlib (mode 1) and chunked PPMd (modes 2 and 3). Input: byte 0 = mode
// (0-3, taken modulo 4), bytes 1-3 = expected uncompressed size (24-bit little-endian; 0 is
// refused by the decoder), then the compressed bytes. Whatever they hold, the decoder answers
// true with exactly the bytes it claims, or false; it never raises nor writes past its block.
// PPMd never yields more than the expected size; zlib grows its block to the stream's length.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/tables/QTblCompress.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int mode = data[0] & 3;
  size_t expected = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16;
  std::unique_ptr<uint8_t[]> out;
  size_t got = expected;
  const bool ok = zrDecompressBuffer(data + 4, size - 4, out, mode, got);
  if (ok) {
    if (!out || got == 0 || (mode != 1 && got > expected)) __builtin_trap();
    // Touch every byte claimed, so that a short block shows under the address checker.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < got; ++i) sum = sum + out[i];
    (void)sum;
  }
  return 0;
}
