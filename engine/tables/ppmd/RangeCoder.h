// Carry-less range coder of the PPMd streams. The encoder writes into a caller's buffer of fixed
// capacity and stops (Overflow) instead of writing past it; the decoder reads zeros past the end
// of its input and remembers that it did (Overrun), so truncated streams are detected.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::ppmd {

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

class RangeEncoder {
 public:
  RangeEncoder(uint8_t* out, size_t capacity) : out_(out), cap_(capacity) {}

  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    low_ += lowCount * (range_ /= scale);
    range_ *= highCount - lowCount;
  }
  void EncodeShift(uint32_t lowCount, uint32_t highCount, int shift) {
    low_ += lowCount * (range_ >>= shift);
    range_ *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; i++) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  size_t Written() const { return pos_; }
  bool Overflow() const { return overflow_; }

 private:
  void Put(uint8_t b) {
    if (pos_ < cap_)
      out_[pos_++] = b;
    else
      overflow_ = true;
  }
  uint8_t* out_;
  size_t cap_;
  size_t pos_ = 0;
  bool overflow_ = false;
  uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; i++) code_ = (code_ << 8) | Get();
  }

  // Both return the position of the code inside the current interval, or a value >= the scale
  // for a damaged stream (the callers treat that as an escape). A zero range means damage too.
  uint32_t GetCount(uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) {
      damaged_ = true;
      return scale;
    }
    return (code_ - low_) / range_;
  }
  uint32_t GetShiftCount(int shift) {
    range_ >>= shift;
    if (range_ == 0) {
      damaged_ = true;
      return 1u << shift;
    }
    return (code_ - low_) / range_;
  }
  void Remove(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // True when the stream ended early or broke the coder's invariants.
  bool Failed() const { return overrun_ || damaged_; }
  size_t Consumed() const { return pos_; }

 private:
  uint8_t Get() {
    if (pos_ < size_) return in_[pos_++];
    overrun_ = true;
    return 0;
  }
  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
  bool damaged_ = false;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFFu;
};

}  // namespace quor::ppmd
