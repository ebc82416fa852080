// created_archive.cpp: reading yk create's archives back, and generated contents.
#include "created_archive.h"

#include <cstdio>

#include "io/file_in_stream.h"
#include "support/archive_fixture.h"

namespace ykdec::test {

// Stops at the first failure, whose code stays in the result. A path that cannot be opened leaves
// the default RES_FAIL and empty lists.
ReadBack readArchive(const std::filesystem::path& path) {
  ReadBack back;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return back;
  FileInStream stream(file);
  {
    // The fixture reads through the stream, so its scope ends before fclose takes the file away.
    ArchiveFixture x(stream);
    back.result = x.opened;
    const Catalogue& cat = x.index.catalogue;
    for (uint32_t b = 0; back.result == RES_OK && b < cat.blockCount; ++b) {
      back.blockMembers.push_back(cat.blocks[b].memberCount);
    }
    for (uint32_t f = 0; back.result == RES_OK && f < cat.fileCount; ++f) {
      const FileEntry& entry = cat.files[f];
      // Listed before extraction, so a member that fails to extract still appears, with empty
      // bytes.
      Listed& listed =
          back.entries.emplace_back(Listed{entry.name ? entry.name : "", entry.isDir != 0, ""});
      if (entry.isDir) continue;
      back.result = x.extract(f);
      if (back.result == RES_OK) {
        const std::vector<uint8_t> member = x.member();
        listed.bytes.assign(member.begin(), member.end());
      }
    }
  }
  std::fclose(file);
  return back;
}

std::vector<std::string> namesOf(const ReadBack& back) {
  std::vector<std::string> names;
  for (const Listed& l : back.entries) names.push_back(l.name);
  return names;
}

std::string sampleText(size_t size, unsigned seed) {
  std::string text;
  while (text.size() < size) {
    text += "line " + std::to_string((text.size() * 7 + seed) % 1009) + " of seed " +
            std::to_string(seed) + "\n";
  }
  text.resize(size);
  return text;
}

bool hasTemporaryFile(const std::vector<std::string>& names) {
  // With position 0, rfind tries only the start of the name, which makes this a prefix test.
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.rfind(".yk-", 0) == 0; });
}

std::string noisyText(size_t size, unsigned seed) {
  static const char* const WORDS[] = {"archive", "block",   "stream", "range",  "coder",  "window",
                                      "match",   "literal", "header", "member", "folder", "link",
                                      "mode",    "owner",   "time",   "size"};
  // The xorshift steps below turn zero into zero, so the state starts from a nonzero constant.
  uint32_t state = 2463534242u + seed;
  std::string text;
  // A round adds at most 13 bytes (word 7, separator 1, number 5), so the overshoot fits in the
  // spare 16.
  text.reserve(size + 16);
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    text += WORDS[state % 16];
    text += (state >> 8) % 11 == 0 ? '\n' : ' ';
    if ((state >> 12) % 7 == 0) text += std::to_string(state % 100000);
  }
  text.resize(size);
  return text;
}

}  // namespace ykdec::test
