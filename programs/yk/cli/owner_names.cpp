// owner_names.cpp: the cached look-ups through getpw*_r and getgr*_r.
#include "yk/cli/owner_names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <vector>

namespace ykdec::tools::yk {
namespace {

// Calls `lookup(buffer, size, result)` with a buffer grown while it reports
// ERANGE; gives the record's name and ID, or nothing.
template <typename Record, typename Lookup>
bool lookUp(Lookup lookup, std::string& name, unsigned& id) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record record{};
    Record* found = nullptr;
    const int rc = lookup(&record, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1 KiB up to 1 MiB. If that is still too small, ERANGE falls through
    // to the failure below, which keeps the loop finite.
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A return code of 0 with a null result means that no such record exists, which is reported
    // the same way as an error.
    if (rc != 0 || found == nullptr) return false;
    if constexpr (std::is_same_v<Record, passwd>) {
      // The record's strings lie in buffer, which is freed on return, so the name has to be copied
      // here.
      name = found->pw_name;
      id = found->pw_uid;
    } else {
      name = found->gr_name;
      id = found->gr_gid;
    }
    return true;
  }
}

}  // namespace

const std::string& OwnerNames::userName(uid_t uid) {
  // The entry is inserted before the look-up, so a failure is remembered as well: an ID without a
  // name is looked up once and gives an empty string from then on.
  const auto [it, fresh] = users_.try_emplace(uid);
  if (fresh) {
    unsigned id = 0;
    if (!lookUp<passwd>([uid](passwd* r, char* b, size_t n, passwd** f) {
          return ::getpwuid_r(uid, r, b, n, f);
        }, it->second, id)) {
      it->second.clear();
    }
  }
  return it->second;
}

const std::string& OwnerNames::groupName(gid_t gid) {
  const auto [it, fresh] = groups_.try_emplace(gid);
  if (fresh) {
    unsigned id = 0;
    if (!lookUp<group>([gid](group* r, char* b, size_t n, group** f) {
          return ::getgrgid_r(gid, r, b, n, f);
        }, it->second, id)) {
      it->second.clear();
    }
  }
  return it->second;
}

std::optional<uid_t> OwnerNames::userId(const std::string& name) {
  // A new entry starts as an empty optional and is filled only on success, so unknown names are
  // cached too. The empty optional keeps "not found" apart from ID 0, which is a real user.
  const auto [it, fresh] = userIds_.try_emplace(name);
  if (fresh) {
    std::string found;
    unsigned id = 0;
    // lookUp gives both name and ID; only the ID is wanted here, and found merely receives the
    // other.
    if (lookUp<passwd>([&name](passwd* r, char* b, size_t n, passwd** f) {
          return ::getpwnam_r(name.c_str(), r, b, n, f);
        }, found, id)) {
      it->second = static_cast<uid_t>(id);
    }
  }
  return it->second;
}

std::optional<gid_t> OwnerNames::groupId(const std::string& name) {
  // This works as userId does, with a separate cache, because a user and a group may share a name
  // but have different IDs.
  const auto [it, fresh] = groupIds_.try_emplace(name);
  if (fresh) {
    std::string found;
    unsigned id = 0;
    if (lookUp<group>([&name](group* r, char* b, size_t n, group** f) {
          return ::getgrnam_r(name.c_str(), r, b, n, f);
        }, found, id)) {
      it->second = static_cast<gid_t>(id);
    }
  }
  return it->second;
}

}  // namespace ykdec::tools::yk
