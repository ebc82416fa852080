// lz_parser.cpp: price-guided lazy LZ parse over the match finder.
//
// At each position the parser weighs every option it has (a literal, a
// single-byte repeat, a repeat of each recent distance, each match the
// finder reports) by its price under the coder's current models. Options of
// different lengths are compared as if each were followed by cheap bytes up
// to the longest of them (BYTE_PRICE_ESTIMATE per byte), so a longer option
// wins only when it saves more than the bytes it covers would cost otherwise.
// Before taking a match shorter than the nice length it looks up to two
// positions ahead: when literals followed by the option there are cheaper,
// a literal is coded and the parse moves on. The fast mode replaces the
// models' prices by fixed estimates.
#include "encoder/lz_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

#include "encoder/match_finder.h"

namespace ykdec::tools {

namespace {

// Assumed cost of a byte coded by whatever follows a shorter option, 1/16
// bit (4.5 bits, tuned on text and machine code).
constexpr uint32_t BYTE_PRICE_ESTIMATE = (9u << RE_PRICE_SHIFT) / 2;
constexpr uint32_t MAX_LOOKAHEAD = 2;
/// Input bytes between two progress reports.
constexpr uint32_t LOOKAHEAD_SLOTS = MAX_LOOKAHEAD + 2;  // found lists of pos.. pos + 2, +1 spare

// Fixed price estimates (1/16 bit) for the fast mode, which skips the models:
// typical costs of a literal, the symbol headers and the length codes.
constexpr uint32_t EST_LITERAL = 6 << RE_PRICE_SHIFT;
constexpr uint32_t EST_SHORT_REPEAT = 4 << RE_PRICE_SHIFT;

uint32_t estimatedLengthPrice(uint32_t length) {
  return (length < 10 ? 4 : length < 18 ? 5 : 10) << RE_PRICE_SHIFT;
}

uint32_t bitLength(uint32_t value) { return 32 - static_cast<uint32_t>(std::countl_zero(value)); }

enum class Kind { literal, shortRepeat, repeat, match };

struct Choice {
  Kind kind = Kind::literal;
  uint32_t length = 1;
  uint32_t value = 0;  // repeat index or back distance
  uint32_t price = 0;  // coded price of this option alone
};

struct FoundList {
  uint32_t pos = 0;
  uint32_t count = 0;
  std::array<MatchCandidate, MATCH_FINDER_MAX_RESULTS> list;
};

class LazyParser {
 public:
  LazyParser(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
             const RcmEncodeOptions& options)
      : coder_(coder), window_(window), finder_(finder),
        nice_(std::clamp(options.niceLength, RCM_ENC_MIN_MATCH, RCM_ENC_MAX_MATCH)),
        priced_(options.optimal), lookahead_(std::min(options.lookahead, MAX_LOOKAHEAD)),
        progress_(options.progress) {}

  uint32_t run() {
    uint32_t pos = window_.start();
    uint64_t nextReport = uint64_t{pos} + PARSE_PROGRESS_STEP;
    for (;;) {
      window_.prepare(pos);
      if (window_.available(pos) == 0) break;
      // The look-ahead stays inside the window's readable bytes.
      size_ = window_.end();
      if (pos >= nextReport && progress_) [[unlikely]] {
        progress_(pos);
        nextReport = pos + PARSE_PROGRESS_STEP;
      }
      const Choice here = bestAt(pos);
      if (here.kind == Kind::literal || here.kind == Kind::shortRepeat ||
          here.length >= nice_ || !laterIsCheaper(pos, here)) {
        emit(pos, here);
        pos += here.length;
      } else {
        emitCheaperOfLiteralOrShortRepeat(pos);
        ++pos;
      }
    }
    return pos;
  }

 private:
  // Found list of position p; positions up to p are inserted in order.
  const FoundList& foundAt(uint32_t p) {
    while (nextInsert_ <= p) {
      FoundList& slot = ring_[nextInsert_ % LOOKAHEAD_SLOTS];
      slot.pos = nextInsert_;
      slot.count = finder_.find(nextInsert_, slot.list.data());
      // Binary trees stop at the nice length; such a match goes on.
      if (slot.count != 0 && slot.list[slot.count - 1].length >= nice_) {
        MatchCandidate& top = slot.list[slot.count - 1];
        top.length = commonPrefixLength(at(slot.pos), at(slot.pos - top.backDistance),
                                        limitAt(slot.pos));
      }
      ++nextInsert_;
    }
    const FoundList& found = ring_[p % LOOKAHEAD_SLOTS];
    assert(found.pos == p);
    return found;
  }

  // Inserts every position before `end` that is not yet in the finder.
  void skipTo(uint32_t end) {
    for (; nextInsert_ < end; ++nextInsert_) finder_.skip(nextInsert_);
  }

  uint32_t limitAt(uint32_t p) const { return std::min(size_ - p, RCM_ENC_MAX_MATCH); }

  // The cheapest option at p, judged with the coder's present state. Every
  // option is compared as if padded to a common length at
  // BYTE_PRICE_ESTIMATE per byte, that is by price - length * estimate.
  Choice bestAt(uint32_t p) {
    const uint32_t limit = limitAt(p);
    Choice best{Kind::literal, 1, 0, literalPrice(p)};
    int64_t bestCost = paddedCost(best);
    auto offer = [&](const Choice& option) {
      const int64_t cost = paddedCost(option);
      if (cost < bestCost) {
        bestCost = cost;
        best = option;
      }
    };

    const auto& recent = coder_.recent();
    if (p != 0 && recent[0] <= p && byteAt(p) == byteAt(p - recent[0])) {
      offer(Choice{Kind::shortRepeat, 1, 0, shortRepeatPrice(p)});
    }
    if (limit < RCM_ENC_MIN_MATCH) return best;
    uint32_t longestRepeat = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t d = recent[i];
      if (d > p || std::find(recent.begin(), recent.begin() + i, d) != recent.begin() + i) {
        continue;
      }
      const uint32_t len = commonPrefixLength(at(p), at(p - d), limit);
      if (len < RCM_ENC_MIN_MATCH) continue;
      if (len >= nice_) return Choice{Kind::repeat, len, i, 0};
      offer(Choice{Kind::repeat, len, i, repeatPrice(p, i, len)});
      longestRepeat = std::max(longestRepeat, len);
    }
    const FoundList& found = foundAt(p);
    if (found.count != 0 && found.list[found.count - 1].length >= nice_) {
      const MatchCandidate& m = found.list[found.count - 1];
      return Choice{Kind::match, m.length, m.backDistance, 0};
    }
    for (uint32_t k = 0; k < found.count; ++k) {
      const MatchCandidate& m = found.list[k];
      // A new distance that reaches no further than a repeat costs more.
      if (m.length <= longestRepeat) continue;
      offer(Choice{Kind::match, m.length, m.backDistance, matchPrice(p, m.backDistance, m.length)});
    }
    return best;
  }

  const uint8_t* at(uint32_t p) const { return window_.at(p); }
  uint8_t byteAt(uint32_t p) const { return window_.byteAt(p); }
  uint8_t prevByte(uint32_t p) const { return p == 0 ? 0 : byteAt(p - 1); }
  uint8_t guideByte(uint32_t p) const {
    const uint32_t back = coder_.recent()[0];
    return back <= p ? byteAt(p - back) : 0;
  }

  uint32_t literalPrice(uint32_t p) const {
    if (!priced_) return EST_LITERAL;
    return coder_.literalPrice(coder_.state(), p, prevByte(p), guideByte(p), byteAt(p));
  }
  uint32_t shortRepeatPrice(uint32_t p) const {
    return priced_ ? coder_.shortRepeatPrice(coder_.state(), p) : EST_SHORT_REPEAT;
  }
  uint32_t repeatPrice(uint32_t p, uint32_t index, uint32_t length) const {
    if (priced_) return coder_.repeatPrice(coder_.state(), p, index, length);
    return ((3 + index) << RE_PRICE_SHIFT) + estimatedLengthPrice(length);
  }
  uint32_t matchPrice(uint32_t p, uint32_t backDistance, uint32_t length) const {
    if (priced_) return coder_.matchPrice(coder_.state(), p, backDistance, length);
    return ((6 + bitLength(backDistance)) << RE_PRICE_SHIFT) + estimatedLengthPrice(length);
  }

  static int64_t paddedCost(const Choice& option) {
    return static_cast<int64_t>(option.price) -
           static_cast<int64_t>(option.length) * BYTE_PRICE_ESTIMATE;
  }

  // True when coding literals at p (and p + 1) and then the best option
  // further on covers the same ground more cheaply than `here`.
  bool laterIsCheaper(uint32_t p, const Choice& here) {
    uint32_t literals = 0;
    for (uint32_t step = 1; step <= lookahead_ && p + step < size_; ++step) {
      literals += literalPrice(p + step - 1);
      const Choice later = bestAt(p + step);
      if (later.kind == Kind::literal || later.kind == Kind::shortRepeat) continue;
      if (later.length >= nice_ && step + later.length > here.length) return true;
      const uint32_t reach = std::max(here.length, step + later.length);
      const uint32_t costHere = here.price + (reach - here.length) * BYTE_PRICE_ESTIMATE;
      const uint32_t costLater =
          literals + later.price + (reach - step - later.length) * BYTE_PRICE_ESTIMATE;
      if (costLater < costHere) return true;
    }
    return false;
  }

  void emitCheaperOfLiteralOrShortRepeat(uint32_t p) {
    const uint32_t back = coder_.recent()[0];
    if (p != 0 && back <= p && byteAt(p) == byteAt(p - back) &&
        shortRepeatPrice(p) < literalPrice(p)) {
      emit(p, Choice{Kind::shortRepeat, 1, 0, 0});
    } else {
      emit(p, Choice{Kind::literal, 1, 0, 0});
    }
  }

  void emit(uint32_t p, const Choice& choice) {
    switch (choice.kind) {
      case Kind::literal:
        coder_.literal(p, prevByte(p), guideByte(p), byteAt(p));
        break;
      case Kind::shortRepeat:
        coder_.shortRepeat(p);
        break;
      case Kind::repeat:
        coder_.repeat(p, choice.value, choice.length);
        break;
      case Kind::match:
        coder_.match(p, choice.value, choice.length);
        break;
    }
    skipTo(p + choice.length);
  }

  RcmSymbolCoder& coder_;
  InputWindow& window_;
  MatchFinder& finder_;
  uint32_t size_ = 0;  // end of the window's readable bytes
  uint32_t nice_;
  bool priced_;
  uint32_t lookahead_;
  const std::function<void(uint64_t)>& progress_;
  uint32_t nextInsert_ = 0;
  std::array<FoundList, LOOKAHEAD_SLOTS> ring_;
};

}  // namespace

uint32_t lazyParse(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
                   const RcmEncodeOptions& options) {
  LazyParser parser(coder, window, finder, options);
  return parser.run();
}

uint32_t lazyParseLookahead() { return MAX_LOOKAHEAD + 2 * RCM_ENC_MAX_MATCH + 8; }

}  // namespace ykdec::tools
