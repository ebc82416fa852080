// price_tables.cpp: length and distance price tables.
#include "encoder/price_tables.h"

namespace ykdec::tools {

// Fills the tables on construction, so lookups work before any later refresh. The length tables
// have 16 rows, one per position context, so posBits must not exceed 4.
PriceTables::PriceTables(const RcmSymbolCoder& coder)
    : coder_(coder), posStates_(1u << coder.props().posBits) {
  refresh();
}

void PriceTables::refresh() {
  for (uint32_t posCtx = 0; posCtx < posStates_; ++posCtx) {
    coder_.lengthPrices(false, posCtx, matchLength_[posCtx].data());
    coder_.lengthPrices(true, posCtx, repeatLength_[posCtx].data());
  }
  // The bits below the slot cost the same in each length class, so they are priced once and added
  // to all four classes' slot prices.
  std::array<uint32_t, NEAR_DISTANCES> belowSlot;
  coder_.nearDistanceBitsPrices(belowSlot.data());
  for (uint32_t lenClass = 0; lenClass < 4; ++lenClass) {
    coder_.slotPrices(lenClass, slot_[lenClass].data());
    for (uint32_t value = 0; value < NEAR_DISTANCES; ++value) {
      nearDistance_[lenClass][value] = slot_[lenClass][rcmDistanceSlot(value)] + belowSlot[value];
    }
  }
  for (uint32_t low = 0; low < 16; ++low) lowBits_[low] = coder_.lowBitsPrice(low);
}

}  // namespace ykdec::tools
