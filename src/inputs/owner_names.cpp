// owner_names.cpp: the cached look-ups through getpw*_r and getgr*_r.
#include "inputs/owner_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>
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

/// The answer for `key` in `cache`, asked of the database through
/// `lookup(key, record, buffer, size, found)` the first time only.
template <typename Record, typename Key, typename Result, typename Lookup, typename Pick>
const Result& cached(std::unordered_map<Key, Result>& cache, const Key& key, Lookup lookup,
                     Pick pick) {
  const auto [it, fresh] = cache.try_emplace(key);
  if (fresh) {
    it->second = lookUp<Record>(
        [&](Record* r, char* b, size_t n, Record** f) { return lookup(key, r, b, n, f); }, pick,
        Result());
  }
  return it->second;
}

}  // namespace

const std::string& OwnerNames::userName(uid_t uid) {
  return cached<passwd>(users_, uid, ::getpwuid_r, [](const passwd& p) { return p.pw_name; });
}

const std::string& OwnerNames::groupName(gid_t gid) {
  return cached<group>(groups_, gid, ::getgrgid_r, [](const group& g) { return g.gr_name; });
}

std::optional<uid_t> OwnerNames::userId(const std::string& name) {
  return cached<passwd>(
      userIds_, name,
      [](const std::string& n, passwd* r, char* b, size_t size, passwd** f) {
        return ::getpwnam_r(n.c_str(), r, b, size, f);
      },
      [](const passwd& p) { return p.pw_uid; });
}

std::optional<gid_t> OwnerNames::groupId(const std::string& name) {
  return cached<group>(
      groupIds_, name,
      [](const std::string& n, group* r, char* b, size_t size, group** f) {
        return ::getgrnam_r(n.c_str(), r, b, size, f);
      },
      [](const group& g) { return g.gr_gid; });
}

}  // namespace ykdec::inputs
