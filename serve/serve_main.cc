// SPDX-License-Identifier: MIT
// qvcgi-serve: one demo web server, started as the end-to-end tests start
// it, until interrupted (or until its standard input ends, with --stdin).
//   qvcgi-serve [--server NAME] [--logins] [--program NAME=PATH]...
//               [--file NAME=PATH]... [--library PATH]... [--conf TEMPLATE]
//               [--stdin] [-- LAUNCHER...]
// LAUNCHER (a command and its arguments, say one that enters a namespace)
// goes before the server's own command line.
// Once the server answers, prints to standard output
//   url http://127.0.0.1:PORT
//   login USER PASSWORD      (one for each demo user, with --logins)
//   ready
// and stops it (its whole process group, the directory removed) on SIGINT,
// SIGTERM or SIGHUP, at the end of its input with --stdin; exits 1 if the
// server stops by itself.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "server.h"

namespace {

int usage(const std::string &why) {
  std::cerr << "qvcgi-serve: " << why << "\n"
            << "usage: qvcgi-serve [--server NAME] [--logins] [--program NAME=PATH]... "
               "[--file NAME=PATH]... [--library PATH]... [--conf TEMPLATE] [--stdin] "
               "[-- LAUNCHER...]\n";
  return 2;
}

bool split(const std::string &arg, std::string *name, std::string *path) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = arg.substr(0, eq);
  *path = arg.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qvcgi_servers;
  ServerConfig config;
  config.name = "lighttpd";
  std::vector<std::pair<std::string, std::string>> programs, files;
  std::vector<std::string> libraries;
  bool until_eof = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    std::string name, path;
    if (a == "--") {
      config.launcher.assign(argv + i + 1, argv + argc);
      break;
    } else if (a == "--logins") {
      config.logins = true;
    } else if (a == "--stdin") {
      until_eof = true;
    } else if (!has_value) {
      return usage("unknown option or missing value: " + a);
    } else if (a == "--server") {
      config.name = argv[++i];
    } else if (a == "--conf") {
      config.conf_template = argv[++i];
    } else if (a == "--library") {
      libraries.push_back(argv[++i]);
    } else if ((a == "--program" || a == "--file") && split(argv[i + 1], &name, &path)) {
      (a == "--program" ? programs : files).emplace_back(name, path);
      ++i;
    } else {
      return usage("bad argument: " + a);
    }
  }
  std::vector<std::string> known = server_names();
  if (std::find(known.begin(), known.end(), config.name) == known.end())
    return usage("unknown server '" + config.name + "'");

  // The signals that stop it are read, not handled, once the server runs.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int signals = signalfd(-1, &stop, SFD_CLOEXEC);

  Server server(config);
  for (const auto &[name, path] : programs) server.add_program(name, path);
  for (const auto &[name, path] : files) server.add_file(name, path);
  for (const std::string &l : libraries) server.add_library(l);
  if (signals < 0 || !server.start()) {
    std::cerr << "qvcgi-serve: " << config.name << " did not start: " << server.error() << "\n";
    return 1;
  }
  std::cout << "url " << server.url() << "\n";
  for (const auto &[user, password] : server.passwords())
    std::cout << "login " << user << " " << password << "\n";
  std::cout << "ready" << std::endl;

  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, until_eof ? 2 : 1, 1000);
    if (n > 0 && fds[0].revents) break;
    if (n > 0 && until_eof && fds[1].revents) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    if (!server.alive()) {
      std::cerr << "qvcgi-serve: " << config.name << " stopped by itself\n" << server.logs();
      return 1;
    }
  }
  return 0;
}
