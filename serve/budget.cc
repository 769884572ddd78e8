// SPDX-License-Identifier: MIT
#include "budget.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "server.h"

namespace qvcgi_servers {

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A batch of n ones takes 2n + 1 bytes: two for "[1", two for each further ",1" and one for the
// bracket. Solving that for the limit gives n, rounded down so the body never passes it: a limit
// of 11 or of 12 gives n = 5 and the 11 bytes of [1,1,1,1,1].
std::string largest_answer_body() {
  size_t n = (static_cast<size_t>(kBodyLimit) - 1) / 2;
  std::string body = "[1";
  for (size_t i = 1; i < n; ++i) body += ",1";
  return body + "]";
}

int slow_reader(int port, const std::string &path, const std::string &headers,
                const std::string &body, const std::string &version) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because TCP settles the window it offers during the handshake; a buffer
  // shrunk later would not hold the server back in the same way.
  int size = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "POST " + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Type: application/json\r\n\r\n" + body;
  // The socket blocks, so one send normally takes the whole request; a short count is treated as a
  // failure like any other. MSG_NOSIGNAL turns a connection the server has already closed into an
  // error instead of a SIGPIPE that would end the process. On success the caller owns the
  // descriptor and must close it.
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t read_starts(const std::vector<int> &fds, size_t want, double seconds) {
  // One count for each connection, in the order of fds. A count that has reached `want` marks the
  // connection as finished, whether it delivered that much or ended, and the loop stops early once
  // none is left.
  std::vector<size_t> got(fds.size());
  Clock::time_point began = Clock::now();
  char sink[16384];
  while (since(began) < seconds) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); ++i)
      if (got[i] < want) p.push_back({fds[i], POLLIN, 0});
    if (p.empty()) break;
    // Waits a tenth of a second at most, so the deadline is looked at again even when no
    // connection has anything to say.
    poll(p.data(), p.size(), 100);
    // p holds only the unfinished connections, in the order of fds, so j must advance once for
    // each of those and not for a finished one. With fds[0] finished, p[0] belongs to fds[1] and
    // p[1] to fds[2]; skipping the increment for a quiet connection would pair the later ones with
    // the wrong events.
    for (size_t i = 0, j = 0; i < fds.size(); ++i) {
      if (got[i] >= want) continue;
      if (p[j++].revents == 0) continue;
      ssize_t n = recv(fds[i], sink, std::min(sizeof sink, want - got[i]), MSG_DONTWAIT);
      got[i] = n > 0 ? got[i] + static_cast<size_t>(n) : want;  // the end: nothing held
    }
  }
  size_t total = 0;
  for (size_t g : got) total += g;
  return total;
}

double rss_of(const std::string &proc) {
  std::string status = slurp(proc + "/status");
  size_t at = status.find("VmRSS:");
  // The kernel writes this figure in kB: atof skips the blanks after the six characters of the
  // label and stops at the unit, so "VmRSS: 2048 kB" gives 2097152. A process without the line
  // counts as 0.
  return at == std::string::npos ? 0 : atof(status.c_str() + at + 6) * 1024;
}

Emulated emulated_of(const std::string &proc) {
  char link[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), link, sizeof link - 1);
  const std::string exe = n > 0 ? std::string(link, n) : "";
  struct Mapping {
    unsigned long long start = 0;
    std::string perms, path;
    double rss = 0, pss = 0;
  };
  // All mappings are gathered before any is attributed, since the dividing address depends on
  // where the emulator's binary turns out to lie.
  std::vector<Mapping> maps;
  std::istringstream smaps(slurp(proc + "/smaps"));
  for (std::string line; std::getline(smaps, line);) {
    // The attribute lines follow the line of the mapping they describe, so they belong to the last
    // one gathered. Comparing the colon too keeps out longer labels such as Pss_Dirty.
    if (!maps.empty() && line.compare(0, 4, "Rss:") == 0) {
      maps.back().rss = atof(line.c_str() + 4) * 1024;
      continue;
    }
    if (!maps.empty() && line.compare(0, 4, "Pss:") == 0) {
      maps.back().pss = atof(line.c_str() + 4) * 1024;
      continue;
    }
    // A mapping's line: range, permissions, offset, device, inode, path.
    std::istringstream fields(line);
    std::string range, offset, device, inode;
    Mapping m;
    // Most attribute lines have fewer than five fields and fail here; VmFlags may have more, but
    // its first field has no dash as an address range does.
    if (!(fields >> range >> m.perms >> offset >> device >> inode) ||
        range.find('-') == std::string::npos)
      continue;
    fields >> m.path;
    // Parsing stops at the dash, leaving the range's first address.
    m.start = strtoull(range.c_str(), nullptr, 16);
    maps.push_back(m);
  }
  // qemu's own mappings are where the host put its binary, high above the
  // guest's (from 0x5500000000 for an arm64 guest): its binary, what it
  // mapped for itself beside it (the translated code, its allocator's
  // arenas), its heap and stack.
  unsigned long long host_area = ~0ULL;
  for (const Mapping &m : maps)
    if (!exe.empty() && m.path == exe) host_area = std::min(host_area, m.start);
  const unsigned long long kBelowBinary = 64ULL << 30;
  // Allows 64 GiB below the binary for what the emulator mapped beside it: a binary at
  // 0x7f0000000000 puts the border at 0x7ef000000000. The comparison keeps the unsigned
  // subtraction from wrapping round for a binary at a low address.
  host_area = host_area > kBelowBinary ? host_area - kBelowBinary : 0;
  Emulated e;
  for (const Mapping &m : maps) {
    bool ours = m.start >= host_area || m.path == "[heap]" || m.path == "[stack]" ||
                m.path == "[vdso]" || m.path == "[vvar]";
    (ours ? e.own_rss : e.guest_pss) += ours ? m.rss : m.pss;
  }
  return e;
}

namespace {

// The added slash makes the match end at a path component: /tmp/ab is not under /tmp/a, and
// neither is /tmp/a itself.
bool under(const std::string &path, const std::string &dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// A process's start time (in clock ticks since boot), which tells it from a
// later one given the same id; 0 when it is gone.
unsigned long long started(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain blanks or a closing parenthesis,
  // so fields can be counted reliably only after the last one.
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  // Fields from the state on; the start time is the 22nd of the line.
  std::istringstream rest(stat.substr(at + 2));
  std::string field;
  // Reads past fields 3 to 21, leaving the stream in front of field 22.
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long ticks = 0;
  rest >> ticks;
  return ticks;
}

}  // namespace

std::set<pid_t> programs_at_once(const std::function<bool(const std::string &proc)> &program) {
  std::map<pid_t, unsigned long long> found;
  DIR *procs = opendir("/proc");
  for (dirent *e; procs && (e = readdir(procs));) {
    // Entries that are not process ids, such as "self", give 0 and are passed over.
    pid_t pid = atoi(e->d_name);
    if (pid > 0 && program(std::string("/proc/") + e->d_name)) found[pid] = started(pid);
  }
  if (procs) closedir(procs);
  std::set<pid_t> still;
  for (const auto &[pid, ticks] : found)
    if (ticks != 0 && program("/proc/" + std::to_string(pid)) && started(pid) == ticks)
      still.insert(pid);
  return still;
}

Held held(const Watched &watched) {
  Held h;
  // Files are known by device and inode, so one that is open in two processes and also present in
  // its directory adds its size once, not three times.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::function<void(const struct stat &)> count_file = [&](const struct stat &st) {
    if (S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second) h.disk += st.st_size;
  };
  h.pids = programs_at_once(watched.program);
  h.programs = static_cast<int>(h.pids.size());
  for (pid_t pid : h.pids) {
    std::string proc = "/proc/" + std::to_string(pid);
    h.rss += rss_of(proc);
    if (watched.emulated) h.emulator_rss += emulated_of(proc).own_rss;
  }
  DIR *procs = opendir("/proc");
  for (dirent *e; procs && (e = readdir(procs));) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string proc = std::string("/proc/") + e->d_name;
    // The programs are tested first, so a process that both predicates accept is not counted among
    // the server's.
    if (watched.program(proc)) {
      // counted above, at one moment
    } else if (watched.server(proc)) {
      ++h.servers;
      h.server_pids.insert(atoi(e->d_name));
      h.server_rss += rss_of(proc);
      if (watched.emulated) {
        Emulated split = emulated_of(proc);
        h.server_emulator_rss += split.own_rss;
        h.server_guest_pss += split.guest_pss;
      }
    }
    // This runs for every process, whichever branch it took above, because a kept file may be open
    // in any of them.
    DIR *fds = opendir((proc + "/fd").c_str());
    for (dirent *f; fds && (f = readdir(fds));) {
      std::string fd = proc + "/fd/" + f->d_name;
      char link[4096];
      ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
      std::string target = n > 0 ? std::string(link, n) : "";
      struct stat st;
      // For a deleted file the link still begins with its old path, so the directory test holds,
      // and stat on the /proc entry reaches the open file although its name is gone.
      if (std::any_of(watched.kept.begin(), watched.kept.end(),
                      [&](auto &d) { return under(target, d); }) &&
          stat(fd.c_str(), &st) == 0)
        count_file(st);
    }
    if (fds) closedir(fds);
  }
  if (procs) closedir(procs);
  // nftw takes a plain function and passes it no argument of the caller's, so the callback cannot
  // capture count_file and finds it through this pointer. It must be set anew in each call, as
  // count_file lives only as long as the call.
  static thread_local std::function<void(const struct stat &)> *visit;
  visit = &count_file;
  for (const std::string &d : watched.kept)
    nftw(
        d.c_str(),
        [](const char *, const struct stat *st, int type, FTW *) {
          // Links are not followed (FTW_PHYS), and returning 0 keeps the walk going.
          if (type == FTW_F) (*visit)(*st);
          return 0;
        },
        16, FTW_PHYS);
  return h;
}

}  // namespace qvcgi_servers
