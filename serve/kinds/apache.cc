// SPDX-License-Identifier: MIT
// Apache 2.4, prefork and mod_cgi (apache2.conf.in); and apache-itk, the
// same with mpm-itk running each request's program as the account that
// logged in (apache2-real-users.conf.in, the real-accounts tests).
#include <stdlib.h>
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

  std::vector<std::string> logs() const override { return {"apache-error.log"}; }

  Traits traits() const override {
    Traits t;
    t.streams_chunked = true;
    return t;
  }

  // Prefork gives each connection a child: with 256 children it cannot hold
  // 600 slow clients (none of the good requests got through in 10 s), so it
  // gets as many as leave children free, and its read timeouts
  // (mod_reqtimeout) must cut them. mod_cgi starts the program before it
  // reads the body: 100 slow bodies too.
  SlowClientLimits slow_client_limits() const override {
    SlowClientLimits l;
    l.each_kind = 100;
    l.cut_by_timeouts = true;
    l.slow_bodies = 100;
    return l;
  }

  // A program for each of its children (MaxRequestWorkers).
  int programs_at_once() const override {
    std::string conf = slurp(std::string(QVCGI_SERVERS_DIR) + "/" + template_);
    size_t at = conf.find("\nMaxRequestWorkers ");
    return at == std::string::npos ? 0 : atoi(conf.c_str() + at + 19);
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
