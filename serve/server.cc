// SPDX-License-Identifier: MIT
#include "server.h"

#include <crypt.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "http.h"

namespace qvcgi_servers {

// Runs one web server out of a temporary directory, with configuration rendered from templates.
// Programs, files and libraries are copied in first; start() then fills words_, and for each
// attempt picks a port, lets launch() render and start the process, and polls up() until the token
// page comes back. The Kind object supplies what differs between servers, and adds its own entries
// to words_, from which render() takes its values. The destructor stops the processes before it
// removes the directory they use.
const char Server::kCgiUser[] = QVCGI_CGI_USER;
const char Server::kCgiGroup[] = QVCGI_CGI_GROUP;

namespace {

constexpr int kAttempts = 5;
const std::string kTemplates = QVCGI_SERVERS_DIR;

std::string copy_into(const std::string &dir, const std::string &path, unsigned mode) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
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
    if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find_first_of(" \t")));
  return names;
}

std::vector<std::pair<std::string, unsigned>> demo_users() {
  std::vector<std::pair<std::string, unsigned>> users;
  std::istringstream in(slurp(kTemplates + "/users.passwd"));
  for (std::string line; std::getline(in, line);) {
    std::string name = line.substr(0, line.find(':'));
    // The third field, after the second colon: in "ann:x:1001:" the colons are at 3 and 5, and
    // atoi reads 1001 from 6. A line with fewer than two colons gives npos and is skipped.
    size_t uid = line.find(':', line.find(':') + 1);
    if (name != "root" && uid != std::string::npos)
      users.emplace_back(name, static_cast<unsigned>(atoi(line.c_str() + uid + 1)));
  }
  return users;
}

std::string random_password() {
  // Fifteen bytes are five groups of three, so base64 makes 20 characters of them with no padding.
  std::string bytes(15, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(bytes.data(), 15);
  return base64(bytes);
}

std::string crypt_hash(const std::string &password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  // With no random bytes passed in, the library draws the salt itself; "$6$" selects SHA-512 crypt
  // and 0 its default cost.
  const char *hash = crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)
                         ? crypt_r(password.c_str(), salt, &data)
                         : nullptr;
  // crypt_r may report failure as a string starting with '*' instead of null. Both become "",
  // which make_logins() takes as an error.
  return hash && *hash != '*' ? hash : "";
}

// A file that cannot be read gives an empty string, not an error; render() relies on this to
// notice a missing template.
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
  // open() applies the mode only to a new file, and less the umask; this sets it exactly in both
  // cases.
  ok = fchmod(fd, mode) == 0 && ok;
  return close(fd) == 0 && ok;
}

void remove_tree(const std::string &path) {
  // FTW_DEPTH visits a directory after its contents, when it can be removed, and FTW_PHYS removes
  // a symbolic link without following it. The callback returns 0 even on failure, so that one
  // stubborn entry does not end the walk.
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
  // The address still has port 0, so the kernel picks one and getsockname reads it back. It is
  // released again on return, so another process may take it before the server does; 0 means
  // failure.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

TempTree::TempTree(const std::string &prefix) {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place. On failure path stays empty, which the Server constructor
  // checks.
  if (mkdtemp(pattern.data())) path = pattern;
}

// The name is read from config_ because the parameter has been moved from by then; config_ must
// therefore stay declared before kind_.
Server::Server(ServerConfig config) : config_(std::move(config)), kind_(find_kind(config_.name)) {
  TempTree made("qvcgi-serve");
  if (made.path.empty()) return;
  // Takes the directory over, so that made no longer names it when it goes out of scope.
  std::swap(dir_, made.path);
  for (const char *sub : {"", "/cgi", "/lib", "/log"}) {
    mkdir((dir_ + sub).c_str(), 0755);
    // mkdtemp made the top directory 0700, and the umask may have narrowed the others; the
    // programs' user must be able to enter them.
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
    // Copied as it stands, so a word named in a comment line needs no value.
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
        // This @ starts no word: it is copied and the search resumes right after it, as the next @
        // may open one. In "x@y @PORT@;" the first try finds "y ", copies "x@" and goes on at 2;
        // the second finds PORT, adds "y " and its value, and goes on at the ";".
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
  // Appends, so that several templates can make up one file; launch() removes the old file first,
  // or a second attempt would add to it. Nothing is written if a word had no value.
  std::ofstream(to, std::ios::binary | std::ios::app) << out;
  return true;
}

bool Server::make_logins(std::string *why) {
  std::string hashes;
  for (const auto &user_and_uid : demo_users()) {
    const std::string &user = user_and_uid.first;
    std::string pw = random_password(), hash = crypt_hash(pw);
    if (hash.empty()) {
      *why = "crypt failed";
      return false;
    }
    hashes += user + ":" + hash + "\n";
    // The file gets the hash; the password itself is kept here for login().
    passwords_[user] = pw;
  }
  std::string file = dir_ + "/users.htpasswd";
  write_text(file, hashes, 0600);
  give_to(file, user(), group());
  copy_into(dir_, kTemplates + "/users.passwd", 0644);
  copy_into(dir_, kTemplates + "/users.group", 0644);
  return true;
}

// The same sequence for every kind (kind.h).
bool Server::launch(std::string *why) {
  for (const ServerConfig::Rendered &r : config_.rendered) {
    std::string to = dir_ + "/" + r.to;
    remove(to.c_str());
    if (!render(r.from, to, why) || chmod(to.c_str(), r.mode) != 0) return false;
  }
  // Before the templates: it may add words they use, or start a helper the server needs.
  if (!kind_->prepare(*this, why)) return false;
  std::string conf = dir_ + "/" + kind_->name() + ".conf";
  remove(conf.c_str());
  for (const std::string &t : kind_->templates(config_))
    if (!render(t, conf, why)) return false;
  kind_->configured(*this, conf);
  Command command;
  command.output = dir_ + "/log/" + kind_->name() + ".out";
  command.argv = config_.launcher;
  // The launcher's words come first, so it receives the server's command line as its arguments.
  for (std::string &word : kind_->command(*this, conf)) command.argv.push_back(std::move(word));
  main_ = std::make_unique<ProcessGroup>(command);
  // Tells only that the fork worked; a failed exec shows later, when alive() turns false in
  // start().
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
  // A helper that has exited counts as the server being down, even if the main process still runs.
  return main_ && main_->alive() && (!helper_ || helper_->alive());
}

bool Server::start() {
  if (dir_.empty()) {
    error_ = "no private directory";
    return false;
  }
  if (!kind_) {
    error_ = "unknown server '" + config_.name + "'";
    return false;
  }
  std::string ready = cgi_dir() + "/qvcgi-ready.txt";
  ready_token_ = random_password();
  write_text(ready, ready_token_, 0644);
  // Starts afresh from the caller's words; the entries set below replace any of the same name.
  words_ = config_.words;
  words_["RUN"] = dir_;
  words_["CGI"] = cgi_dir();
  words_["LIB"] = dir_ + "/lib";
  words_["LOG"] = dir_ + "/log";
  words_["TMP"] = dir_ + "/tmp";
  words_["BODY_LIMIT"] = std::to_string(kBodyLimit);
  words_["BODY_LIMIT_KB"] = std::to_string(kBodyLimit / 1024);
  words_["PROGRAMS_AT_ONCE"] = std::to_string(kProgramsAtOnce);
  words_["RUN_SECONDS"] = std::to_string(kRunSeconds);
  words_["IDLE_SECONDS"] = std::to_string(kIdleSeconds);
  words_["HOST_NAMES"] = kHostNames;
  // The same names as one regular expression, a port or none after them.
  std::string names;
  std::istringstream host_list(kHostNames);
  for (std::string h; host_list >> h;) {
    std::string quoted;
    // A dot is quoted to match only itself: "a.test b" becomes ^(a\.test|b)(:[0-9]+)?$, which
    // accepts a.test:80 but not axtest.
    for (char c : h) quoted += c == '.' ? std::string("\\.") : std::string(1, c);
    names += (names.empty() ? "" : "|") + quoted;
  }
  words_["HOST_PATTERN"] = "^(" + names + ")(:[0-9]+)?$";
  words_["LIBRARY_VARIABLES"] = kLibraryVariables;
  words_["CGI_USER"] = user();
  words_["CGI_GROUP"] = group();
  std::string preload;
  std::istringstream in(getenv("QVCGI_TEST_PRELOAD") ? getenv("QVCGI_TEST_PRELOAD") : "");
  for (std::string w; in >> w;) preload += w + " ";
  words_["PRELOAD"] = preload;
  // Copied beside the programs' libraries, where nobody may read them.
  words_["UID_WRAPPER"] = copy_into(dir_ + "/lib", QVCGI_UID_WRAPPER, 0644);
  words_["NSS_WRAPPER"] = copy_into(dir_ + "/lib", QVCGI_NSS_WRAPPER, 0644);
  kind_->add_words(*this, words_);
  // Words some templates take, empty unless set.
  for (const char *word : {"LOGINS", "THEN_RUN"}) words_.emplace(word, "");
  std::string why;
  // Made once, before the attempts, so a retry on another port keeps the same passwords.
  if (config_.logins && !make_logins(&why)) {
    error_ = why;
    return false;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    port_ = free_port();
    words_["PORT"] = std::to_string(port_);
    // An empty reason after a failed launch is what marks an attempt as worth repeating; text left
    // from the previous one would end the loop.
    why.clear();
    // The wait also ends when the process dies, so alive() is asked again to tell that from an
    // answer.
    if (launch(&why) && wait_until([this] { return !alive() || up(); }, kStartSeconds) && alive()) {
      remove(ready.c_str());
      return true;
    }
    // Ends the helper as well, since the next launch() runs prepare() again.
    stop();
    if (!why.empty()) break;  // not a matter of the port
    why = config_.name + " did not come up on port " + std::to_string(port_);
  }
  error_ = why + "\n" + logs();
  return false;
}

void Server::stop() {
  // The server goes before the helper it may depend on; each reset runs ProcessGroup's stop().
  main_.reset();
  helper_.reset();
}

std::string Server::logs() const {
  if (!kind_) return "";
  // The file launch() gave the process for its output, listed ahead of the kind's own logs.
  std::vector<std::string> names = {kind_->name() + ".out"};
  for (const std::string &name : kind_->logs()) names.push_back(name);
  std::string out;
  for (const std::string &name : names) {
    std::string text = slurp(dir_ + "/log/" + name);
    if (!text.empty()) out += "--- " + name + "\n" + tail(text, 20);
  }
  return out;
}

}  // namespace qvcgi_servers
