// SPDX-License-Identifier: MIT
// BusyBox httpd (busybox-httpd.conf.in) in inetd mode under tcpsvd, which
// bounds its connections (ipsvd's: Debian's BusyBox has no tcpsvd applet).
// It bounds no body: every program runs behind the body-limit launcher,
// rendered with the same limit.
#include <sys/stat.h>

#include <string>

#include "kind.h"
#include "server.h"

namespace qvcgi_servers {
namespace {

// Connections at once, each an httpd process of about 0.13 MiB and at most
// a program (docs/bad-input.md, the budget of a deployment). Of them, one
// address may hold kPerAddress: one more gets 429 at once, and others still
// get in while slow clients from one address hold theirs (the demo's own
// checks come from 127.0.0.1, 64 at once, and a connection counts until its
// httpd has exited).
constexpr int kConnections = 128;
constexpr int kPerAddress = 96;

class BusyBox final : public Kind {
 public:
  BusyBox() : Kind("busybox") {}

  bool prepare(Server &server, std::string *why) const override {
    return prepare_body_limit_launcher(server, why);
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
  // the libraries are. Its httpd forks for every connection without a
  // bound: tcpsvd accepts them, kConnections at once, the rest waiting in
  // the backlog, and runs httpd in inetd mode for each (-l: its own name
  // given, not looked up for every connection).
  std::vector<std::string> command(const Server &server, const std::string &conf) const override {
    std::vector<std::string> argv = {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                     "LD_LIBRARY_PATH=" + server.dir() + "/lib"};
    argv.insert(argv.end(),
                {"tcpsvd", "-c", std::to_string(kConnections), "-C",
                 std::to_string(kPerAddress) + ":HTTP/1.0 429 Too Many Requests\r\n\r\n", "-b",
                 "511", "-l", "localhost"});
    // In inetd mode httpd keeps the rights it is started with: tcpsvd drops
    // them before it runs httpd.
    if (is_root())
      argv.insert(argv.end(), {"-u", std::string(server.user()) + ":" + server.group()});
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(server.port()), "busybox", "httpd", "-i",
                             "-v", "-h", server.cgi_dir(), "-c", conf});
    return argv;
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

  // As many connections as its budget allows (kPerAddress from one
  // address), beside the good requests' room: 24 + 24.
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
