// SPDX-License-Identifier: MIT
// Apache 2.4, prefork and mod_cgi (apache2.conf.in); and apache-itk, the
// same with mpm-itk running each request's program as the account that
// logged in (apache2-real-users.conf.in, the real-accounts tests).
#include <sys/stat.h>

#include <string>

#include "kind.h"
#include "server.h"

namespace qvcgi_servers {
namespace {

class Apache final : public Kind {
 public:
  Apache(const char *name, const char *conf_template) : Kind(name), template_(conf_template) {}

  bool prepare(Server &server, std::string *) const override {
    mkdir((server.dir() + "/apache").c_str(), 0755);
    return true;
  }

  std::vector<std::string> templates(const ServerConfig &) const override { return {template_}; }

  // The prefork parent signals its whole group when stopped: it is the
  // leader of its own.
  std::vector<std::string> command(const Server &server, const std::string &conf) const override {
    return {"apache2", "-d", server.dir() + "/apache", "-f", conf, "-DFOREGROUND"};
  }

 private:
  std::string template_;
};

}  // namespace

void add_apache_kinds(Kinds &kinds) {
  static const Apache apache("apache", "apache2.conf.in");
  static const Apache itk("apache-itk", "apache2-real-users.conf.in");
  kinds.push_back(&apache);
  kinds.push_back(&itk);
}

}  // namespace qvcgi_servers
