// seed_corpus.h: writer-made inputs for the fuzz targets and the reliability tests.
//
// featureArchives() is a small set of archives that together use every feature the
// reader knows: both methods, solid and multi-block layouts, members of size 0, empty
// files and directories, packed headers of one and two levels, names outside the Basic
// Multilingual Plane, and every tolerance switch of the writer. The seed functions turn
// them (and a few hand-stated RCM streams) into inputs in each target's own format, so
// that no binary is ever checked in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ykdec::fuzz {

struct NamedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

/// Well-formed archives, each testing clean with `t`.
[[nodiscard]] std::vector<NamedInput> featureArchives();

/// Inputs of fuzz_archive: a mode byte, then an archive.
[[nodiscard]] std::vector<NamedInput> archiveSeeds();
/// Inputs of fuzz_header: plain headers without their leading ID_HEADER.
[[nodiscard]] std::vector<NamedInput> headerSeeds();
/// Inputs of fuzz_rcm_decode and fuzz_stream_decode: property byte, 3-byte output size,
/// piece byte, stream.
[[nodiscard]] std::vector<NamedInput> rcmSeeds();
/// Inputs of fuzz_rcm_round_trip: property selector, flags, data.
[[nodiscard]] std::vector<NamedInput> roundTripSeeds();

/// Inputs of fuzz_metadata: archives with file metadata.
[[nodiscard]] std::vector<NamedInput> metadataSeeds();
/// Inputs of fuzz_path_rules: records of kind, stored name and link target.
[[nodiscard]] std::vector<NamedInput> pathRuleSeeds();
/// Inputs of fuzz_writer: an options byte, a block size byte, then records of writing calls.
[[nodiscard]] std::vector<NamedInput> writerSeeds();

/// The seeds of the target called `target` (archive, header, rcm_decode,
/// rcm_round_trip, metadata, path_rules, writer); empty for an unknown name.
[[nodiscard]] std::vector<NamedInput> seedsFor(const std::string& target);

/// Sample data: seeded pseudo-random text with repeats, so that RCM streams
/// carry literals, matches and repeats alike.
[[nodiscard]] std::vector<uint8_t> sampleData(uint32_t size, uint32_t seed);

}  // namespace ykdec::fuzz
