// handmade_archive.h: one-block archives laid out field by field, for tests
// that need what the writer never produces on its own: a declared size that
// differs from the packed stream, an unknown method, a block of two packed
// inputs, sizes of 2^31 and more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "writer/header_builder.h"

namespace ykdec::test {

struct HandBlock {
  std::vector<uint8_t> methodId = {0x00};  // Copy
  std::vector<uint8_t> props;              // coder properties, none when empty
  std::vector<uint8_t> packed;             // bytes stored at data offset 0
  std::optional<uint64_t> packedSizeField;  // the size the header states; packed.size() if unset
  bool twoPackedInputs = false;  // one coder with two inputs, each fed by a packed stream
  uint64_t outSize = 0;
  std::optional<uint32_t> blockCrc;
  std::vector<uint64_t> memberSizes;  // one per member; the last one is implied by outSize
  // Empty: no member CRC list. A single member of a block with a CRC takes the
  // block's CRC and must not be listed.
  std::vector<uint32_t> memberCrcs;
  std::vector<std::string> names;     // one per member
};

/// The plain header (from ID_HEADER on) of an archive holding `b` as its only block.
inline std::vector<uint8_t> handHeader(const HandBlock& b) {
  namespace fmt = tools::format;
  tools::HeaderBuilder h;
  const uint64_t packedSize = b.packedSizeField.value_or(b.packed.size());
  h.id(fmt::ID_HEADER).id(fmt::ID_MAIN_STREAMS);
  h.id(fmt::ID_PACK_INFO).number(0).number(b.twoPackedInputs ? 2 : 1).id(fmt::ID_SIZE).number(packedSize);
  if (b.twoPackedInputs) h.number(0);
  h.id(fmt::ID_END);

  h.id(fmt::ID_BLOCKS_INFO).id(fmt::ID_BLOCK).number(1).byte(0).number(1);
  uint8_t flag = static_cast<uint8_t>(b.methodId.size());
  if (b.twoPackedInputs) flag |= 0x10;
  if (!b.props.empty()) flag |= 0x20;
  h.byte(flag).bytes(b.methodId);
  if (b.twoPackedInputs) h.number(2).number(1);
  if (!b.props.empty()) h.number(b.props.size()).bytes(b.props);
  if (b.twoPackedInputs) h.number(0).number(1);  // packed input indices
  h.id(fmt::ID_BLOCK_OUT_SIZES).number(b.outSize);
  if (b.blockCrc) h.id(fmt::ID_CRC).crcList({*b.blockCrc});
  h.id(fmt::ID_END);

  h.id(fmt::ID_MEMBERS_INFO).id(fmt::ID_MEMBER_COUNTS).number(b.memberSizes.size());
  if (b.memberSizes.size() > 1) {
    h.id(fmt::ID_SIZE);
    for (size_t i = 0; i + 1 < b.memberSizes.size(); ++i) h.number(b.memberSizes[i]);
  }
  if (!b.memberCrcs.empty()) h.id(fmt::ID_CRC).crcList(b.memberCrcs);
  h.id(fmt::ID_END);
  h.id(fmt::ID_END);  // streams info

  h.id(fmt::ID_FILES).number(b.names.size());
  tools::HeaderBuilder names;
  names.byte(0);
  for (const std::string& name : b.names) names.name(name);
  h.property(fmt::ID_NAMES, names.data());
  h.id(fmt::ID_END);
  h.id(fmt::ID_END);
  return h.take();
}

/// The whole archive: signature header, the packed bytes, the header.
inline std::vector<uint8_t> handArchive(const HandBlock& b) {
  return tools::wrapHeader(handHeader(b), b.packed);
}

}  // namespace ykdec::test
