#include "engine/tables/ppmd/Model.h"

#include <cstring>

namespace quor::ppmd {
namespace {
constexpr int kIntBits = 7;
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr int kInterval = 1 << kIntBits;
constexpr int kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};

inline uint32_t GetMean(uint32_t summ, int shift, int round) {
  return (summ + (1u << (shift - round))) >> shift;
}
}  // namespace

bool Model::Start(int maxOrder, uint32_t memoryMb) {
  if (maxOrder < 2 || maxOrder > kMaxOrder) return false;
  if (!sa_.Start(memoryMb)) return false;
  base_ = sa_.Base();
  maxOrder_ = maxOrder;
  StartModel();
  return true;
}

void Model::RestartModel() {
  std::memset(charMask_, 0, sizeof(charMask_));
  sa_.Init();
  initRL_ = -((maxOrder_ < 12) ? maxOrder_ : 12) - 1;
  Ref root = sa_.AllocContext();
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  SetSummFreq(root, 256 + 1);
  const Ref stats = sa_.AllocUnits(256 / 2);
  SetStats(root, stats);
  for (int i = 0; i < 256; i++) {
    const Ref s = stats + 6 * i;
    Sym(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  // The model starts as if maxOrder zero bytes had gone before: one-symbol contexts holding the
  // zero up to order maxOrder - 1, and above them the pending context that records what follows.
  Ref ctx = root, entry = stats;
  for (int order = 1; order < maxOrder_; order++) {
    const Ref c = sa_.AllocContext();
    SetNumStats(c, 1);
    const Ref os = OneState(c);
    Sym(os) = 0;
    Freq(os) = 1;
    SetSuccessor(os, 0);
    SetSuffix(c, ctx);
    SetSuccessor(entry, c);
    ctx = c;
    entry = os;
  }
  const Ref pending = sa_.AllocContext();
  std::memset(P(pending), 0, SubAllocator::kUnitSize);
  SetSuccessor(entry, pending);
  newestPending_ = pending;
  minContext_ = maxContext_ = ctx;
  orderFall_ = 1;
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 16; k++) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (int i = 0; i < kSeeRows; i++)
    for (int k = 0; k < 8; k++) see2_[i][k].Init(4 * i + 10);
  runLength_ = initRL_;
  prevSuccess_ = 0;
}

void Model::StartModel() {
  escCount_ = 1;
  RestartModel();
  // Binary contexts are told apart by the size of their suffix: 1..6 symbols one class each,
  // 7..50 one class, and suffixes of 51 symbols or more share the class of the full order-0
  // context.
  for (int n = 1; n <= 256; n++) {
    const int cls = n <= 6 ? n - 1 : n <= 50 ? 6 : 7;
    ns2BSIndx_[n - 1] = static_cast<uint8_t>(2 * cls);
  }
  // Escape-estimation rows by the number of unmasked symbols: four rows of width 1, four of
  // width 2, eight of width 4, then rows of width 8.
  for (int i = 0; i < 256; i++)
    ns2Indx_[i] = static_cast<uint8_t>(i < 4    ? i
                                       : i < 12 ? 4 + (i - 4) / 2
                                       : i < 44 ? 8 + (i - 12) / 4
                                                : 16 + (i - 44) / 8);
  dummySee2_.shift = kPeriodBits;
  dummySee2_.summ = 0;
  dummySee2_.count = 64;
}

void Model::NextContext() {
  // At the top order a successor that is already built is taken as it stands.
  const Ref succ = Successor(foundState_);
  if (!orderFall_ && succ && !IsPending(succ)) {
    minContext_ = maxContext_ = succ;
    return;
  }
  if (!UpdateModel()) {
    restarts_++;
    RestartModel();
    escCount_ = 0;
  }
  if (escCount_ == 0) ClearMask();
}

void Model::ClearMask() {
  escCount_ = 1;
  std::memset(charMask_, 0, sizeof(charMask_));
}

void Model::Rescale(Ref ctx) {
  int oldNS = NumStats(ctx), i = oldNS - 1;
  Ref stats = Stats(ctx);
  Ref p;
  for (p = foundState_; p != stats; p -= 6) SwapStates(p, p - 6);
  Freq(stats) += 4;
  uint32_t summ = SummFreq(ctx) + 4;
  int escFreq = static_cast<int>(summ) - Freq(p);
  const int adder = (orderFall_ != 0);
  Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
  summ = Freq(p);
  do {
    p += 6;
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - 6)) {
      uint8_t tmp[6];
      std::memcpy(tmp, P(p), 6);
      Ref p1 = p;
      do {
        CopyState(p1, p1 - 6);
        p1 -= 6;
      } while (p1 != stats && tmp[1] > Freq(p1 - 6));
      std::memcpy(P(p1), tmp, 6);
    }
  } while (--i);
  int numStats = oldNS;
  if (Freq(p) == 0) {
    do {
      i++;
      p -= 6;
    } while (Freq(p) == 0);
    escFreq += i;
    numStats -= i;
    SetNumStats(ctx, numStats);
    if (numStats == 1) {
      uint8_t tmp[6];
      std::memcpy(tmp, P(stats), 6);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      sa_.FreeUnits(stats, (oldNS + 1) >> 1);
      foundState_ = OneState(ctx);
      std::memcpy(P(foundState_), tmp, 6);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  summ += static_cast<uint32_t>(escFreq);
  SetSummFreq(ctx, summ);
  const int n0 = (oldNS + 1) >> 1, n1 = (numStats + 1) >> 1;
  if (n0 != n1) SetStats(ctx, sa_.ShrinkUnits(stats, n0, n1));
  foundState_ = Stats(ctx);
}

Ref Model::CreateSuccessors(Ref up, bool inPlace) {
  const uint8_t fsSymbol = Sym(foundState_);
  // At the top order the found entry leads to a context of the same order; the entry one order
  // down is the highest that leads to `up` from below.
  Ref pc = orderFall_ ? minContext_ : Suffix(minContext_);
  Ref ps[kMaxOrder];
  int n = 0;
  if (!inPlace) ps[n++] = pc == minContext_ ? foundState_ : FindState(pc, fsSymbol);
  // Walk down while the entries lead to `up` too; the first that leads elsewhere leads to the
  // context the new chain hangs from.
  for (;;) {
    const Ref suffix = Suffix(pc);
    if (!suffix) break;
    const Ref p = FindState(suffix, fsSymbol);
    if (Successor(p) != up) {
      pc = Successor(p);
      break;
    }
    ps[n++] = p;
    pc = suffix;
  }
  const Ref upState = OneState(up);
  const uint8_t upSym = Sym(upState);
  const Ref upSucc = Successor(upState);
  uint8_t upFreq;
  if (NumStats(pc) != 1) {
    const Ref p = FindState(pc, upSym);
    const uint32_t cf = Freq(p) - 1u;
    const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
    upFreq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    upFreq = Freq(OneState(pc));
  }
  // Lowest order first: each new context is the suffix of the next.
  while (n != 0) {
    const Ref c = sa_.AllocContext();
    if (!c) return 0;
    SetNumStats(c, 1);
    const Ref os = OneState(c);
    Sym(os) = upSym;
    Freq(os) = upFreq;
    SetSuccessor(os, upSucc);
    SetSuffix(c, pc);
    SetSuccessor(ps[--n], c);
    pc = c;
  }
  if (inPlace) {
    // The pending unit keeps its byte and its link and becomes the top of the chain.
    SetNumStats(up, 1);
    Freq(upState) = upFreq;
    SetSuffix(up, pc);
    pc = up;
  }
  return pc;
}

Ref Model::FindState(Ref ctx, uint8_t symbol) {
  if (NumStats(ctx) == 1) return OneState(ctx);
  Ref p = Stats(ctx);
  while (Sym(p) != symbol) p += 6;
  return p;
}

bool Model::UpdateModel() {
  const uint8_t fsSymbol = Sym(foundState_);
  const uint8_t fsFreq = Freq(foundState_);
  Ref fsSuccessor = Successor(foundState_);
  Ref p, pc;
  if (fsFreq < kMaxFreq / 4 && (pc = Suffix(minContext_)) != 0) {
    if (NumStats(pc) != 1) {
      p = Stats(pc);
      if (Sym(p) != fsSymbol) {
        do {
          p += 6;
        } while (Sym(p) != fsSymbol);
        if (Freq(p) >= Freq(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
      }
      // Symbols already near the limit are left alone here; their own context raises them.
      if (Freq(p) < kMaxFreq - 16) {
        Freq(p) += 2;
        SetSummFreq(pc, SummFreq(pc) + 2u);
      }
    } else {
      p = OneState(pc);
      Freq(p) += (Freq(p) < 32);
    }
  }
  if (!orderFall_) {
    // NextContext comes here only for a pending successor.
    if (!CreateSuccessors(fsSuccessor, true)) return false;
    minContext_ = maxContext_ = fsSuccessor;
    return true;
  }
  // Depth reaches 0 exactly when a found successor exists one order below the top: the new
  // entries lead there. Otherwise they lead to a new pending context for the next byte.
  const bool reachesTop = fsSuccessor && orderFall_ == 1;
  Ref successor = fsSuccessor;
  if (!reachesTop) {
    successor = sa_.AllocContext();
    if (!successor) return false;
    std::memset(P(successor), 0, SubAllocator::kUnitSize);
  }
  if (IsPending(newestPending_)) {
    const Ref os = OneState(newestPending_);
    Sym(os) = fsSymbol;
    SetSuccessor(os, successor);
  }
  newestPending_ = successor;

  const uint32_t ns = NumStats(minContext_);
  const uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1u);
  for (pc = maxContext_; pc != minContext_; pc = Suffix(pc)) {
    uint32_t ns1 = NumStats(pc);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        Ref st = sa_.ExpandUnits(Stats(pc), static_cast<int>(ns1 >> 1));
        if (!st) return false;
        SetStats(pc, st);
      }
      uint32_t sf = SummFreq(pc);
      sf += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1));
      SetSummFreq(pc, sf);
    } else {
      Ref st = sa_.AllocUnits(1);
      if (!st) return false;
      CopyState(st, OneState(pc));
      SetStats(pc, st);
      if (Freq(st) < kMaxFreq / 4 - 1)
        Freq(st) = static_cast<uint8_t>(Freq(st) * 2);
      else
        Freq(st) = kMaxFreq - 4;
      SetSummFreq(pc, Freq(st) + static_cast<uint32_t>(initEsc_) + (ns > 3));
    }
    uint32_t cf = 2u * fsFreq * (SummFreq(pc) + 6u);
    const uint32_t sf = s0 + SummFreq(pc);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(pc, SummFreq(pc) + 3u);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(pc, SummFreq(pc) + cf);
    }
    Ref np = Stats(pc) + 6 * ns1;
    SetSuccessor(np, successor);
    Sym(np) = fsSymbol;
    Freq(np) = static_cast<uint8_t>(cf);
    SetNumStats(pc, ns1 + 1);
  }

  if (fsSuccessor) {
    if (IsPending(fsSuccessor)) {
      // At the top the pending unit becomes the context itself, so `successor` stays right.
      fsSuccessor = CreateSuccessors(fsSuccessor, reachesTop);
      if (!fsSuccessor) return false;
    }
    orderFall_--;
  } else {
    SetSuccessor(foundState_, successor);
    fsSuccessor = minContext_;
  }
  maxContext_ = minContext_ = fsSuccessor;
  return true;
}

uint16_t& Model::BinSummFor(Ref ctx) {
  Ref rs = OneState(ctx);
  return binSumm_[Freq(rs) - 1][prevSuccess_ + ns2BSIndx_[NumStats(Suffix(ctx)) - 1]];
}

void Model::Update1(Ref ctx, Ref p) {
  foundState_ = p;
  Freq(p) += 4;
  SetSummFreq(ctx, SummFreq(ctx) + 4u);
  if (Freq(p) > Freq(p - 6)) {
    SwapStates(p, p - 6);
    foundState_ = p -= 6;
    if (Freq(p) > kMaxFreq) Rescale(ctx);
  }
}

void Model::Update2(Ref ctx, Ref p) {
  foundState_ = p;
  Freq(p) += 4;
  SetSummFreq(ctx, SummFreq(ctx) + 4u);
  if (Freq(p) > kMaxFreq) Rescale(ctx);
  escCount_++;
  runLength_ = initRL_;
}

See2Context* Model::MakeEscFreq2(Ref ctx, int diff) {
  const int numStats = NumStats(ctx);
  if (numStats != 256) {
    See2Context* c = &see2_[ns2Indx_[diff - 1]][0] + (diff < NumStats(Suffix(ctx)) - numStats) +
                     2 * (SummFreq(ctx) < 11 * numStats) + 4 * (numMasked_ > diff);
    range_.scale = c->Mean();
    return c;
  }
  range_.scale = 1;
  return &dummySee2_;
}

void Model::EncodeBinSymbol(Ref ctx, int symbol) {
  Ref rs = OneState(ctx);
  uint16_t& bs = BinSummFor(ctx);
  if (Sym(rs) == symbol) {
    foundState_ = rs;
    Freq(rs) += (Freq(rs) < 128);
    range_.low = 0;
    range_.high = bs;
    bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs, kPeriodBits, 2));
    prevSuccess_ = 1;
    runLength_++;
  } else {
    range_.low = bs;
    bs = static_cast<uint16_t>(bs - GetMean(bs, kPeriodBits, 2));
    range_.high = kBinScale;
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[Sym(rs)] = escCount_;
    prevSuccess_ = 0;
    foundState_ = 0;
  }
}

void Model::EncodeSymbol1(Ref ctx, int symbol) {
  range_.scale = SummFreq(ctx);
  Ref p = Stats(ctx);
  if (symbol == Sym(p)) {
    range_.high = Freq(p);
    prevSuccess_ = (2 * range_.high > range_.scale);
    runLength_ += prevSuccess_;
    foundState_ = p;
    Freq(p) += 4;
    SetSummFreq(ctx, SummFreq(ctx) + 4u);
    if (Freq(p) > kMaxFreq) Rescale(ctx);
    range_.low = 0;
    return;
  }
  prevSuccess_ = 0;
  uint32_t loCnt = Freq(p);
  int i = NumStats(ctx) - 1;
  while (Sym(p += 6) != symbol) {
    loCnt += Freq(p);
    if (--i == 0) {
      range_.low = loCnt;
      charMask_[Sym(p)] = escCount_;
      i = (numMasked_ = NumStats(ctx)) - 1;
      foundState_ = 0;
      do {
        p -= 6;
        charMask_[Sym(p)] = escCount_;
      } while (--i);
      range_.high = range_.scale;
      return;
    }
  }
  range_.low = loCnt;
  range_.high = loCnt + Freq(p);
  Update1(ctx, p);
}

void Model::EncodeSymbol2(Ref ctx, int symbol) {
  int i = NumStats(ctx) - numMasked_;
  See2Context* psee = MakeEscFreq2(ctx, i);
  Ref p = Stats(ctx) - 6;
  uint32_t hiCnt = 0;
  do {
    do {
      p += 6;
    } while (charMask_[Sym(p)] == escCount_);
    hiCnt += Freq(p);
    if (Sym(p) == symbol) goto SYMBOL_FOUND;
    charMask_[Sym(p)] = escCount_;
  } while (--i);
  range_.low = hiCnt;
  range_.scale += hiCnt;
  range_.high = range_.scale;
  psee->summ = static_cast<uint16_t>(psee->summ + range_.scale);
  numMasked_ = NumStats(ctx);
  return;
SYMBOL_FOUND:
  range_.high = hiCnt;
  range_.low = hiCnt - Freq(p);
  if (--i) {
    Ref p1 = p;
    do {
      do {
        p1 += 6;
      } while (charMask_[Sym(p1)] == escCount_);
      hiCnt += Freq(p1);
    } while (--i);
  }
  range_.scale += hiCnt;
  psee->Update();
  Update2(ctx, p);
}

void Model::DecodeBinSymbol(Ref ctx, RangeDecoder& rc) {
  Ref rs = OneState(ctx);
  uint16_t& bs = BinSummFor(ctx);
  if (rc.GetShiftCount(kTotBits) < bs) {
    foundState_ = rs;
    Freq(rs) += (Freq(rs) < 128);
    range_.low = 0;
    range_.high = bs;
    bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs, kPeriodBits, 2));
    prevSuccess_ = 1;
    runLength_++;
  } else {
    range_.low = bs;
    bs = static_cast<uint16_t>(bs - GetMean(bs, kPeriodBits, 2));
    range_.high = kBinScale;
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[Sym(rs)] = escCount_;
    prevSuccess_ = 0;
    foundState_ = 0;
  }
}

void Model::DecodeSymbol1(Ref ctx, RangeDecoder& rc) {
  range_.scale = SummFreq(ctx);
  Ref p = Stats(ctx);
  const uint32_t count = rc.GetCount(range_.scale);
  uint32_t hiCnt = Freq(p);
  if (count < hiCnt) {
    range_.high = hiCnt;
    prevSuccess_ = (2 * hiCnt > range_.scale);
    runLength_ += prevSuccess_;
    foundState_ = p;
    Freq(p) = static_cast<uint8_t>(hiCnt += 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4u);
    if (hiCnt > kMaxFreq) Rescale(ctx);
    range_.low = 0;
    return;
  }
  prevSuccess_ = 0;
  int i = NumStats(ctx) - 1;
  while ((hiCnt += Freq(p += 6)) <= count) {
    if (--i == 0) {
      range_.low = hiCnt;
      charMask_[Sym(p)] = escCount_;
      i = (numMasked_ = NumStats(ctx)) - 1;
      foundState_ = 0;
      do {
        p -= 6;
        charMask_[Sym(p)] = escCount_;
      } while (--i);
      range_.high = range_.scale;
      return;
    }
  }
  range_.high = hiCnt;
  range_.low = hiCnt - Freq(p);
  Update1(ctx, p);
}

void Model::DecodeSymbol2(Ref ctx, RangeDecoder& rc) {
  int i = NumStats(ctx) - numMasked_;
  See2Context* psee = MakeEscFreq2(ctx, i);
  Ref ps[256];
  int n = 0;
  Ref p = Stats(ctx) - 6;
  uint32_t hiCnt = 0;
  do {
    do {
      p += 6;
    } while (charMask_[Sym(p)] == escCount_);
    hiCnt += Freq(p);
    ps[n++] = p;
  } while (--i);
  range_.scale += hiCnt;
  const uint32_t count = rc.GetCount(range_.scale);
  if (count < hiCnt) {
    int k = 0;
    p = ps[0];
    hiCnt = 0;
    while ((hiCnt += Freq(p)) <= count) p = ps[++k];
    range_.high = hiCnt;
    range_.low = hiCnt - Freq(p);
    psee->Update();
    Update2(ctx, p);
  } else {
    range_.low = hiCnt;
    range_.high = range_.scale;
    for (int k = 0; k < n; k++) charMask_[Sym(ps[k])] = escCount_;
    psee->summ = static_cast<uint16_t>(psee->summ + range_.scale);
    numMasked_ = NumStats(ctx);
  }
}

void Model::Encode(const uint8_t* data, size_t size, RangeEncoder& rc) {
  size_t pos = 0;
  for (;;) {
    const int c = pos < size ? data[pos++] : -1;
    if (NumStats(minContext_) != 1) {
      EncodeSymbol1(minContext_, c);
      rc.Encode(range_.low, range_.high, range_.scale);
    } else {
      EncodeBinSymbol(minContext_, c);
      rc.EncodeShift(range_.low, range_.high, kTotBits);
    }
    while (!foundState_) {
      rc.Normalize();
      do {
        orderFall_++;
        minContext_ = Suffix(minContext_);
        if (!minContext_) {
          rc.Flush();
          return;
        }
      } while (NumStats(minContext_) == numMasked_);
      EncodeSymbol2(minContext_, c);
      rc.Encode(range_.low, range_.high, range_.scale);
    }
    NextContext();
    rc.Normalize();
  }
}

bool Model::Decode(RangeDecoder& rc, uint8_t* out, size_t capacity, size_t& produced) {
  produced = 0;
  for (;;) {
    if (NumStats(minContext_) != 1)
      DecodeSymbol1(minContext_, rc);
    else
      DecodeBinSymbol(minContext_, rc);
    rc.Remove(range_.low, range_.high);
    while (!foundState_) {
      rc.Normalize();
      do {
        orderFall_++;
        minContext_ = Suffix(minContext_);
        if (!minContext_) return !rc.Failed();
      } while (NumStats(minContext_) == numMasked_);
      DecodeSymbol2(minContext_, rc);
      rc.Remove(range_.low, range_.high);
    }
    if (produced == capacity || rc.Failed()) return false;
    out[produced++] = Sym(foundState_);
    NextContext();
    rc.Normalize();
  }
}

}  // namespace quor::ppmd
