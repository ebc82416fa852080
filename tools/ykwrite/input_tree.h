// input_tree.h: the entries of ykwrite's archive, from the paths on its command line.
#pragma once

#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace ykdec::tools {

/// Collects the entries for the files and directories `roots`, directories recursively,
/// sorted by stored name. Names are relative to each root's parent with "/" separators
/// (the root's own last component is kept; a root named "." or ".." or "/" adds no
/// component). Files get a source that reads them when their block is packed; a failure of
/// that read leaves its message in `readError`, which must outlive the entries. The file
/// `skipPath` (the archive being written) is left out. False, with `error` set, when a path
/// cannot be used: missing, not a file or directory, unreadable, 4 GiB or larger, more than
/// 4 GiB in all, or two paths giving the same name.
[[nodiscard]] bool collectInputs(const std::vector<std::string>& roots, const std::string& skipPath,
                                 std::vector<WriterEntry>& entries, std::string& error,
                                 std::string& readError);

}  // namespace ykdec::tools
