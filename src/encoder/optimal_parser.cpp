// optimal_parser.cpp: forward dynamic programming over coded prices.
#include "encoder/optimal_parser.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

#include "encoder/price_tables.h"

namespace ykdec::tools {

namespace {

constexpr uint32_t MIN_MATCH = RCM_ENC_MIN_MATCH;
constexpr uint32_t MAX_MATCH = RCM_ENC_MAX_MATCH;
constexpr uint32_t UNREACHED = UINT32_MAX;
/// Positions after the start of a long option that are weighed even so
/// (see coverLength).
constexpr uint32_t COVER_HEAD = 3;
/// Coded symbols between two refreshes of the price tables.
constexpr uint32_t REFRESH_SYMBOLS = 1024;
// Furthest a single step reaches from its node: a match, a literal and a
// repeat, each as long as the format allows.
constexpr uint32_t MAX_STEP = 2 * MAX_MATCH + 1;

enum class StepKind : uint8_t {
  literal,
  shortRepeat,
  repeat,              // value = index
  match,               // value = back distance
  literalRepeat,       // literal, then repeat of recent[0] of length2
  matchLiteralRepeat,  // match, literal, repeat of the match's distance
  repeatLiteralRepeat  // repeat, literal, repeat of the same distance
};

struct Node {
  uint32_t price;
  uint32_t from;  // node the step to this one starts at
  uint32_t value;
  uint16_t length;
  uint16_t length2;
  StepKind kind;
  uint8_t state;  // decoder state after the step
  std::array<uint32_t, 4> recent;
};

class OptimalParser {
 public:
  OptimalParser(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
                const OptimalParseConfig& config)
      : coder_(coder), window_(window), finder_(finder), prices_(coder),
        span_(std::max(config.span, 2u)),
        nice_(std::clamp(config.niceLength, MIN_MATCH + 1, MAX_MATCH)),
        cover_(config.coverLength == 0 ? UINT32_MAX : std::max(config.coverLength, MIN_MATCH)),
        nodes_(span_ + MAX_STEP + 2) {}

  /// Sum of the prices of the paths coded so far, as the parser saw them.
  uint64_t estimate() const { return estimate_; }

  uint32_t run(const std::function<void(uint64_t)>& progress) {
    uint32_t pos = window_.start();
    uint64_t nextReport = uint64_t{pos} + PARSE_PROGRESS_STEP;
    for (;;) {
      window_.prepare(pos);
      if (window_.available(pos) == 0) break;
      if (pos >= nextReport && progress) [[unlikely]] {
        progress(pos);
        nextReport = uint64_t{pos} + PARSE_PROGRESS_STEP;
      }
      if (symbolsSinceRefresh_ >= REFRESH_SYMBOLS) {
        prices_.refresh();
        symbolsSinceRefresh_ = 0;
      }
      pos += parseFrom(pos);
    }
    return pos;
  }

 private:
  // The finder's matches at p, found once per position in order; the last
  // search is kept for a programme that stopped at a nice match.
  uint32_t matchesAt(uint32_t p) {
    if (foundPos_ != p + 1) {
      foundCount_ = finder_.find(p, found_.data());
      foundPos_ = p + 1;
      // The finder stops at the nice length; a match that reached it is
      // extended as far as it goes.
      if (foundCount_ != 0 && found_[foundCount_ - 1].length >= nice_) {
        MatchCandidate& top = found_[foundCount_ - 1];
        const uint32_t limit = std::min(window_.available(p), MAX_MATCH);
        top.length = commonPrefixLength(window_.at(p), window_.at(p - top.backDistance), limit);
      }
    }
    return foundCount_;
  }

  void skipTo(uint32_t from, uint32_t end) {
    for (uint32_t p = from; p < end; ++p) finder_.skip(p);
  }

  uint32_t repeatLength(uint32_t p, uint32_t backDistance, uint32_t limit) const {
    if (backDistance > p) return 0;
    const uint8_t* here = window_.at(p);
    const uint8_t* there = here - backDistance;
    if (here[0] != there[0] || limit < MIN_MATCH || here[1] != there[1]) return 0;
    return commonPrefixLength(here, there, limit);
  }

  uint32_t literalPrice(uint32_t state, uint32_t p, uint32_t guideDistance) const {
    const uint8_t prev = p == 0 ? 0 : window_.byteAt(p - 1);
    const uint8_t guide = guideDistance <= p ? window_.byteAt(p - guideDistance) : 0;
    return coder_.literalPrice(state, p, prev, guide, window_.byteAt(p));
  }

  // Makes nodes up to `index` exist (unreached).
  void reach(uint32_t index) {
    while (last_ < index) nodes_[++last_].price = UNREACHED;
  }

  void offer(uint32_t to, uint32_t price, uint32_t from, StepKind kind, uint32_t value,
             uint32_t length, uint32_t length2) {
    reach(to);
    Node& node = nodes_[to];
    if (price >= node.price) return;
    node.price = price;
    node.from = from;
    node.kind = kind;
    node.value = value;
    node.length = static_cast<uint16_t>(length);
    node.length2 = static_cast<uint16_t>(length2);
  }

  // Decoder state and recent distances after the step into `node` from
  // `from`, which are what later options on this path are priced with.
  static void settle(Node& node, const Node& from) {
    uint32_t state = from.state;
    std::array<uint32_t, 4> recent = from.recent;
    auto toFront = [&recent](uint32_t index) {
      const uint32_t d = recent[index];
      for (uint32_t k = index; k > 0; --k) recent[k] = recent[k - 1];
      recent[0] = d;
    };
    switch (node.kind) {
      case StepKind::literal:
        state = rcmStateAfterLiteral(state);
        break;
      case StepKind::shortRepeat:
        state = rcmStateAfterShortRepeat(state);
        break;
      case StepKind::repeat:
        toFront(node.value);
        state = rcmStateAfterRepeat(state);
        break;
      case StepKind::match:
        recent = {node.value, recent[0], recent[1], recent[2]};
        state = rcmStateAfterMatch(state);
        break;
      case StepKind::literalRepeat:
        state = rcmStateAfterRepeat(rcmStateAfterLiteral(state));
        break;
      case StepKind::matchLiteralRepeat:
        recent = {node.value, recent[0], recent[1], recent[2]};
        state = rcmStateAfterRepeat(rcmStateAfterLiteral(rcmStateAfterMatch(state)));
        break;
      case StepKind::repeatLiteralRepeat:
        toFront(node.value);
        state = rcmStateAfterRepeat(rcmStateAfterLiteral(rcmStateAfterRepeat(state)));
        break;
    }
    node.state = static_cast<uint8_t>(state);
    node.recent = recent;
  }

  // After a step of `length` bytes ending at p + length in `state` with
  // recent[0] = d: the price of a literal there and a repeat of d after it,
  // offered to the node it reaches.
  void offerLiteralThenRepeat(uint32_t cur, uint32_t p, uint32_t length, uint32_t state,
                              uint32_t d, uint32_t basePrice, StepKind kind, uint32_t value) {
    const uint32_t litPos = p + length;
    const uint32_t avail = window_.available(litPos);
    if (avail < 1 + MIN_MATCH) return;
    const uint32_t len2 = repeatLength(litPos + 1, d, std::min(avail - 1, MAX_MATCH));
    if (len2 < MIN_MATCH) return;
    const uint32_t litState = rcmStateAfterLiteral(state);
    const uint32_t price = basePrice + literalPrice(state, litPos, d) +
                           coder_.repeatHeadPrice(litState, litPos + 1, 0) +
                           prices_.repeatLength(posCtx(litPos + 1), len2);
    offer(cur + length + 1 + len2, price, cur, kind, value, length, len2);
  }

  uint32_t posCtx(uint32_t p) const { return p & posMask_; }

  // Relaxes every option that starts at node `cur` (position p); returns
  // the length of the longest repeat or match among them.
  uint32_t expand(uint32_t cur, uint32_t p, uint32_t matchCount) {
    const Node& node = nodes_[cur];
    const uint32_t state = node.state;
    const std::array<uint32_t, 4> recent = node.recent;
    const uint32_t base = node.price;
    const uint32_t limit = std::min(window_.available(p), MAX_MATCH);
    const uint32_t pc = posCtx(p);
    const uint8_t byte = window_.byteAt(p);
    const bool guideOk = recent[0] <= p;
    const bool repeatsByte = p != 0 && guideOk && window_.byteAt(p - recent[0]) == byte;

    const uint32_t litPrice = base + literalPrice(state, p, recent[0]);
    offer(cur + 1, litPrice, cur, StepKind::literal, 0, 1, 0);
    if (repeatsByte) {
      offer(cur + 1, base + coder_.shortRepeatPrice(state, p), cur, StepKind::shortRepeat, 0, 1, 0);
    } else if (p != 0 && guideOk && limit >= 1 + MIN_MATCH) {
      // The literal breaks a run of recent[0]; the run may go on after it.
      const uint32_t len2 = repeatLength(p + 1, recent[0], limit - 1);
      if (len2 >= MIN_MATCH) {
        const uint32_t litState = rcmStateAfterLiteral(state);
        const uint32_t price = litPrice + coder_.repeatHeadPrice(litState, p + 1, 0) +
                               prices_.repeatLength(posCtx(p + 1), len2);
        offer(cur + 1 + len2, price, cur, StepKind::literalRepeat, 0, 1, len2);
      }
    }
    if (limit < MIN_MATCH) return 0;

    uint32_t matchStart = MIN_MATCH;
    uint32_t longest = 0;
    for (uint32_t index = 0; index < 4; ++index) {
      const uint32_t d = recent[index];
      bool seen = false;
      for (uint32_t k = 0; k < index; ++k) seen = seen || recent[k] == d;
      if (seen) continue;
      const uint32_t len = repeatLength(p, d, limit);
      if (len < MIN_MATCH) continue;
      const uint32_t head = base + coder_.repeatHeadPrice(state, p, index);
      for (uint32_t l = MIN_MATCH; l <= len; ++l) {
        offer(cur + l, head + prices_.repeatLength(pc, l), cur, StepKind::repeat, index, l, 0);
      }
      if (index == 0) matchStart = len + 1;
      longest = std::max(longest, len);
      offerLiteralThenRepeat(cur, p, len, rcmStateAfterRepeat(state), d,
                             head + prices_.repeatLength(pc, len), StepKind::repeatLiteralRepeat,
                             index);
    }

    if (matchCount == 0 || found_[matchCount - 1].length < matchStart) return longest;
    const uint32_t head = base + coder_.matchHeadPrice(state, p);
    uint32_t k = 0;
    while (found_[k].length < matchStart) ++k;
    // Each candidate serves the lengths above the one before it; its
    // distance is priced once per length class (2, 3, 4, 5 and more).
    uint32_t l = matchStart;
    for (; k < matchCount; ++k) {
      const MatchCandidate& m = found_[k];
      uint32_t price = 0;
      for (; l <= m.length && l < 5; ++l) {
        price = head + prices_.matchLength(pc, l) + prices_.distance(m.backDistance, l);
        offer(cur + l, price, cur, StepKind::match, m.backDistance, l, 0);
      }
      if (l <= m.length) {
        const uint32_t headAndDistance = head + prices_.distance(m.backDistance, 5);
        for (; l <= m.length; ++l) {
          price = headAndDistance + prices_.matchLength(pc, l);
          offer(cur + l, price, cur, StepKind::match, m.backDistance, l, 0);
        }
      }
      offerLiteralThenRepeat(cur, p, m.length, rcmStateAfterMatch(state), m.backDistance, price,
                             StepKind::matchLiteralRepeat, m.backDistance);
    }
    return std::max(longest, found_[matchCount - 1].length);
  }

  // Codes the symbols from `start` on that the programme chooses; returns
  // how many bytes they cover.
  uint32_t parseFrom(uint32_t start) {
    const uint32_t state = coder_.state();
    const std::array<uint32_t, 4>& recent = coder_.recent();
    const uint32_t limit = std::min(window_.available(start), MAX_MATCH);
    const uint32_t matchCount = matchesAt(start);

    // A long repeat or match is taken at once.
    uint32_t bestRepeat = 0, bestRepeatIndex = 0;
    for (uint32_t index = 0; index < 4; ++index) {
      const uint32_t len = repeatLength(start, recent[index], limit);
      if (len > bestRepeat) {
        bestRepeat = len;
        bestRepeatIndex = index;
      }
    }
    if (bestRepeat >= nice_) {
      estimate_ += coder_.repeatPrice(state, start, bestRepeatIndex, bestRepeat);
      code(start, StepKind::repeat, bestRepeatIndex, bestRepeat, 0);
      skipTo(start + 1, start + bestRepeat);
      return bestRepeat;
    }
    if (matchCount != 0 && found_[matchCount - 1].length >= nice_) {
      const MatchCandidate& m = found_[matchCount - 1];
      estimate_ += coder_.matchPrice(state, start, m.backDistance, m.length);
      code(start, StepKind::match, m.backDistance, m.length, 0);
      skipTo(start + 1, start + m.length);
      return m.length;
    }

    Node& first = nodes_[0];
    first.price = 0;
    first.state = static_cast<uint8_t>(state);
    first.recent = recent;
    last_ = 0;
    posMask_ = (1u << coder_.props().posBits) - 1;
    // Positions inside a long option from an earlier node (up to its last
    // byte) are passed over: inserted in the finder, not expanded. The first
    // COVER_HEAD after the option's start are still weighed, since a literal
    // or two and then a longer match is the usual better parse. A longer
    // option found at a weighed position starts a cover of its own, with its
    // own head: extending the old cover instead passed over the positions
    // just after the new option's start. On a mixed tree at the default
    // level, the own heads made the archive 1.0% smaller and the third head
    // position 0.3% more, for 8% more time; weighing the last two positions
    // of each option as well saved 0.4% more for 7% more, and is not done.
    const uint32_t longestAtStart = expand(0, start, matchCount);
    uint32_t coverStart = 0;
    uint32_t coverEnd = longestAtStart >= cover_ ? longestAtStart : 0;
    uint32_t cur = 1;
    for (; cur < last_ && cur < span_; ++cur) {
      if (cur + 1 < coverEnd && cur > coverStart + COVER_HEAD) {
        finder_.skip(start + cur);
        continue;
      }
      Node& node = nodes_[cur];
      // Every node up to last_ is reached: each expanded node offers a
      // literal to the next, and a passed-over node lies inside an option
      // that offers every length up to its end. An unreached node would
      // hold a stale step from an earlier programme.
      assert(node.price != UNREACHED);
      settle(node, nodes_[node.from]);
      const uint32_t count = matchesAt(start + cur);
      if (count != 0 && found_[count - 1].length >= nice_) break;
      const uint32_t longest = expand(cur, start + cur, count);
      if (longest >= cover_ && cur + longest > coverEnd) {
        coverStart = cur;
        coverEnd = cur + longest;
      }
    }
    assert(nodes_[cur].price != UNREACHED);
    estimate_ += nodes_[cur].price;
    codePath(start, cur);
    return cur;
  }

  // Codes the cheapest path from node 0 to node `end`.
  void codePath(uint32_t start, uint32_t end) {
    path_.clear();
    for (uint32_t i = end; i != 0; i = nodes_[i].from) path_.push_back(i);
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const Node& node = nodes_[*it];
      code(start + node.from, node.kind, node.value, node.length, node.length2);
    }
  }

  void codeLiteral(uint32_t p) {
    const uint32_t back = coder_.recent()[0];
    coder_.literal(p, p == 0 ? 0 : window_.byteAt(p - 1), back <= p ? window_.byteAt(p - back) : 0,
                   window_.byteAt(p));
  }

  void code(uint32_t p, StepKind kind, uint32_t value, uint32_t length, uint32_t length2) {
    switch (kind) {
      case StepKind::literal:
        codeLiteral(p);
        break;
      case StepKind::shortRepeat:
        coder_.shortRepeat(p);
        break;
      case StepKind::repeat:
        coder_.repeat(p, value, length);
        break;
      case StepKind::match:
        coder_.match(p, value, length);
        break;
      case StepKind::literalRepeat:
        codeLiteral(p);
        coder_.repeat(p + 1, 0, length2);
        break;
      case StepKind::matchLiteralRepeat:
        coder_.match(p, value, length);
        codeLiteral(p + length);
        coder_.repeat(p + length + 1, 0, length2);
        break;
      case StepKind::repeatLiteralRepeat:
        coder_.repeat(p, value, length);
        codeLiteral(p + length);
        coder_.repeat(p + length + 1, 0, length2);
        break;
    }
    ++symbolsSinceRefresh_;
  }

  RcmSymbolCoder& coder_;
  InputWindow& window_;
  MatchFinder& finder_;
  PriceTables prices_;
  uint32_t span_;
  uint32_t nice_;
  uint32_t cover_;  // UINT32_MAX: no position is passed over
  uint32_t posMask_ = 0;
  std::vector<Node> nodes_;
  uint32_t last_ = 0;
  std::vector<uint32_t> path_;
  std::array<MatchCandidate, MATCH_FINDER_MAX_RESULTS> found_{};
  uint32_t foundCount_ = 0;
  uint32_t foundPos_ = 0;  // position + 1 of the last search
  uint32_t symbolsSinceRefresh_ = 0;
  uint64_t estimate_ = 0;
};

}  // namespace

uint32_t optimalParseLookahead(const OptimalParseConfig& config) {
  return std::max(config.span, 2u) + MAX_STEP + MAX_MATCH + 8;
}

uint64_t optimalParseMemory(const OptimalParseConfig& config) {
  return (uint64_t{std::max(config.span, 2u)} + MAX_STEP + 2) * (sizeof(Node) + 4);
}

uint32_t optimalParse(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
                      const OptimalParseConfig& config,
                      const std::function<void(uint64_t)>& progress, uint64_t* estimatedPrice) {
  OptimalParser parser(coder, window, finder, config);
  const uint32_t done = parser.run(progress);
  if (estimatedPrice != nullptr) *estimatedPrice = parser.estimate();
  return done;
}

}  // namespace ykdec::tools
