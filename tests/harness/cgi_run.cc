#include "cgi_run.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qvcgi_test {

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:5001:5001::/nonexistent:/bin/false\n"
    "bob:x:5002:4000::/nonexistent:/bin/false\n"
    "anonymous:x:5003:5003::/nonexistent:/bin/false\n"
    "carol:x:5004:5004::/nonexistent:/bin/false\n";

const char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

std::string ok(const std::string &json) {
  return "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n" + json + "\r\n";
}

CgiRequest post(std::string body) {
  CgiRequest r;
  r.body = std::move(body);
  return r;
}

namespace {

// Long enough for the slowest case under valgrind, short of hanging CI.
constexpr unsigned kChildSeconds = 300;

void put(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Words of an environment variable, for prefixes such as a sanitizer runtime
// (QVCGI_TEST_PRELOAD) or valgrind (QVCGI_TEST_LAUNCHER).
std::vector<std::string> words(const char *var) {
  std::vector<std::string> out;
  std::istringstream in(getenv(var) ? getenv(var) : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvcgi-test-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    if (path.empty()) return;
    for (const char *f : {"passwd", "group", "events", "stdin", "stderr"})
      unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  std::string operator/(const char *f) const { return path + "/" + f; }
};

}  // namespace

CgiResult run_cgi(const CgiRequest &request) {
  CgiResult result;
  TempDir dir;
  if (dir.path.empty()) return result;
  put(dir / "passwd", request.passwd);
  put(dir / "group", request.group);
  put(dir / "stdin", request.body);
  put(dir / "events", "");

  std::string preload;
  for (const std::string &w : words("QVCGI_TEST_PRELOAD")) preload += w + " ";
  preload += std::string(QVCGI_UID_WRAPPER) + " " + QVCGI_NSS_WRAPPER;

  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "LD_PRELOAD=" + preload,
      "UID_WRAPPER=1",
      "UID_WRAPPER_INITIAL_EUID=" + std::to_string(request.euid),
      "NSS_WRAPPER_PASSWD=" + dir / "passwd",
      "NSS_WRAPPER_GROUP=" + dir / "group",
      "NSS_WRAPPER_DISABLE_DEEPBIND=1",
      "UID_WRAPPER_DISABLE_DEEPBIND=1",
      "QVCGI_TEST_EVENTS=" + dir / "events",
  };
  for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (getenv(keep)) env.push_back(std::string(keep) + "=" + getenv(keep));
  if (request.trace) env.push_back("QVCGI_TEST_TRACE=1");
  env.insert(env.end(), request.env.begin(), request.env.end());
  if (request.request_method) env.push_back("REQUEST_METHOD=" + *request.request_method);
  if (!request.no_content_length)
    env.push_back("CONTENT_LENGTH=" +
                  request.content_length.value_or(std::to_string(request.body.size())));

  std::vector<std::string> argv = words("QVCGI_TEST_LAUNCHER");
  std::string program = request.program.empty() ? QVCGI_TESTAPP : request.program;
  argv.insert(argv.end(), {program, request.versions, request.methods});

  std::vector<char *> envp, args;
  for (std::string &s : env) envp.push_back(s.data());
  for (std::string &s : argv) args.push_back(s.data());
  envp.push_back(nullptr);
  args.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((dir / "stdin").c_str(), O_RDONLY);
    int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int sink = request.stdout_full ? open("/dev/full", O_WRONLY) : out[1];
    if (in < 0 || err < 0 || sink < 0 || dup2(in, 0) < 0 || dup2(sink, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    // The program gets only the three standard descriptors, as from a web
    // server (the pipe's ends are close-on-exec); a hang ends as SIGALRM.
    for (int fd : {in, err, sink})
      if (fd > 2) close(fd);
    alarm(kChildSeconds);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      result.out.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  struct rusage usage;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kb = usage.ru_maxrss;
  }
  result.events = lines(slurp(dir / "events"));
  result.err = slurp(dir / "stderr");
  return result;
}

}  // namespace qvcgi_test
