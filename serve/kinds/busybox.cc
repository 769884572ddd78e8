// SPDX-License-Identifier: MIT
// BusyBox httpd (busybox-httpd.conf.in) in inetd mode under tcpsvd, which
// bounds its connections (ipsvd's: Debian's BusyBox has no tcpsvd applet),
// started as a device starts it (busybox-start.sh.in, also a device root's
// /etc/httpd.start). It bounds no body: every program runs behind the
// body-limit launcher, rendered with the same limit.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "kind.h"
#include "server.h"

namespace qvcgi_servers {
namespace {

std::string start_script(const Server &server) {
  return server.dir() + "/busybox-start";
}

class BusyBox final : public Kind {
 public:
  BusyBox() : Kind("busybox") {}

  // The start script, which tcpsvd drops to the programs' user in when
  // started as root.
  bool prepare(Server &server, std::string *why) const override {
    const std::string start = start_script(server);
    server.add_word("BUSYBOX_CONF", server.dir() + "/" + name() + ".conf");
    server.add_word("TCPSVD_USER",
                    is_root() ? std::string(server.user()) + ":" + server.group() : "");
    remove(start.c_str());
    return prepare_body_limit_launcher(server, why) &&
           server.render("busybox-start.sh.in", start, why) && chmod(start.c_str(), 0755) == 0;
  }

  std::vector<std::string> templates(const ServerConfig &config) const override {
    return {config.conf_template.empty() ? "busybox-httpd.conf.in" : config.conf_template};
  }

  // Read after dropping to the programs' user, and it holds hashes.
  void configured(const Server &server, const std::string &conf) const override {
    chmod(conf.c_str(), 0600);
    give_to(conf, server.user(), server.group());
  }

  // BusyBox hands its own environment to the programs: only PATH and where
  // the libraries are.
  std::vector<std::string> command(const Server &server, const std::string &) const override {
    return {"env",
            "-i",
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
            "LD_LIBRARY_PATH=" + server.dir() + "/lib",
            start_script(server),
            "127.0.0.1",
            std::to_string(server.port())};
  }

  // The launcher answers 413 to a body without a length; httpd ends each
  // answer by closing the connection, and sends no 100 Continue.
  Traits traits() const override {
    Traits t;
    t.continues = false;
    t.no_length_413 = true;
    t.ends_by_closing = true;
    return t;
  }

  // As many connections as its budget allows (tcpsvd's per address, in
  // busybox-start.sh.in), beside the good requests' room: 24 + 24.
  SlowClientLimits slow_client_limits() const override {
    SlowClientLimits l;
    l.each_kind = 24;
    return l;
  }

  // It has no write idle time: the launcher ends the whole run.
  int stalled_seconds() const override { return kRunSeconds; }
};

}  // namespace

void add_busybox_kinds(Kinds &kinds) {
  static const BusyBox busybox;
  kinds.push_back(&busybox);
}

}  // namespace qvcgi_servers
