// owner_names.h: user and group names for IDs and back, from the system's databases, each
// asked once per walk or run.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace ykdec::inputs {

class OwnerNames {
 public:
  /// The name of `uid` / `gid`; empty when the database has none.
  const std::string& userName(uid_t uid);
  const std::string& groupName(gid_t gid);
  /// The ID of a user or group name; none when the database does not know it.
  std::optional<uid_t> userId(const std::string& name);
  std::optional<gid_t> groupId(const std::string& name);

 private:
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
  std::unordered_map<std::string, std::optional<uid_t>> userIds_;
  std::unordered_map<std::string, std::optional<gid_t>> groupIds_;
};

}  // namespace ykdec::inputs
