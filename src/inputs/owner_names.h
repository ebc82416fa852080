// owner_names.h: the user and group names of IDs, from the system's databases, each asked
// once per walk.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

namespace ykdec::inputs {

class OwnerNames {
 public:
  /// The name of `uid` / `gid`; empty when the database has none.
  const std::string& userName(uid_t uid);
  const std::string& groupName(gid_t gid);

 private:
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

}  // namespace ykdec::inputs
