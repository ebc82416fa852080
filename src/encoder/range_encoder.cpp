// range_encoder.cpp: binary range encoder with carry propagation, and prices.
#include "encoder/range_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ykdec::tools {

uint64_t RangeEncoder::shiftLow(uint64_t low) {
  // A byte is final once no carry can reach it: either low's top byte is
  // not 0xFF (a later addition stays below 2^32) or a carry already came.
  if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low >> 32);
    uint8_t byte = cache_;
    do {
      out_.push_back(static_cast<uint8_t>(byte + carry));
      byte = 0xFF;
    } while (--cacheSize_ != 0);
    cache_ = static_cast<uint8_t>(low >> 24);
  }
  ++cacheSize_;
  return (low & 0x00FFFFFFu) << 8;
}

std::vector<uint8_t> RangeEncoder::finish() {
  // Five shifts write the waiting cache byte (and any 0xFF run behind it)
  // and the top four bytes of low; the fifth shift's own byte is never
  // needed, since the decoder's reads stop at 5 + normalisations bytes.
  for (int i = 0; i < 5; ++i) low_ = shiftLow(low_);
  std::vector<uint8_t> result;
  result.swap(out_);
  drained_ = 0;
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  cache_ = 0;
  cacheSize_ = 1;
  return result;
}

namespace {

// -log2(p / 2048) in 1/256 bit.
uint16_t zeroBitPrice(uint32_t p) {
  const double bits = -std::log2(static_cast<double>(p) / RE_PROB_SCALE);
  return static_cast<uint16_t>(std::lround(bits * (1 << RE_PRICE_SHIFT)));
}

// One entry per probability value, so that a price is exactly the cost the
// coder's interval pays for the bit (up to rounding), not that of a nearby
// probability.
std::array<uint16_t, 2 * RE_PROB_SCALE> makeBitPrices() {
  std::array<uint16_t, 2 * RE_PROB_SCALE> table{};
  for (uint32_t p = 1; p < RE_PROB_SCALE; ++p) {
    table[p] = zeroBitPrice(p);
    table[RE_PROB_SCALE + p] = zeroBitPrice(RE_PROB_SCALE - p);
  }
  table[0] = table[1];
  table[RE_PROB_SCALE] = table[RE_PROB_SCALE + 1];
  return table;
}

}  // namespace

const std::array<uint16_t, 2 * RE_PROB_SCALE> RE_BIT_PRICES = makeBitPrices();

uint32_t treeMsbPrice(const uint32_t* probs, uint32_t numBits, uint32_t value) {
  uint32_t price = 0;
  uint32_t m = 1;
  while (numBits != 0) {
    --numBits;
    const uint32_t bit = (value >> numBits) & 1;
    price += bitPrice(probs[m], bit);
    m = (m << 1) | bit;
  }
  return price;
}

void treeMsbPrices(const uint32_t* probs, uint32_t numBits, uint32_t base, uint32_t* out) {
  // Node m's price is that of the path to it; the leaves 2^numBits + v are
  // the values.
  std::array<uint32_t, 512> node;
  node[1] = base;
  const uint32_t leaves = 1u << numBits;
  for (uint32_t m = 1; m < leaves; ++m) {
    node[2 * m] = node[m] + bitPrice(probs[m], 0);
    node[2 * m + 1] = node[m] + bitPrice(probs[m], 1);
  }
  std::copy(node.begin() + leaves, node.begin() + 2 * leaves, out);
}

uint32_t treeLsbPrice(const uint32_t* probs, uint32_t numBits, uint32_t value) {
  uint32_t price = 0;
  uint32_t m = 1;
  for (uint32_t i = 0; i < numBits; ++i) {
    const uint32_t bit = (value >> i) & 1;
    price += bitPrice(probs[m], bit);
    m = (m << 1) | bit;
  }
  return price;
}

}  // namespace ykdec::tools
