// Compression front end of the BLOB layer. Mode 1 writes one zlib stream; modes 2 and 3 cut the
// input into chunks and code each with a fresh PPMd (variant G) model:
//   chunk := L (int32 LE, bytes that follow) | info word (uint32 LE) | range-coder bytes
// The uncompressed size is never stored here; the caller keeps it and passes it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quor {

enum TCompressionLevel : int { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Compresses `inSize` bytes of `inBuf` in the given mode. On success `outBuf` holds a new block
// of `outSize` (> 0) bytes. Raises quor::Exception when inBuf is null; every other problem
// (unknown mode, memory, output that would not fit) answers false.
bool zrCompressBuffer(const void* inBuf, size_t inSize, std::unique_ptr<uint8_t[]>& outBuf,
                      int mode, size_t& outSize);

// Expands a buffer made by zrCompressBuffer. On entry `size` is the expected uncompressed size
// (0 fails); on success it is the size obtained and `outBuf` a new block of that many bytes.
// Mode 1 grows past the expected size when its stream holds more; modes 2 and 3 stop at it.
// Never raises: a damaged or truncated stream, a PPMd variant other than G or missing memory
// answer false.
bool zrDecompressBuffer(const void* inBuf, size_t inSize, std::unique_ptr<uint8_t[]>& outBuf,
                        int mode, size_t& size);

// PPMd parameters of modes 2 and 3.
struct PpmdModeParams {
  size_t chunkSize;
  int order;
  uint32_t memoryMb;
};
bool PpmdParamsForMode(int mode, PpmdModeParams& params);

// Info word of a PPMd stream: (order - 1) | (memory MB - 1) << 4 | (variant - 'A') << 12.
constexpr uint32_t PpmdInfoWord(int order, uint32_t memoryMb) {
  return static_cast<uint32_t>(order - 1) | ((memoryMb - 1) << 4) | (static_cast<uint32_t>('G' - 'A') << 12);
}

}  // namespace quor
