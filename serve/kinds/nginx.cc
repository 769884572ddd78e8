// SPDX-License-Identifier: MIT
// nginx, which runs no program itself: fcgiwrap does, started first on a
// socket of its own (nginx.conf.in passes each request there).
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "kind.h"
#include "server.h"

namespace qvcgi_servers {
namespace {

// Requests in progress one address may have (127.0.0.1 left out).
constexpr int kPerAddress = 2;

class Nginx final : public Kind {
 public:
  Nginx() : Kind("nginx") {}

  void add_words(const Server &server, Words &words) const override {
    words["FCGI_SOCKET"] = server.fcgi_socket();
    words["PER_ADDRESS"] = std::to_string(kPerAddress);
    // Of the programs at once, what clients other than 127.0.0.1 may hold.
    words["REMOTE_PROGRAMS"] = std::to_string(kProgramsAtOnce - 2);
    // Started as root, nginx's workers run as nobody, who alone may reach
    // fcgiwrap's socket.
    words["NGINX_USER"] = is_root()
                              ? std::string("user ") + server.user() + " " + server.group() + ";"
                              : "# (not root)";
  }

  // fcgiwrap runs whatever program a client of its socket names, with its
  // own rights: never root, and only nginx's user may reach the socket.
  bool prepare(Server &server, std::string *why) const override {
    const std::string &dir = server.dir(), socket = server.fcgi_socket();
    std::string sockets = dir + "/fcgiwrap";
    mkdir(sockets.c_str(), 0700);
    give_to(sockets, server.user(), server.group());
    mkdir((dir + "/nginx").c_str(), 0755);
    remove(socket.c_str());
    Command fcgi;
    fcgi.output = dir + "/log/fcgiwrap.out";
    // Its children are the programs at once; further clients wait in the
    // backlog (nginx.conf.in refuses what is beyond).
    fcgi.argv = {"fcgiwrap", "-c", std::to_string(kProgramsAtOnce), "-s", "unix:" + socket};
    fcgi.before_exec = [u = std::string(server.user()), g = std::string(server.group())] {
      umask(077);
      return drop_to(u, g);
    };
    ProcessGroup *fcgiwrap = server.keep_helper(std::make_unique<ProcessGroup>(fcgi));
    struct stat st;
    if (!wait_until([&] { return stat(socket.c_str(), &st) == 0 || !fcgiwrap->alive(); },
                    kStartSeconds) ||
        !fcgiwrap->alive()) {
      *why = "fcgiwrap did not start";
      return false;
    }
    return true;
  }

  std::vector<std::string> templates(const ServerConfig &config) const override {
    return {config.conf_template.empty() ? "nginx.conf.in" : config.conf_template};
  }

  std::vector<std::string> command(const Server &server, const std::string &conf) const override {
    std::string log = server.dir() + "/log/nginx-error.log";
    return {"nginx", "-p", server.dir() + "/nginx", "-e", log, "-c", conf};
  }

  std::vector<std::string> logs() const override { return {"nginx-error.log", "fcgiwrap.out"}; }

  Traits traits() const override {
    Traits t;
    t.fcgiwrap = true;
    return t;
  }

  SlowClientLimits slow_client_limits() const override {
    SlowClientLimits l;
    l.per_address = kPerAddress;
    return l;
  }
};

}  // namespace

void add_nginx_kinds(Kinds &kinds) {
  static const Nginx nginx;
  kinds.push_back(&nginx);
}

}  // namespace qvcgi_servers
