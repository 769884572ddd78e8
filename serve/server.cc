// SPDX-License-Identifier: MIT
#include "server.h"

#include <crypt.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "http.h"

namespace qvcgi_servers {

const char Server::kCgiUser[] = QVCGI_CGI_USER;
const char Server::kCgiGroup[] = QVCGI_CGI_GROUP;

namespace {

constexpr int kAttempts = 5;
constexpr double kStartSeconds = 20;
// BusyBox: connections at once, each an httpd process of about 0.13 MiB and
// at most a program (docs/bad-input.md, the budget of a deployment).
// Of them, one address may hold kBusyBoxPerAddress: one more gets 429 at
// once, and others still get in while slow clients from one address hold
// theirs (the demo's own checks come from 127.0.0.1, 64 at once, and a
// connection counts until its httpd has exited).
constexpr int kBusyBoxConnections = 128;
constexpr int kBusyBoxPerAddress = 96;
const std::string kTemplates = QVCGI_SERVERS_DIR;

bool is_root() {
  return geteuid() == 0;
}

// Started as root, the servers run the programs (and lighttpd itself) as
// their user (nobody), who must be able to read and write what is theirs.
void give_to(const std::string &path, const char *user, const char *group_name) {
  if (!is_root()) return;
  const passwd *pw = getpwnam(user);
  const group *gr = getgrnam(group_name);
  if (pw && gr && chown(path.c_str(), pw->pw_uid, gr->gr_gid) != 0) return;
}

bool drop_to(const std::string &user, const std::string &group_name) {
  if (!is_root()) return true;
  const passwd *pw = getpwnam(user.c_str());
  const group *gr = getgrnam(group_name.c_str());
  return pw && gr && setgroups(0, nullptr) == 0 && setgid(gr->gr_gid) == 0 &&
         setuid(pw->pw_uid) == 0;
}

std::string copy_into(const std::string &dir, const std::string &path, unsigned mode) {
  std::string to = dir + "/" + path.substr(path.rfind('/') + 1);
  write_text(to, slurp(path), mode);
  return to;
}

std::string tail(const std::string &text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n <= lines; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

std::vector<std::string> server_names() {
  std::vector<std::string> names;
  std::istringstream in(slurp(kTemplates + "/list"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

std::vector<std::pair<std::string, unsigned>> demo_users() {
  std::vector<std::pair<std::string, unsigned>> users;
  std::istringstream in(slurp(kTemplates + "/users.passwd"));
  for (std::string line; std::getline(in, line);) {
    std::string name = line.substr(0, line.find(':'));
    size_t uid = line.find(':', line.find(':') + 1);
    if (name != "root" && uid != std::string::npos)
      users.emplace_back(name, static_cast<unsigned>(atoi(line.c_str() + uid + 1)));
  }
  return users;
}

std::string random_password() {
  std::string bytes(15, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(bytes.data(), 15);
  return base64(bytes);
}

std::string crypt_hash(const std::string &password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  const char *hash = crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)
                         ? crypt_r(password.c_str(), salt, &data)
                         : nullptr;
  return hash && *hash != '*' ? hash : "";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_text(const std::string &path, const std::string &text, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fchmod(fd, mode) == 0 && ok;
  return close(fd) == 0 && ok;
}

void remove_tree(const std::string &path) {
  nftw(
      path.c_str(),
      [](const char *p, const struct stat *, int, FTW *) { return remove(p) == 0 ? 0 : 0; }, 16,
      FTW_DEPTH | FTW_PHYS);
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

TempTree::TempTree(const std::string &prefix) {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data())) path = pattern;
}

Server::Server(ServerConfig config) : config_(std::move(config)) {
  TempTree made("qvcgi-serve");
  if (made.path.empty()) return;
  std::swap(dir_, made.path);
  for (const char *sub : {"", "/cgi", "/lib", "/log"}) {
    mkdir((dir_ + sub).c_str(), 0755);
    chmod((dir_ + sub).c_str(), 0755);
  }
  for (const char *sub : {"/log", "/tmp"}) {
    mkdir((dir_ + sub).c_str(), 0755);
    give_to(dir_ + sub, user(), group());
  }
}

Server::~Server() {
  stop();
  if (!dir_.empty()) remove_tree(dir_);
}

void Server::add_program(const std::string &name, const std::string &path) {
  write_text(cgi_dir() + "/" + name, slurp(path), 0755);
}

void Server::add_file(const std::string &name, const std::string &path) {
  write_text(cgi_dir() + "/" + name, slurp(path), 0644);
}

void Server::add_script(const std::string &name, const std::string &text) {
  write_text(cgi_dir() + "/" + name, text, 0755);
}

void Server::add_library(const std::string &path) {
  copy_into(dir_ + "/lib", path, 0644);
}

std::string Server::login(const std::string &user) const {
  auto p = passwords_.find(user);
  return p == passwords_.end() ? "" : user + ":" + p->second;
}

// Puts the value of each @WORD@ (upper-case letters and _) outside comment
// lines; a word without a value is an error, not an empty string.
bool Server::render(const std::string &name, const std::string &to, std::string *why) {
  std::string path = name.find('/') == std::string::npos ? kTemplates + "/" + name : name;
  std::string text = slurp(path), out;
  if (text.empty()) {
    *why = "no template " + path;
    return false;
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line); out += '\n') {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') {
      out += line;
      continue;
    }
    for (size_t at = 0;;) {
      size_t open = line.find('@', at);
      size_t close = open == std::string::npos ? open : line.find('@', open + 1);
      std::string word = close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
      if (word.empty() ||
          word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) {
        if (open == std::string::npos) {
          out += line.substr(at);
          break;
        }
        out += line.substr(at, open + 1 - at);
        at = open + 1;
        continue;
      }
      auto value = words_.find(word);
      if (value == words_.end()) {
        *why = path + ": no value for @" + word + "@";
        return false;
      }
      out += line.substr(at, open - at) + value->second;
      at = close + 1;
    }
  }
  std::ofstream(to, std::ios::binary | std::ios::app) << out;
  return true;
}

bool Server::make_logins(std::string *why) {
  std::string hashes;
  for (const auto &[user, uid] : demo_users()) {
    std::string pw = random_password(), hash = crypt_hash(pw);
    if (hash.empty()) {
      *why = "crypt failed";
      return false;
    }
    hashes += user + ":" + hash + "\n";
    passwords_[user] = pw;
    std::string as = "$HTTP[\"querystring\"] == \"as=" + user + "\" {\n";
    as +=
        "  auth.require = ( \"\" => ( \"method\" => \"basic\", \"realm\" => realm, "
        "\"require\" => \"user=" +
        user + "\" ) )\n";
    as += "  setenv.add-environment += users_env + ( \"UID_WRAPPER_INITIAL_EUID\" => \"" +
          std::to_string(uid) + "\" )\n";
    as += "  cgi.assign = ( \".cgi\" => \"\" )\n}\n";
    words_["LOGINS"] += as;
  }
  std::string file = dir_ + "/users.htpasswd";
  write_text(file, hashes, 0600);
  give_to(file, user(), group());
  copy_into(dir_, kTemplates + "/users.passwd", 0644);
  copy_into(dir_, kTemplates + "/users.group", 0644);
  return true;
}

bool Server::launch(std::string *why) {
  const std::string &name = config_.name;
  std::string conf = dir_ + "/" + name + ".conf";
  remove(conf.c_str());
  for (const ServerConfig::Rendered &r : config_.rendered) {
    std::string to = dir_ + "/" + r.to;
    remove(to.c_str());
    if (!render(r.from, to, why) || chmod(to.c_str(), r.mode) != 0) return false;
  }
  Command command;
  command.output = dir_ + "/log/" + name + ".out";
  command.argv = config_.launcher;
  // The launcher in front of each program where the server has no setting
  // for the budget (busybox-body-limit.sh.in): lighttpd and BusyBox.
  if (name == "lighttpd" || name == "busybox") {
    std::string launcher = body_limit_launcher(), slots = dir_ + "/slots";
    remove(launcher.c_str());
    // Its locks and the bodies it keeps, the server's user's (whose account
    // may be made only now).
    mkdir(slots.c_str(), 0755);
    for (const std::string &mine : {slots, dir_ + "/tmp"}) give_to(mine, user(), group());
    if (!render("busybox-body-limit.sh.in", launcher, why) || chmod(launcher.c_str(), 0755) != 0)
      return false;
    words_["BODY_LIMIT_LAUNCHER"] = launcher;
  }
  if (name == "lighttpd") {
    if (!render(config_.conf_template.empty() ? "lighttpd.conf.in" : config_.conf_template, conf,
                why) ||
        (config_.logins && !render("lighttpd-logins.conf.in", conf, why)))
      return false;
    command.argv.insert(command.argv.end(), {"lighttpd", "-D", "-f", conf});
  } else if (name == "nginx") {
    // fcgiwrap runs whatever program a client of its socket names, with its
    // own rights: never root, and only nginx's user may reach the socket.
    std::string sockets = dir_ + "/fcgiwrap";
    mkdir(sockets.c_str(), 0700);
    give_to(sockets, user(), group());
    mkdir((dir_ + "/nginx").c_str(), 0755);
    remove(fcgi_socket().c_str());
    Command fcgi;
    fcgi.output = dir_ + "/log/fcgiwrap.out";
    // Its children are the programs at once; further clients wait in the
    // backlog (nginx.conf.in refuses what is beyond).
    fcgi.argv = {"fcgiwrap", "-c", std::to_string(kProgramsAtOnce), "-s", "unix:" + fcgi_socket()};
    fcgi.before_exec = [u = std::string(user()), g = std::string(group())] {
      umask(077);
      return drop_to(u, g);
    };
    fcgiwrap_ = std::make_unique<ProcessGroup>(fcgi);
    struct stat st;
    if (!wait_until([&] { return stat(fcgi_socket().c_str(), &st) == 0 || !fcgiwrap_->alive(); },
                    kStartSeconds) ||
        !fcgiwrap_->alive()) {
      *why = "fcgiwrap did not start";
      return false;
    }
    if (!render(config_.conf_template.empty() ? "nginx.conf.in" : config_.conf_template, conf, why))
      return false;
    command.argv.insert(command.argv.end(), {"nginx", "-p", dir_ + "/nginx", "-e",
                                             dir_ + "/log/nginx-error.log", "-c", conf});
  } else if (name == "apache" || name == "apache-itk") {
    mkdir((dir_ + "/apache").c_str(), 0755);
    if (!render(name == "apache" ? "apache2.conf.in" : "apache2-real-users.conf.in", conf, why))
      return false;
    // The prefork parent signals its whole group when stopped: it is the
    // leader of its own.
    command.argv.insert(command.argv.end(),
                        {"apache2", "-d", dir_ + "/apache", "-f", conf, "-DFOREGROUND"});
  } else if (name == "busybox") {
    // BusyBox bounds no body: every program runs behind the launcher that
    // does, rendered with the same limit (above).
    if (!render(config_.conf_template.empty() ? "busybox-httpd.conf.in" : config_.conf_template,
                conf, why))
      return false;
    // Read after dropping to the programs' user, and it holds hashes.
    chmod(conf.c_str(), 0600);
    give_to(conf, user(), group());
    // BusyBox hands its own environment to the programs: only PATH and
    // where the libraries are. Its httpd forks for every connection without
    // a bound: tcpsvd (ipsvd) accepts them, kBusyBoxConnections at once, the
    // rest waiting in the backlog, and runs httpd in inetd mode for each
    // (-l: its own name given, not looked up for every connection).
    std::vector<std::string> tcpsvd = {
        "tcpsvd",
        "-c",
        std::to_string(kBusyBoxConnections),
        "-C",
        std::to_string(kBusyBoxPerAddress) + ":HTTP/1.0 429 Too Many Requests\r\n\r\n",
        "-b",
        "511",
        "-l",
        "localhost"};
    // In inetd mode httpd keeps the rights it is started with: tcpsvd
    // drops them before it runs httpd.
    if (is_root()) tcpsvd.insert(tcpsvd.end(), {"-u", std::string(user()) + ":" + group()});
    command.argv.insert(command.argv.end(), {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                             "LD_LIBRARY_PATH=" + dir_ + "/lib"});
    command.argv.insert(command.argv.end(), tcpsvd.begin(), tcpsvd.end());
    command.argv.insert(command.argv.end(), {"127.0.0.1", std::to_string(port_), "busybox", "httpd",
                                             "-i", "-v", "-h", cgi_dir(), "-c", conf});
  } else {
    *why = "unknown server '" + name + "'";
    return false;
  }
  main_ = std::make_unique<ProcessGroup>(command);
  return main_->started();
}

bool Server::up() {
  Request r;
  r.url = url() + "/qvcgi-ready.txt";
  r.timeout_seconds = 2;
  Reply reply = fetch(r);
  if (config_.private_net) return reply.status != 0;
  // The page of this run only: not another server that took the port.
  return reply.status == 200 && reply.body == ready_token_;
}

bool Server::alive() {
  return main_ && main_->alive() && (!fcgiwrap_ || fcgiwrap_->alive());
}

bool Server::start() {
  if (dir_.empty()) {
    error_ = "no private directory";
    return false;
  }
  std::string ready = cgi_dir() + "/qvcgi-ready.txt";
  ready_token_ = random_password();
  write_text(ready, ready_token_, 0644);
  words_ = config_.words;
  words_["RUN"] = dir_;
  words_["CGI"] = cgi_dir();
  words_["LIB"] = dir_ + "/lib";
  words_["LOG"] = dir_ + "/log";
  words_["TMP"] = dir_ + "/tmp";
  words_["BODY_LIMIT"] = std::to_string(kBodyLimit);
  words_["BODY_LIMIT_KB"] = std::to_string(kBodyLimit / 1024);
  words_["PROGRAMS_AT_ONCE"] = std::to_string(kProgramsAtOnce);
  // Of them, what clients other than 127.0.0.1 may hold (nginx.conf.in).
  words_["REMOTE_PROGRAMS"] = std::to_string(kProgramsAtOnce - 2);
  words_["RUN_SECONDS"] = std::to_string(kRunSeconds);
  words_["IDLE_SECONDS"] = std::to_string(kIdleSeconds);
  words_["HOST_NAMES"] = kHostNames;
  // The same names as one regular expression, a port or none after them.
  std::string names;
  std::istringstream host_list(kHostNames);
  for (std::string h; host_list >> h;) {
    std::string quoted;
    for (char c : h) quoted += c == '.' ? std::string("\\.") : std::string(1, c);
    names += (names.empty() ? "" : "|") + quoted;
  }
  words_["HOST_PATTERN"] = "^(" + names + ")(:[0-9]+)?$";
  words_["LIBRARY_VARIABLES"] = kLibraryVariables;
  words_["CGI_USER"] = user();
  words_["CGI_GROUP"] = group();
  words_["FCGI_SOCKET"] = fcgi_socket();
  // Started as root, nginx's workers run as nobody, who alone may reach
  // fcgiwrap's socket.
  words_["NGINX_USER"] =
      is_root() ? std::string("user ") + user() + " " + group() + ";" : "# (not root)";
  std::string preload;
  std::istringstream in(getenv("QVCGI_TEST_PRELOAD") ? getenv("QVCGI_TEST_PRELOAD") : "");
  for (std::string w; in >> w;) preload += w + " ";
  words_["PRELOAD"] = preload;
  // Copied beside the programs' libraries, where nobody may read them.
  words_["UID_WRAPPER"] = copy_into(dir_ + "/lib", QVCGI_UID_WRAPPER, 0644);
  words_["NSS_WRAPPER"] = copy_into(dir_ + "/lib", QVCGI_NSS_WRAPPER, 0644);
  // Words some templates take, empty unless set.
  for (const char *word : {"LOGINS", "THEN_RUN"}) words_.emplace(word, "");
  std::string why;
  if (config_.logins && !make_logins(&why)) {
    error_ = why;
    return false;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    port_ = free_port();
    words_["PORT"] = std::to_string(port_);
    why.clear();
    if (launch(&why) && wait_until([this] { return !alive() || up(); }, kStartSeconds) && alive()) {
      remove(ready.c_str());
      return true;
    }
    stop();
    if (!why.empty()) break;  // not a matter of the port
    why = config_.name + " did not come up on port " + std::to_string(port_);
  }
  error_ = why + "\n" + logs();
  return false;
}

void Server::stop() {
  main_.reset();
  fcgiwrap_.reset();
  remove(fcgi_socket().c_str());
}

std::string Server::logs() const {
  std::string out;
  for (const char *name :
       {"lighttpd.out", "error.log", "lighttpd-error.log", "nginx-error.log", "nginx.out",
        "fcgiwrap.out", "apache.out", "apache-itk.out", "apache-error.log", "busybox.out"}) {
    std::string text = slurp(dir_ + "/log/" + name);
    if (!text.empty()) out += "--- " + std::string(name) + "\n" + tail(text, 20);
  }
  return out;
}

}  // namespace qvcgi_servers
