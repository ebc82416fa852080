// rcm_decode_helper.h: decodes an encoder-made stream with the real decoder
// and with the tests' step-by-step reference decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/piece_input.h"
#include "codec/rcm_decoder.h"
#include "codec/reference_rcm.h"

namespace ykdec::test {

struct DecodeOutcome {
  ResultCode result = RES_FAIL;
  uint32_t produced = 0;
  std::vector<uint8_t> out;
  size_t consumed = 0;  // stream bytes the decoder used, valid on RES_OK
};

/// Runs rcmDecode over `stream` served in pieces of `pieceSize` bytes into a
/// buffer of `outSize` bytes.
inline DecodeOutcome decodeRcm(uint8_t propByte, const std::vector<uint8_t>& stream,
                               uint32_t outSize, uint32_t pieceSize = 4096) {
  DecodeOutcome outcome;
  const uint8_t propBytes[5] = {propByte, 0, 0, 1, 0};
  RcmDecoder decoder{};
  outcome.result = rcmParseProps(decoder.props, propBytes, sizeof propBytes);
  if (outcome.result != RES_OK) return outcome;
  std::vector<uint32_t> probs(rcmProbCount(decoder.props));
  decoder.probs = probs.data();
  PieceInput input(stream, pieceSize);
  outcome.out.assign(outSize, 0);
  outcome.result = rcmDecode(decoder, input, outcome.out.data(), outSize, outcome.produced);
  if (outcome.result == RES_OK) {
    outcome.consumed = input.served() - static_cast<size_t>(decoder.inLimit - decoder.inPos);
  }
  return outcome;
}

/// The reference decoder's output of `stream` into `outSize` bytes, empty
/// unless it decodes without error to exactly `outSize` bytes.
inline std::vector<uint8_t> referenceDecodeRcm(uint8_t propByte, const std::vector<uint8_t>& stream,
                                               uint32_t outSize) {
  const uint8_t propBytes[5] = {propByte, 0, 0, 1, 0};
  RcmProps props{};
  if (rcmParseProps(props, propBytes, sizeof propBytes) != RES_OK) return {};
  PieceInput input(stream, 4096);
  ReferenceResult result = referenceRcmDecode(props, input, outSize);
  if (result.rc != RES_OK || result.produced != outSize) return {};
  return std::move(result.out);
}

}  // namespace ykdec::test
