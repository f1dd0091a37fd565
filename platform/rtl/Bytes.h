// Numbers inside the engine's files and images: little-endian, as the machines it runs on hold
// them in memory, read and written at any alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quor {

static_assert(std::endian::native == std::endian::little, "file layouts are read with host loads");

template <typename T>
T LoadValue(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void StoreValue(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace quor
