// SPDX-License-Identifier: MIT
// The caller's access level: the effective user, its name and the member
// lists of the three access groups.
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

namespace qvcgi {
namespace {

struct AccessGroup {
  const char *name;
  uint32_t level;
};

// Searched in this order; the first group that lists the user decides.
constexpr AccessGroup kAccessGroups[] = {
    {"admin", QVCGI_ACCESS_ADMIN},
    {"operator", QVCGI_ACCESS_OPERATOR},
    {"viewer", QVCGI_ACCESS_VIEWER},
};

bool lists(const struct group *group, const char *user) {
  for (char *const *member = group->gr_mem; *member; ++member)
    if (strcmp(*member, user) == 0) return true;
  return false;
}

// The access level of the effective user `euid`, from the user and group
// databases.
uint32_t access_level(uid_t euid) {
  // getpwuid() and getgrnam() use separate static storage, so the user name
  // stays valid while the groups are looked up.
  const struct passwd *user = getpwuid(euid);
  if (!user) return QVCGI_ACCESS_NONE;
  if (strcmp(user->pw_name, "anonymous") == 0) return QVCGI_ACCESS_ANONYMOUS;
  for (const AccessGroup &row : kAccessGroups) {
    const struct group *group = getgrnam(row.name);
    if (group && lists(group, user->pw_name)) return row.level;
  }
  return QVCGI_ACCESS_NONE;
}

}  // namespace

uint32_t CallerLevel::get() {
  // The lookups cost far more than the request that asks for them (a group
  // that does not exist may make the C library search every database it is
  // configured with), so a batch pays for them once, not once per element.
  uid_t euid = geteuid();
  if (!known_ || euid != euid_) {
    level_ = access_level(euid);
    euid_ = euid;
    known_ = true;
  }
  return level_;
}

}  // namespace qvcgi
