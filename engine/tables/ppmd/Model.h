// The PPMd (variant G) context model: contexts of up to 16 preceding bytes with information
// inheritance, binary-context and secondary escape estimation, and a restart from scratch when the
// model's memory is full. One Model codes one stream; its state lives only in the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/tables/ppmd/RangeCoder.h"
#include "engine/tables/ppmd/See.h"
#include "engine/tables/ppmd/SubAllocator.h"

namespace quor::ppmd {

constexpr int kMaxOrder = 16;

class Model {
 public:
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Reserves the model memory. False when it cannot be had.
  bool Start(int maxOrder, uint32_t memoryMb);

  // Codes `size` bytes and the end-of-data escape, then flushes the coder.
  void Encode(const uint8_t* data, size_t size, RangeEncoder& rc);
  // Decodes until the end-of-data escape. False when the output would exceed `capacity` or the
  // stream is damaged; `produced` is set either way.
  bool Decode(RangeDecoder& rc, uint8_t* out, size_t capacity, size_t& produced);

  // Number of times the model memory filled up and the model started afresh (for tests).
  int Restarts() const { return restarts_; }

 private:
  struct SubRange {
    uint32_t low, high, scale;
  };

  // Context: symbol count @0, frequency sum @2, symbol entries @4, suffix @8. A context with one
  // symbol keeps that entry in place at @2. Symbol entry: symbol @0, frequency @1, successor @2.
  //
  // There is no copy of the input beside the model. A successor not built yet is a pending
  // context: symbol count 0, its in-place entry holding the input byte that followed and, as
  // successor, the pending context of the next input position. Building contexts from it reads
  // that chain; the highest-order context built may be the pending unit itself, turned into a
  // one-symbol context in place.
  uint8_t* P(Ref r) { return base_ + r; }
  uint16_t NumStats(Ref c) { return Ld16(c); }
  void SetNumStats(Ref c, uint32_t v) { St16(c, static_cast<uint16_t>(v)); }
  uint16_t SummFreq(Ref c) { return Ld16(c + 2); }
  void SetSummFreq(Ref c, uint32_t v) { St16(c + 2, static_cast<uint16_t>(v)); }
  Ref Stats(Ref c) { return Ld32(c + 4); }
  void SetStats(Ref c, Ref v) { St32(c + 4, v); }
  Ref Suffix(Ref c) { return Ld32(c + 8); }
  void SetSuffix(Ref c, Ref v) { St32(c + 8, v); }
  static Ref OneState(Ref c) { return c + 2; }

  uint8_t& Sym(Ref s) { return base_[s]; }
  uint8_t& Freq(Ref s) { return base_[s + 1]; }
  Ref Successor(Ref s) { return Ld32(s + 2); }
  void SetSuccessor(Ref s, Ref v) { St32(s + 2, v); }
  void SwapStates(Ref a, Ref b) {
    uint8_t t[6];
    std::memcpy(t, base_ + a, 6);
    std::memcpy(base_ + a, base_ + b, 6);
    std::memcpy(base_ + b, t, 6);
  }
  void CopyState(Ref dst, Ref src) { std::memmove(base_ + dst, base_ + src, 6); }

  uint16_t Ld16(Ref p) {
    uint16_t v;
    std::memcpy(&v, base_ + p, 2);
    return v;
  }
  void St16(Ref p, uint16_t v) { std::memcpy(base_ + p, &v, 2); }
  uint32_t Ld32(Ref p) {
    uint32_t v;
    std::memcpy(&v, base_ + p, 4);
    return v;
  }
  void St32(Ref p, uint32_t v) { std::memcpy(base_ + p, &v, 4); }

  void StartModel();
  void RestartModel();
  void ClearMask();
  bool IsPending(Ref ctx) { return NumStats(ctx) == 0; }
  // Moves to the context of the symbol just found (foundState_), updating the model on the way.
  void NextContext();
  // False when the memory ran out; the model must then start afresh.
  bool UpdateModel();
  // Builds the contexts that the entries leading to the pending context `up` are missing.
  // `inPlace`: the highest of them is `up` itself. Answers the highest context built, 0 when
  // the memory ran out.
  Ref CreateSuccessors(Ref up, bool inPlace);
  // The entry of `symbol` in `ctx`, which must hold it.
  Ref FindState(Ref ctx, uint8_t symbol);
  void Rescale(Ref ctx);
  void Update1(Ref ctx, Ref p);
  void Update2(Ref ctx, Ref p);
  See2Context* MakeEscFreq2(Ref ctx, int diff);
  uint16_t& BinSummFor(Ref ctx);

  void EncodeBinSymbol(Ref ctx, int symbol);
  void EncodeSymbol1(Ref ctx, int symbol);
  void EncodeSymbol2(Ref ctx, int symbol);
  void DecodeBinSymbol(Ref ctx, RangeDecoder& rc);
  void DecodeSymbol1(Ref ctx, RangeDecoder& rc);
  void DecodeSymbol2(Ref ctx, RangeDecoder& rc);

  SubAllocator sa_;
  uint8_t* base_ = nullptr;
  SubRange range_{};
  static constexpr int kSeeRows = 16 + (255 - 44) / 8 + 1;
  See2Context see2_[kSeeRows][8];
  See2Context dummySee2_;
  Ref minContext_ = 0, maxContext_ = 0, foundState_ = 0;
  Ref newestPending_ = 0;  // where the next coded byte is recorded, while it is still pending
  int numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, runLength_ = 0, initRL_ = 0, maxOrder_ = 0;
  uint8_t charMask_[256] = {};
  uint8_t ns2Indx_[256] = {}, ns2BSIndx_[256] = {};
  uint8_t escCount_ = 0, prevSuccess_ = 0;
  uint16_t binSumm_[128][16] = {};
  int restarts_ = 0;
};

}  // namespace quor::ppmd
