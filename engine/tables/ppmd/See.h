// Secondary escape estimation: an adaptive estimate of the escape frequency of contexts whose
// symbols were partly masked by a higher order.
#pragma once

#include <cstdint>

namespace quor::ppmd {

constexpr int kPeriodBits = 7;

struct See2Context {
  uint16_t summ = 0;
  uint8_t shift = 0, count = 0;

  void Init(int initVal) {
    shift = kPeriodBits - 4;
    summ = static_cast<uint16_t>(initVal << shift);
    count = 3;
  }
  // The sum gives up the whole quotient, but the estimate is only its low ten bits: the stream
  // format depends on that narrowing.
  uint32_t Mean() {
    const uint32_t r = static_cast<uint32_t>(summ >> shift);
    summ = static_cast<uint16_t>(summ - r);
    const uint32_t e = r & 0x3FF;
    return e + (e == 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

}  // namespace quor::ppmd
