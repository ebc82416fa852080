// match_finder.cpp: hash chains and binary trees, with 2- (optional) and 3-byte heads.
#include "encoder/match_finder.h"

#include "encoder/finder_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace ykdec::tools {

namespace {

constexpr uint32_t HEAD2_BITS = 16;
constexpr uint32_t HASH3_BITS = 16;
constexpr uint32_t MIN_WINDOW_LOG = 16;
constexpr uint32_t MAX_WINDOW_LOG = 30;


uint32_t hash2(const uint8_t* p) { return p[0] | (p[1] << 8); }

uint32_t hash3(const uint8_t* p) {
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return (v * 2654435761u) >> (32 - HASH3_BITS);
}

uint32_t hash4(const uint8_t* p, uint32_t bits) { return (load32(p) * 2654435761u) >> (32 - bits); }

// The chains' rows are keyed by five bytes: a 4-byte match from a row's distances rarely
// pays, and rows of common 4-byte strings (spaces, zeros, "int ") would hold only the
// latest few of them and hide the longer matches further back. The 2- and 3-byte heads
// still find the close short ones. On the benchmark corpus at level 4, five bytes made
// text 1.7% and binaries 0.4% smaller than four, and six made binaries larger.
constexpr uint32_t ROW_KEY_BYTES = 5;

uint32_t hash5(const uint8_t* p, uint32_t bits) {
  const uint64_t value = load32(p) | uint64_t{p[4]} << 32;
  return static_cast<uint32_t>((value * 0x9E3779B185EBCA87ull) >> (64 - bits));
}

uint32_t effectiveWindowLog(const MatchFinderConfig& config) {
  uint32_t windowLog = std::clamp(config.windowLog, MIN_WINDOW_LOG, MAX_WINDOW_LOG);
  // The window need not be longer than the input.
  while (config.sizeHint != 0 && windowLog > MIN_WINDOW_LOG &&
         (uint64_t{1} << (windowLog - 1)) >= config.sizeHint) {
    --windowLog;
  }
  return windowLog;
}

// A row of 16 positions is one cache line. Against rows of 8 (one per 4 window
// positions, the same memory), the default level came out 1.7% smaller on a mixed
// tree for 5% more time, most of it from text, whose common strings fill a row of 8
// with near candidates and push the better ones out.
constexpr uint32_t CHAIN_ROW = 16;

// Trees: a 4-byte head per 8 window positions keeps the buckets' trees
// small without a table that outgrows the caches more than it must.
// Chains: one row of CHAIN_ROW positions per 8 window positions.
uint32_t hash4Bits(const MatchFinderConfig& config) {
  const uint32_t windowLog = effectiveWindowLog(config);
  return config.binaryTree ? std::clamp(windowLog - 3, 16u, 24u)
                           : std::clamp(windowLog - 3, 13u, 21u);
}

// The heads and the window geometry both kinds share. Heads hold position
// + 1, 0 for none.
class FinderBase : public MatchFinder {
 protected:
  FinderBase(const InputWindow& window, const MatchFinderConfig& config)
      : window_(&window), depth_(std::max(config.depth, 1u)),
        niceLength_(std::clamp(config.niceLength, 2u, MATCH_FINDER_MAX_LENGTH)),
        hash4Bits_(hash4Bits(config)), twoByteHead_(config.twoByteHead) {
    windowSize_ = 1u << effectiveWindowLog(config);
    windowMask_ = windowSize_ - 1;
    if (twoByteHead_) head2_.assign(1u << HEAD2_BITS, 0);
    head3_.assign(1u << HASH3_BITS, 0);
    if (config.binaryTree) head4_ = FinderTable(size_t{1} << hash4Bits_);
  }

  // The 2-byte head's latest position + 1 for hash h2, 0 without the head.
  uint32_t head2(uint32_t h2) const { return twoByteHead_ ? head2_[h2] : 0; }
  void setHead2(uint32_t h2, uint32_t pos) {
    if (twoByteHead_) head2_[h2] = pos + 1;
  }

  // True when the position + 1 `stored` is a candidate for `pos`.
  bool inWindow(uint32_t stored, uint32_t pos) const {
    return stored != 0 && pos - (stored - 1) < windowSize_;
  }

  // The matches one search reports, each longer than the one before.
  struct Found {
    MatchCandidate* out;
    uint32_t count = 0;
    uint32_t best = 1;

    void offer(uint32_t length, uint32_t backDistance) {
      if (length > best) {
        best = length;
        out[count++] = MatchCandidate{length, backDistance};
      }
    }
  };

  // Offers the match between the bytes at `pos` (`p`) and at `candidate`.
  [[gnu::always_inline]] void compare(Found& found, const uint8_t* p, uint32_t pos,
                                      uint32_t candidate, uint32_t limit) const {
    found.offer(commonPrefixLength(p, window_->at(candidate), limit), pos - candidate);
  }

  const InputWindow* window_;
  uint32_t depth_;
  uint32_t niceLength_;
  uint32_t hash4Bits_;
  bool twoByteHead_;
  uint32_t windowSize_;
  uint32_t windowMask_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head3_;
  FinderTable head4_;
};

// Hash chains kept as rows: each 5-byte hash's most recent positions, newest
// first, in one 64-byte row instead of a linked list through the window.
// Following a linked chain waits on one cache miss per link; a row costs
// one miss (fetched while the position before is parsed), and the bytes of
// all its candidates can then be fetched at once.
class HashChainFinder final : public FinderBase {
 public:
  static constexpr uint32_t ROW = CHAIN_ROW;

  HashChainFinder(const InputWindow& window, const MatchFinderConfig& config)
      : FinderBase(window, config) {
    depth_ = std::min(depth_, ROW);
    rows_ = FinderTable(size_t{ROW} << hash4Bits_);
  }

  void skip(uint32_t pos) override {
    if (window_->available(pos) < ROW_KEY_BYTES) return;
    const uint8_t* p = window_->at(pos);
    insert(pos, hash2(p), hash3(p), hash5(p, hash4Bits_));
  }

  // The rows hold the newest positions of each key, so those before next's
  // history come after the ones within it and are passed over as out of the
  // window: the candidates are those of a finder that learnt only the
  // history. The last positions before next's start had too few bytes after
  // them in the old window to be inserted; a finder learning the history
  // inserts them last.
  bool carryOver(const InputWindow& next) override {
    window_ = &next;
    const uint32_t end = next.start();
    const uint32_t from = std::max(next.learnFrom(), end - std::min(end, ROW_KEY_BYTES - 1));
    for (uint32_t p = from; p < end; ++p) skip(p);
    return true;
  }

  uint32_t find(uint32_t pos, MatchCandidate* out) override {
    const uint32_t avail = window_->available(pos);
    if (avail < ROW_KEY_BYTES) return 0;
    const uint8_t* p = window_->at(pos);
    const uint32_t limit = std::min(avail, MATCH_FINDER_MAX_LENGTH);
    const uint32_t nice = std::min(niceLength_, limit);
    const uint32_t h2 = hash2(p);
    const uint32_t h3 = hash3(p);
    const uint32_t h5 = hash5(p, hash4Bits_);
    const uint32_t* row = &rows_[size_t{h5} * ROW];

    // The heads' and the row's candidates in the window, newest first; their
    // bytes are fetched before any is compared.
    const uint32_t c2 = head2(h2);
    const uint32_t c3 = head3_[h3];
    if (inWindow(c2, pos)) __builtin_prefetch(window_->at(c2 - 1));
    if (inWindow(c3, pos)) __builtin_prefetch(window_->at(c3 - 1));
    uint32_t candidates[ROW];
    uint32_t n = 0;
    while (n < depth_ && inWindow(row[n], pos)) {
      candidates[n] = row[n] - 1;
      __builtin_prefetch(window_->at(candidates[n]));
      ++n;
    }

    Found found{out};
    // The 2- and 3-byte heads find close short matches that the 5-byte
    // rows cannot.
    if (inWindow(c2, pos)) compare(found, p, pos, c2 - 1, limit);
    if (c3 != c2 && inWindow(c3, pos) && found.best < nice) compare(found, p, pos, c3 - 1, limit);

    // Once a match of half the nice length is in hand, a quarter of the
    // remaining candidates is looked at: a longer one rarely pays.
    uint32_t goodLength = nice / 2;
    uint32_t left = depth_;
    for (uint32_t i = 0; i < n && left != 0 && found.best < nice; ++i, --left) {
      if (found.best >= goodLength) {
        left = (left + 3) / 4;
        goodLength = UINT32_MAX;
      }
      const uint32_t candidate = candidates[i];
      // Only a candidate that beats the best so far at its last byte matters.
      const uint8_t* c = window_->at(candidate);
      if (c[found.best] == p[found.best] && load32(c) == load32(p) && candidate + 1 != c2 &&
          candidate + 1 != c3) {
        compare(found, p, pos, candidate, limit);
      }
    }
    insert(pos, h2, h3, h5);
    return found.count;
  }

 private:
  void insert(uint32_t pos, uint32_t h2, uint32_t h3, uint32_t h5) {
    uint32_t* row = &rows_[size_t{h5} * ROW];
    // Fixed-size copies, which compile to a few vector moves.
    uint32_t older[ROW - 1];
    std::memcpy(older, row, sizeof older);
    std::memcpy(row + 1, older, sizeof older);
    row[0] = pos + 1;
    head3_[h3] = pos + 1;
    setHead2(h2, pos);
    // The next position's row and head are likely cache misses; start
    // fetching them.
    if (window_->available(pos) > ROW_KEY_BYTES) {
      const uint8_t* next = window_->at(pos + 1);
      __builtin_prefetch(&rows_[size_t{hash5(next, hash4Bits_)} * ROW], 1);
      __builtin_prefetch(&head3_[hash3(next)], 1);
    }
  }

  FinderTable rows_;  // ROW positions + 1 per 5-byte hash, newest first
};

class BinaryTreeFinder final : public FinderBase {
 public:
  BinaryTreeFinder(const InputWindow& window, const MatchFinderConfig& config)
      : FinderBase(window, config) {
    tree_ = FinderTable(2 * static_cast<size_t>(windowSize_));
  }

  void skip(uint32_t pos) override { search(pos, nullptr); }
  uint32_t find(uint32_t pos, MatchCandidate* out) override { return search(pos, out); }

 private:
  // Inserts pos as the new root of its bucket's tree, splitting the old
  // tree around it by the bytes that follow; with `out`, reports the
  // matches met on the way (each longer than the one before).
  uint32_t search(uint32_t pos, MatchCandidate* out) {
    const uint32_t avail = window_->available(pos);
    if (avail < 4) return 0;
    const uint8_t* p = window_->at(pos);
    const uint32_t limit = std::min({avail, MATCH_FINDER_MAX_LENGTH, niceLength_});
    const uint32_t h2 = hash2(p);
    const uint32_t h3 = hash3(p);
    const uint32_t h4 = hash4(p, hash4Bits_);

    Found found{out};
    if (out != nullptr) {
      const uint32_t c2 = head2(h2);
      if (inWindow(c2, pos)) compare(found, p, pos, c2 - 1, limit);
      const uint32_t c3 = head3_[h3];
      if (c3 != c2 && inWindow(c3, pos)) compare(found, p, pos, c3 - 1, limit);
    }
    setHead2(h2, pos);
    head3_[h3] = pos + 1;

    uint32_t link = head4_[h4];
    head4_[h4] = pos + 1;
    // The next position's search starts with a likely cache miss on its
    // head; start fetching it now.
    if (avail >= 5) __builtin_prefetch(&head4_[hash4(p + 1, hash4Bits_)], 1);
    // The new node's two subtrees: candidates whose following bytes sort
    // below pos's go left, the others right. `lenLeft` and `lenRight` are
    // prefix lengths known to be shared with every node still to be met on
    // each side, so comparisons resume from the smaller of them.
    uint32_t* left = &tree_[2 * (pos & windowMask_)];
    uint32_t* right = left + 1;
    uint32_t lenLeft = 0;
    uint32_t lenRight = 0;
    for (uint32_t depth = depth_;; --depth) {
      if (!inWindow(link, pos) || depth == 0) {
        *left = 0;
        *right = 0;
        break;
      }
      const uint32_t candidate = link - 1;
      const uint8_t* c = window_->at(candidate);
      uint32_t* pair = &tree_[2 * (candidate & windowMask_)];
      uint32_t len = std::min(lenLeft, lenRight);
      len += commonPrefixLength(p + len, c + len, limit - len);
      if (out != nullptr) found.offer(len, pos - candidate);
      if (len == limit) {
        // The candidate equals pos as far as the tree looks: pos takes its
        // place and its subtrees.
        *left = pair[0];
        *right = pair[1];
        break;
      }
      if (c[len] < p[len]) {
        *left = link;
        left = pair + 1;
        link = *left;
        lenLeft = len;
      } else {
        *right = link;
        right = pair;
        link = *right;
        lenRight = len;
      }
    }
    return found.count;
  }

  FinderTable tree_;  // per window position: left and right child + 1
};

}  // namespace

uint32_t matchFinderWindowSize(const MatchFinderConfig& config) {
  return 1u << effectiveWindowLog(config);
}

uint64_t matchFinderMemory(const MatchFinderConfig& config) {
  const uint64_t heads =
      (config.twoByteHead ? uint64_t{1} << HEAD2_BITS : 0) + (uint64_t{1} << HASH3_BITS);
  const uint64_t hashed = config.binaryTree
                              ? (uint64_t{1} << hash4Bits(config)) + 2 * uint64_t{matchFinderWindowSize(config)}
                              : uint64_t{CHAIN_ROW} << hash4Bits(config);
  return 4 * (heads + hashed);
}

std::unique_ptr<MatchFinder> makeMatchFinder(const InputWindow& window,
                                             const MatchFinderConfig& config) {
  if (config.binaryTree) return std::make_unique<BinaryTreeFinder>(window, config);
  return std::make_unique<HashChainFinder>(window, config);
}

}  // namespace ykdec::tools
