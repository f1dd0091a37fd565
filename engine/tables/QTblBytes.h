// Numbers inside table files and index images: little-endian, as the engine's machines hold them
// in memory, read and written unaligned.
#pragma once

#include <cstdint>

#include "platform/rtl/Bytes.h"

namespace quor {

inline int32_t GetI32(const uint8_t* p) { return LoadValue<int32_t>(p); }
inline void PutI32(uint8_t* p, int32_t v) { StoreValue(p, v); }

}  // namespace quor
