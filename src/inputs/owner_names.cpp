// owner_names.cpp: the cached look-ups through getpwuid_r and getgrgid_r.
#include "inputs/owner_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace ykdec::inputs {
namespace {

/// Calls `lookup(record, buffer, size, found)` with a buffer grown while it reports ERANGE;
/// `name` of what `pick` takes from the record, or empty.
template <typename Record, typename Lookup, typename Pick>
std::string lookUp(Lookup lookup, Pick pick) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record record{};
    Record* found = nullptr;
    const int rc = lookup(&record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr ? std::string(pick(*found)) : std::string();
  }
}

}  // namespace

const std::string& OwnerNames::userName(uid_t uid) {
  const auto [it, fresh] = users_.try_emplace(uid);
  if (fresh) {
    it->second = lookUp<passwd>(
        [uid](passwd* r, char* b, size_t n, passwd** f) { return ::getpwuid_r(uid, r, b, n, f); },
        [](const passwd& p) { return p.pw_name; });
  }
  return it->second;
}

const std::string& OwnerNames::groupName(gid_t gid) {
  const auto [it, fresh] = groups_.try_emplace(gid);
  if (fresh) {
    it->second = lookUp<group>(
        [gid](group* r, char* b, size_t n, group** f) { return ::getgrgid_r(gid, r, b, n, f); },
        [](const group& g) { return g.gr_name; });
  }
  return it->second;
}

}  // namespace ykdec::inputs
