// owner_names.cpp: the cached look-ups through getpw*_r and getgr*_r.
#include "inputs/owner_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace ykdec::inputs {
namespace {

/// Calls `lookup(record, buffer, size, found)` with a buffer grown while it reports ERANGE;
/// what `pick` takes from the record, or `none` when there is no record.
template <typename Record, typename Result, typename Lookup, typename Pick>
Result lookUp(Lookup lookup, Pick pick, Result none) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record record{};
    Record* found = nullptr;
    const int rc = lookup(&record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr ? Result(pick(*found)) : none;
  }
}

}  // namespace

const std::string& OwnerNames::userName(uid_t uid) {
  const auto [it, fresh] = users_.try_emplace(uid);
  if (fresh) {
    it->second = lookUp<passwd>(
        [uid](passwd* r, char* b, size_t n, passwd** f) { return ::getpwuid_r(uid, r, b, n, f); },
        [](const passwd& p) { return p.pw_name; }, std::string());
  }
  return it->second;
}

const std::string& OwnerNames::groupName(gid_t gid) {
  const auto [it, fresh] = groups_.try_emplace(gid);
  if (fresh) {
    it->second = lookUp<group>(
        [gid](group* r, char* b, size_t n, group** f) { return ::getgrgid_r(gid, r, b, n, f); },
        [](const group& g) { return g.gr_name; }, std::string());
  }
  return it->second;
}

std::optional<uid_t> OwnerNames::userId(const std::string& name) {
  const auto [it, fresh] = userIds_.try_emplace(name);
  if (fresh) {
    it->second = lookUp<passwd>(
        [&name](passwd* r, char* b, size_t n, passwd** f) {
          return ::getpwnam_r(name.c_str(), r, b, n, f);
        },
        [](const passwd& p) { return p.pw_uid; }, std::optional<uid_t>());
  }
  return it->second;
}

std::optional<gid_t> OwnerNames::groupId(const std::string& name) {
  const auto [it, fresh] = groupIds_.try_emplace(name);
  if (fresh) {
    it->second = lookUp<group>(
        [&name](group* r, char* b, size_t n, group** f) {
          return ::getgrnam_r(name.c_str(), r, b, n, f);
        },
        [](const group& g) { return g.gr_gid; }, std::optional<gid_t>());
  }
  return it->second;
}

}  // namespace ykdec::inputs
