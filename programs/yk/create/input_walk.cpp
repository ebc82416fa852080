// input_walk.cpp: the entries of yk create's archive, from the paths it is given.
#include "yk/create/input_walk.h"

#include <unordered_set>

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

/// `name` looked up in `directory`; an absolute name stays as it is, whatever -C said.
std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && name.front() == '/')) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

inputs::DiskWalkOptions diskWalkOptions(const WalkOptions& options) {
  inputs::DiskWalkOptions walk;
  walk.metadata = options.metadata;
  walk.numericOwner = options.numericOwner;
  walk.dereference = options.dereference;
  walk.excludes = options.excludes;
  if (options.archive) walk.leaveOut.push_back(*options.archive);
  walk.showName = [](const std::string& name) { return displayPath(name); };
  return walk;
}

std::string isTheArchive(const std::string& path) {
  return displayPath(path) + ": is the archive being written";
}

inputs::WalkReporter reporterOf(Diagnostics& diagnostics) {
  return [said = &diagnostics](inputs::Report kind, const std::string& path,
                               const std::string& text) {
    if (kind == inputs::Report::skipped) {
      said->skip(path, text);
    } else {
      said->warn(path, text);
    }
  };
}

}  // namespace

StoredRoot storedRootName(const std::string& path) {
  StoredRoot root;
  root.removedSlash = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  const std::string_view whole = path;
  size_t start = 0;
  while (start <= whole.size()) {
    const size_t slash = std::min(whole.find('/', start), whole.size());
    const std::string_view part = whole.substr(start, slash - start);
    if (part == "..") {
      // What lies before a ".." could lead anywhere once stored; tar's rule drops it all.
      parts.clear();
      root.removedDotDot = true;
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  for (const std::string_view part : parts) {
    if (!root.name.empty()) root.name += '/';
    root.name += part;
  }
  return root;
}

WalkResult walkInputs(const std::vector<InputPath>& inputs, const WalkOptions& options,
                      Diagnostics& diagnostics) {
  const inputs::DiskWalkOptions walkOptions = diskWalkOptions(options);
  WalkResult result;
  // Every root is checked against the archive before anything else is said or done.
  for (const InputPath& input : inputs) {
    const std::string path = joinPath(input.directory, input.path);
    if (inputs::isLeftOutRoot(path, walkOptions)) {
      result.fatal = isTheArchive(path);
      return result;
    }
  }
  std::unordered_set<std::string> names;
  inputs::DiskWalk walk(
      walkOptions, [&names](const std::string& name) { return names.insert(name).second; },
      reporterOf(diagnostics));
  for (const InputPath& input : inputs) {
    const std::string path = joinPath(input.directory, input.path);
    const StoredRoot root = storedRootName(input.path);
    if (root.removedSlash) diagnostics.noteOnce(text::REMOVING_LEADING_SLASH);
    if (root.removedDotDot) diagnostics.noteOnce(text::REMOVING_LEADING_DOTDOT);
    if (walk.addTree(path, root.name)) {
      // Only when the archive took a root's place since the check above.
      result.fatal = isTheArchive(path);
      return result;
    }
  }
  result.entries = walk.finish();
  return result;
}

void reportUnreadFile(const std::vector<WriterEntry>& entries, const WriterEntry& entry,
                      const std::string& reason, Diagnostics& diagnostics) {
  inputs::reportUnread(entries, entry, reason, diskWalkOptions(WalkOptions{}),
                       reporterOf(diagnostics));
}

}  // namespace ykdec::tools::yk
