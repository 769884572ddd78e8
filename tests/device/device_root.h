// SPDX-License-Identifier: MIT
// A device root (tools/device-root) as its checks start it: chrooted into
// the root, its server started as the device starts it (the root's
// /etc/httpd.start), asked from the host over 127.0.0.1.
//   QVCGI_DEVICE_ROOT=DIR QVCGI_DEVICE_LOGINS=FILE
// (root, in the namespace tools/device-root makes: chroot, and qemu
// registered with the C flag, so that the setuid bit counts)
#ifndef QVCGI_DEVICE_ROOT_H
#define QVCGI_DEVICE_ROOT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace qvcgi_device {

// Every program of the root starts through qemu: generous, but bounded.
constexpr double kStartSeconds = 60;

std::string device_root();
// The root's logins by level ("user:password"): the first of each level in
// tools/device-root's file of "NAME LEVEL PASSWORD" lines.
std::map<std::string, std::string> read_logins();

// A BusyBox applet (or a script) of the root, chrooted, with nothing of the
// host's environment, in a process group of its own.
std::unique_ptr<qvcgi_servers::ProcessGroup> in_root(const std::vector<std::string> &argv,
                                                     const std::string &log);

// The root's server on a free port of 127.0.0.1, its output to `log`.
class DeviceServer {
 public:
  // "" once it answers, or what did not come up.
  std::string start(const std::string &log);
  std::string url(const std::string &path) const;
  int port() const { return port_; }
  qvcgi_servers::ProcessGroup *group() const { return httpd_.get(); }

 private:
  std::unique_ptr<qvcgi_servers::ProcessGroup> httpd_;
  int port_ = 0;
};

}  // namespace qvcgi_device

#endif
