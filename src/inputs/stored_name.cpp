// stored_name.cpp: the rules a stored name follows.
#include "inputs/stored_name.h"

#include <cstdint>

namespace ykdec::inputs {
namespace {

/// The length of the well-formed sequence that starts `text`, or 0.
size_t sequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // The caller must pass at least one byte, as isValidUtf8's loop does.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t low = 0;  // the smallest code point of that length, against overlong forms
  uint32_t point = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, low = 0x80, point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, low = 0x800, point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, low = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    point = point << 6 | (byte(i) & 0x3F);
  }
  // C0 AF decodes to 0x2F, below 0x80, so an overlong "/" is refused; so are surrogates.
  if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Empty text counts as valid.
bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

const char* storedNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (!isValidUtf8(name)) return "the name is not valid UTF-8";
  // Tested before the components, which would report a leading "/" as an empty one.
  if (name.front() == '/') return "the name starts with \"/\"";
  size_t start = 0;
  // With "a/", start reaches 2, the size, and the "<=" allows one more pass that finds the empty
  // last component.
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const std::string_view component =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty()) return "the name has an empty component";
    if (component == "." || component == "..") return "the name has a \".\" or \"..\" component";
    // Without this break, npos + 1 would wrap to 0 and restart the scan forever.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return nullptr;
}

}  // namespace ykdec::inputs
