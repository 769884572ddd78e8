// SPDX-License-Identifier: MIT
#include "device_root.h"

#include <cstdlib>
#include <fstream>

#include "http.h"
#include "server.h"

namespace qvcgi_device {

using qvcgi_servers::Command;
using qvcgi_servers::ProcessGroup;

std::string device_root() {
  const char *root = getenv("QVCGI_DEVICE_ROOT");
  return root ? root : "";
}

std::map<std::string, std::string> read_logins() {
  std::map<std::string, std::string> logins;
  const char *file = getenv("QVCGI_DEVICE_LOGINS");
  std::ifstream in(file ? file : "");
  for (std::string name, level, password; in >> name >> level >> password;)
    logins.emplace(level, name + ":" + password);
  return logins;
}

std::unique_ptr<ProcessGroup> in_root(const std::vector<std::string> &argv,
                                      const std::string &log) {
  Command command;
  command.argv = {"env", "-i", "PATH=/bin", "/usr/sbin/chroot", device_root()};
  command.argv.insert(command.argv.end(), argv.begin(), argv.end());
  command.output = log;
  return std::make_unique<ProcessGroup>(command);
}

std::string DeviceServer::start(const std::string &log) {
  port_ = qvcgi_servers::free_port();
  httpd_ = in_root({"/etc/httpd.start", "127.0.0.1", std::to_string(port_)}, log);
  qvcgi_servers::Request probe;
  probe.url = url("");
  probe.timeout_seconds = 5;
  if (!qvcgi_servers::wait_until([&] { return qvcgi_servers::fetch(probe).status != 0; },
                                 kStartSeconds))
    return "httpd did not answer: " + qvcgi_servers::slurp(log);
  return "";
}

std::string DeviceServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace qvcgi_device
