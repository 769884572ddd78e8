// SPDX-License-Identifier: MIT
#include "kind.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server.h"

namespace qvcgi_servers {

int Kind::programs_at_once() const {
  return kProgramsAtOnce;
}

int Kind::stalled_seconds() const {
  return kIdleSeconds;
}

const Kind *find_kind(const std::string &name) {
  static const Kinds kinds = all_kinds();
  for (const Kind *k : kinds)
    if (k->name() == name) return k;
  return nullptr;
}

bool is_root() {
  return geteuid() == 0;
}

// Started as root, the servers run the programs (and lighttpd itself) as
// their user (nobody), who must be able to read and write what is theirs.
void give_to(const std::string &path, const char *user, const char *group_name) {
  if (!is_root()) return;
  const passwd *pw = getpwnam(user);
  const group *gr = getgrnam(group_name);
  if (pw && gr && chown(path.c_str(), pw->pw_uid, gr->gr_gid) != 0) return;
}

bool drop_to(const std::string &user, const std::string &group_name) {
  if (!is_root()) return true;
  const passwd *pw = getpwnam(user.c_str());
  const group *gr = getgrnam(group_name.c_str());
  return pw && gr && setgroups(0, nullptr) == 0 && setgid(gr->gr_gid) == 0 &&
         setuid(pw->pw_uid) == 0;
}

bool prepare_body_limit_launcher(Server &server, std::string *why) {
  std::string launcher = server.body_limit_launcher(), slots = server.dir() + "/slots";
  remove(launcher.c_str());
  // Its locks and the bodies it keeps, the server's user's (whose account
  // may be made only now).
  mkdir(slots.c_str(), 0755);
  for (const std::string &mine : {slots, server.dir() + "/tmp"})
    give_to(mine, server.user(), server.group());
  if (!server.render("busybox-body-limit.sh.in", launcher, why) ||
      chmod(launcher.c_str(), 0755) != 0)
    return false;
  server.add_word("BODY_LIMIT_LAUNCHER", launcher);
  return true;
}

}  // namespace qvcgi_servers
