// stored_name.h: the rules a name must follow to be stored in an archive being written.
#pragma once

#include <string_view>

namespace ykdec::inputs {

/// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, at most
/// U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view text);

/// Why a name cannot be stored, or nullptr when it can. A stored name is UTF-8 with "/"
/// separators, not empty, and relative: it neither starts with "/" nor holds an empty,
/// "." or ".." component, so that every reader puts it below its destination and two
/// spellings of one path cannot both be stored.
[[nodiscard]] const char* storedNameProblem(std::string_view name);

}  // namespace ykdec::inputs
