// SPDX-License-Identifier: MIT
// lighttpd with mod_cgi (lighttpd.conf.in): every program behind the
// body-limit launcher, which bounds what lighttpd has no setting for; the
// demo logins (lighttpd-logins.conf.in) with ServerConfig::logins.
#include <string>

#include "kind.h"
#include "server.h"

namespace qvcgi_servers {
namespace {

class Lighttpd final : public Kind {
 public:
  Lighttpd() : Kind("lighttpd") {}

  // ?as=USER runs the program as USER of users.passwd (through the
  // wrappers), for a client logged in as USER.
  void add_words(const Server &server, Words &words) const override {
    if (!server.config().logins) return;
    for (const auto &[user, uid] : demo_users()) {
      std::string as = "$HTTP[\"querystring\"] == \"as=" + user + "\" {\n";
      as +=
          "  auth.require = ( \"\" => ( \"method\" => \"basic\", \"realm\" => realm, "
          "\"require\" => \"user=" +
          user + "\" ) )\n";
      as += "  setenv.add-environment += users_env + ( \"UID_WRAPPER_INITIAL_EUID\" => \"" +
            std::to_string(uid) + "\" )\n";
      as += "  cgi.assign = ( \".cgi\" => \"\" )\n}\n";
      words["LOGINS"] += as;
    }
  }

  bool prepare(Server &server, std::string *why) const override {
    return prepare_body_limit_launcher(server, why);
  }

  std::vector<std::string> templates(const ServerConfig &config) const override {
    std::vector<std::string> t = {config.conf_template.empty() ? "lighttpd.conf.in"
                                                               : config.conf_template};
    if (config.logins) t.push_back("lighttpd-logins.conf.in");
    return t;
  }

  std::vector<std::string> command(const Server &, const std::string &conf) const override {
    return {"lighttpd", "-D", "-f", conf};
  }

  std::vector<std::string> logs() const override { return {"lighttpd-error.log"}; }

  Traits traits() const override {
    Traits t;
    t.logins = true;
    return t;
  }
};

}  // namespace

void add_lighttpd_kinds(Kinds &kinds) {
  static const Lighttpd lighttpd;
  kinds.push_back(&lighttpd);
}

}  // namespace qvcgi_servers
