// price_tables.cpp: length and distance price tables.
#include "encoder/price_tables.h"

namespace ykdec::tools {

// posStates_ must be set before refresh() runs, which loops up to it.
PriceTables::PriceTables(const RcmSymbolCoder& coder)
    : coder_(coder), posStates_(1u << coder.props().posBits) {
  refresh();
}

// The tables are a snapshot: once the coder adapts its models, they stay out of date until the
// next call.
void PriceTables::refresh() {
  for (uint32_t posCtx = 0; posCtx < posStates_; ++posCtx) {
    for (uint32_t len = RCM_ENC_MIN_MATCH; len <= RCM_ENC_MAX_MATCH; ++len) {
      matchLength_[posCtx][len - RCM_ENC_MIN_MATCH] = coder_.matchLengthPrice(posCtx, len);
      repeatLength_[posCtx][len - RCM_ENC_MIN_MATCH] = coder_.repeatLengthPrice(posCtx, len);
    }
  }
  for (uint32_t lenClass = 0; lenClass < 4; ++lenClass) {
    // Distance prices are asked for by length, so each class is priced through one length that
    // stands for it.
    const uint32_t length = RCM_ENC_MIN_MATCH + lenClass;
    for (uint32_t value = 0; value < NEAR_DISTANCES; ++value) {
      // Indexed by distance minus one: entry 0 prices distance 1.
      nearDistance_[lenClass][value] = coder_.distancePrice(value + 1, length);
    }
    for (uint32_t slot = 0; slot < 64; ++slot) slot_[lenClass][slot] = coder_.slotPrice(lenClass, slot);
  }
  for (uint32_t low = 0; low < 16; ++low) lowBits_[low] = coder_.lowBitsPrice(low);
}

}  // namespace ykdec::tools
