/*
 * Turns a memory block into a compressed one and back, with the codec chosen by mode: a plain
 * copy, one zlib stream or a run of PPMd chunks. The two public functions check their arguments,
 * call the codec and turn a standard exception from it into false. The codecs work in a buffer of
 * their own and hand a block to the caller only once the whole input has been processed. Neither
 * mode nor plain size is recorded in the result, so the caller has to keep both.
 */
#include "engine/tables/QTblCompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "engine/tables/ppmd/Model.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

uint32_t Load32(const uint8_t* p) {
  // Putting the value together byte by byte makes it independent of alignment and of the host's
  // byte order: 04 01 00 00 gives 260.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Gives 256 for both 1 and 256, and 512 for 257.
size_t RoundUp256(size_t n) { return (n + 255) & ~static_cast<size_t>(255); }

std::unique_ptr<uint8_t[]> Allocate(size_t n) {
  // At least one byte is requested, so a size of 0 still gives a non-null block. The contents are
  // not initialised.
  return std::make_unique_for_overwrite<uint8_t[]>(n == 0 ? 1 : n);
}

// Copies the first `n` bytes into a block of exactly that size.
std::unique_ptr<uint8_t[]> Trim(std::unique_ptr<uint8_t[]> buf, size_t n) {
  auto out = Allocate(n);
  std::memcpy(out.get(), buf.get(), n);
  return out;
}

bool ZlibCompress(const uint8_t* in, size_t inSize, std::unique_ptr<uint8_t[]>& out, size_t& outSize) {
  // zlib counts input in an unsigned int; a longer size would be cut off in the cast below.
  if (inSize > UINT_MAX) return false;
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // An input of 1000 bytes gets 1000 + 100 + 12 = 1112, rounded up to 1280.
  size_t cap = RoundUp256(inSize + inSize / 10 + 12);
  std::vector<uint8_t> buf;
  int rc = Z_OK;
  try {
    buf.resize(cap);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    for (;;) {
      // Set again on each turn, because resize can move the buffer; total_out tells how much of it
      // is already filled.
      zs.next_out = buf.data() + zs.total_out;
      zs.avail_out = static_cast<uInt>(buf.size() - zs.total_out);
      rc = deflate(&zs, Z_FINISH);
      if (rc == Z_STREAM_END) break;
      // Under Z_FINISH these two codes mean that the output space ran out, so the buffer grows and
      // deflate goes on where it stopped.
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;
      buf.resize(buf.size() + 256);
    }
  } catch (const std::bad_alloc&) {
    // Caught here and not left to the caller, so that deflateEnd below still frees zlib's state.
    rc = Z_MEM_ERROR;
  }
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END || produced == 0) return false;
  out = Allocate(produced);
  std::memcpy(out.get(), buf.data(), produced);
  outSize = produced;
  return true;
}

bool ZlibDecompress(const uint8_t* in, size_t inSize, size_t expected, std::unique_ptr<uint8_t[]>& out,
                    size_t& size) {
  if (inSize > UINT_MAX) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  std::vector<uint8_t> buf;
  int rc = Z_OK;
  try {
    buf.resize(expected);
    const size_t step = std::max<size_t>(RoundUp256(inSize), 256);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    for (;;) {
      // Reached with a full buffer when the stream holds more than the caller expected.
      if (buf.size() - zs.total_out == 0) buf.resize(buf.size() + step);
      const size_t room = std::min<size_t>(buf.size() - zs.total_out, UINT_MAX);
      zs.next_out = buf.data() + zs.total_out;
      zs.avail_out = static_cast<uInt>(room);
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;
      // No progress possible: the input ended before the stream did.
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        rc = Z_DATA_ERROR;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  const size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced == 0) return false;
  out = Allocate(produced);
  std::memcpy(out.get(), buf.data(), produced);
  size = produced;
  return true;
}

bool PpmdCompress(const uint8_t* in, size_t inSize, const PpmdModeParams& mp, std::unique_ptr<uint8_t[]>& out,
                  size_t& outSize) {
  // Room for 5 percent growth and 50 bytes: 1000 input bytes may give at most 1100. Data that
  // needs more makes the call fail.
  const size_t cap = inSize + inSize / 20 + 50;
  auto buf = Allocate(cap);
  size_t pos = 0;
  const uint32_t info = PpmdInfoWord(mp.order, mp.memoryMb);
  for (size_t done = 0; done < inSize;) {
    const size_t n = std::min(mp.chunkSize, inSize - done);
    // Without this test the subtraction of 8 below could wrap around and give the encoder a huge
    // limit.
    if (cap - pos < 8) return false;
    ppmd::Model model;
    if (!model.Start(mp.order, mp.memoryMb)) return false;
    // The coder starts behind the two header words, which are filled in afterwards because the
    // length is not known before.
    ppmd::RangeEncoder rc(buf.get() + pos + 8, cap - pos - 8);
    model.Encode(in + done, n, rc);
    if (rc.Overflow()) return false;
    // The length counts the info word but not itself: 100 coder bytes give 104, and pos moves on
    // by 108.
    const size_t len = rc.Written() + 4;
    if (len > INT32_MAX) return false;
    Store32(buf.get() + pos, static_cast<uint32_t>(len));
    Store32(buf.get() + pos + 4, info);
    pos += 4 + len;
    done += n;
  }
  // Empty input never enters the loop and ends here as a failure.
  if (pos == 0) return false;
  out = Trim(std::move(buf), pos);
  outSize = pos;
  return true;
}

bool PpmdDecompress(const uint8_t* in, size_t inSize, size_t expected, std::unique_ptr<uint8_t[]>& out,
                    size_t& size) {
  auto buf = Allocate(expected);
  size_t produced = 0;
  size_t pos = 0;
  while (pos < inSize) {
    if (inSize - pos < 8) return false;
    const int32_t len = static_cast<int32_t>(Load32(in + pos));
    // A length word above INT32_MAX turns negative in the cast and fails the first test; the
    // second keeps the chunk inside the input.
    if (len < 4 || static_cast<size_t>(len) > inSize - pos - 4) return false;
    const uint32_t info = Load32(in + pos + 4);
    // Undoes PpmdInfoWord. Mode 2 (order 5, 20 MB) stores 4 + 19 * 16 + 6 * 4096 = 24884, which
    // gives back 5, 20 and 'G'.
    const int order = static_cast<int>(info & 15) + 1;
    const uint32_t memoryMb = ((info >> 4) & 255) + 1;
    const char variant = static_cast<char>((info >> 12) + 'A');
    if (variant != 'G') return false;
    ppmd::Model model;
    if (!model.Start(order, memoryMb)) return false;
    ppmd::RangeDecoder rc(in + pos + 8, static_cast<size_t>(len) - 4);
    size_t got = 0;
    if (!model.Decode(rc, buf.get() + produced, expected - produced, got)) return false;
    produced += got;
    pos += 4 + static_cast<size_t>(len);
  }
  if (produced < 1) return false;
  // A result of exactly the expected size is passed on without a copy.
  out = produced == expected ? std::move(buf) : Trim(std::move(buf), produced);
  size = produced;
  return true;
}

}  // namespace

bool PpmdParamsForMode(int mode, PpmdModeParams& params) {
  switch (mode) {
    case clDefault:
      params = {819200, 5, 20};
      return true;
    case clMax:
      // Order 16 is the highest that fits, as order - 1 has four bits in the info word.
      params = {1638400, 16, 50};
      return true;
    default:
      return false;
  }
}

bool zrCompressBuffer(const void* inBuf, size_t inSize, std::unique_ptr<uint8_t[]>& outBuf, int mode,
                      size_t& outSize) {
  // Stands outside the try block, so this exception does reach the caller.
  if (!inBuf) throw Exception("zrCompressBuffer - inBuf = nil");
  outSize = 0;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  try {
    switch (mode) {
      case clNone: {
        outBuf = Allocate(inSize);
        std::memcpy(outBuf.get(), in, inSize);
        outSize = inSize;
        return true;
      }
      case clFastest:
        return ZlibCompress(in, inSize, outBuf, outSize);
      case clDefault:
      case clMax: {
        PpmdModeParams mp{};
        PpmdParamsForMode(mode, mp);
        return PpmdCompress(in, inSize, mp, outBuf, outSize);
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    outSize = 0;
    return false;
  }
}

bool zrDecompressBuffer(const void* inBuf, size_t inSize, std::unique_ptr<uint8_t[]>& outBuf, int mode,
                        size_t& size) {
  // The parameter serves both ways: the expected size is saved before it is cleared, so a failure
  // leaves 0.
  const size_t expected = size;
  size = 0;
  if (expected == 0 || !inBuf) return false;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  try {
    switch (mode) {
      case clFastest:
        return ZlibDecompress(in, inSize, expected, outBuf, size);
      case clDefault:
      case clMax:
        return PpmdDecompress(in, inSize, expected, outBuf, size);
      default:
        return false;
    }
  } catch (const std::exception&) {
    size = 0;
    return false;
  }
}

}  // namespace quor
