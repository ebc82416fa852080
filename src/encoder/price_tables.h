// price_tables.h: prices of lengths and distances, read from the coder's models.
//
// A price-driven parse prices every length of every option at every
// position; computing each from the models' trees would cost more than the
// rest of the parse. These tables hold the same prices, computed from the
// coder's probabilities by the coder's own price functions, and are
// refreshed from time to time as the models adapt, so they never drift far
// from what the coder would actually spend.
#pragma once

#include <array>
#include <cstdint>

#include "encoder/rcm_symbol_coder.h"

namespace ykdec::tools {

class PriceTables {
 public:
  explicit PriceTables(const RcmSymbolCoder& coder);

  /// Recomputes every table from the coder's present models.
  void refresh();

  uint32_t matchLength(uint32_t posCtx, uint32_t length) const {
    return matchLength_[posCtx][length - RCM_ENC_MIN_MATCH];
  }
  uint32_t repeatLength(uint32_t posCtx, uint32_t length) const {
    return repeatLength_[posCtx][length - RCM_ENC_MIN_MATCH];
  }
  /// Price of back distance `backDistance` for a match of `length` bytes.
  uint32_t distance(uint32_t backDistance, uint32_t length) const {
    const uint32_t lenClass = rcmLengthClass(length - RCM_ENC_MIN_MATCH);
    const uint32_t value = backDistance - 1;
    if (value < NEAR_DISTANCES) return nearDistance_[lenClass][value];
    // Far distances: the slot, the direct bits between, the 4 lowest bits.
    const uint32_t slot = rcmDistanceSlot(value);
    const uint32_t directBits = (slot >> 1) - 1 - 4;
    return slot_[lenClass][slot] + directPrice(directBits) + lowBits_[value & 15];
  }

 private:
  static constexpr uint32_t LENGTHS = RCM_ENC_MAX_MATCH - RCM_ENC_MIN_MATCH + 1;
  static constexpr uint32_t NEAR_DISTANCES = 128;  // distance values with modelled low bits

  const RcmSymbolCoder& coder_;
  uint32_t posStates_;
  std::array<std::array<uint32_t, LENGTHS>, 16> matchLength_{};
  std::array<std::array<uint32_t, LENGTHS>, 16> repeatLength_{};
  std::array<std::array<uint32_t, NEAR_DISTANCES>, 4> nearDistance_{};
  std::array<std::array<uint32_t, 64>, 4> slot_{};
  std::array<uint32_t, 16> lowBits_{};
};

}  // namespace ykdec::tools
