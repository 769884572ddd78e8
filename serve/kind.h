/* SPDX-License-Identifier: MIT */
// A kind of web server: all the harness knows of one server, in its own
// file (kinds/NAME.cc): its templates, what it needs before it starts, its
// command line. Server::start() runs the same sequence for every kind:
//   words, rendered files, prepare, the configuration, configured, command
// then waits for the server to answer; Server::stop() stops its process
// groups. Its packages are on its line of examples/servers/list, which
// tools/deps.sh reads.
#ifndef QVCGI_SERVERS_KIND_H
#define QVCGI_SERVERS_KIND_H

#include <map>
#include <string>
#include <vector>

namespace qvcgi_servers {

class Server;
struct ServerConfig;
using Words = std::map<std::string, std::string>;

// The seconds a server, or a helper it needs, is given to come up.
constexpr double kStartSeconds = 20;

// What the checks must know of a server's own behaviour, each by its name.
struct Traits {
  bool logins = false;           // the demo logins (?as=USER) are configured
  bool streams_chunked = false;  // a chunked body reaches the program without CONTENT_LENGTH
  bool fcgiwrap = false;         // the programs run under fcgiwrap
  bool continues = true;         // answers Expect: 100-continue
  bool no_length_413 = false;    // a POST body without a length gets 413 (BusyBox's launcher)
  bool ends_by_closing = false;  // ends an answer by closing the connection, without a length
};

// The hostile clients the load checks hold against it: as many as it can
// take while good requests still get through.
struct SlowClientLimits {
  int each_kind = 300;           // slow clients of each kind (t_slow_clients)
  bool cut_by_timeouts = false;  // it ends each slow client within the time
  int per_address = 0;           // requests in progress one address may have; 0: no limit
  int slow_bodies = 300;         // clients trickling a body of the limit's length (t_budget)
};

class Kind {
 public:
  explicit Kind(std::string name) : name_(std::move(name)) {}
  virtual ~Kind() = default;
  Kind(const Kind &) = delete;
  Kind &operator=(const Kind &) = delete;

  // Its name in examples/servers/list (and its log NAME.out).
  const std::string &name() const { return name_; }
  // Its own @NAME@ values, beside the harness's.
  virtual void add_words(const Server &, Words &) const {}
  // What must be there before its configuration is rendered: directories,
  // a helper process, the body-limit launcher.
  virtual bool prepare(Server &, std::string *) const { return true; }
  // The templates rendered in turn into its one configuration file.
  virtual std::vector<std::string> templates(const ServerConfig &config) const = 0;
  // Once the configuration is written (its owner and mode).
  virtual void configured(const Server &, const std::string &) const {}
  // Its command line, after ServerConfig::launcher.
  virtual std::vector<std::string> command(const Server &server, const std::string &conf) const = 0;
  // Its log files under log/, beside its command's output (NAME.out).
  virtual std::vector<std::string> logs() const { return {}; }

  virtual Traits traits() const { return {}; }
  virtual SlowClientLimits slow_client_limits() const { return {}; }
  // Programs it runs at once at most: the budget's (kProgramsAtOnce).
  virtual int programs_at_once() const;
  // How long a program whose client reads nothing may be left: its write
  // idle time, the budget's kIdleSeconds.
  virtual int stalled_seconds() const;

 private:
  std::string name_;
};

// The kind of that name (examples/servers/list, or a variant its kind file
// adds), or null.
const Kind *find_kind(const std::string &name);
// Each kind file adds its kinds (kinds/NAME.cc: add_NAME_kinds); the list
// of those calls is made from examples/servers/list (kinds.cc.in).
using Kinds = std::vector<const Kind *>;
Kinds all_kinds();

// What the kinds share. Started as root (and only then), the server's user
// gets a path, or a child drops to that user.
bool is_root();
void give_to(const std::string &path, const char *user, const char *group_name);
bool drop_to(const std::string &user, const std::string &group_name);
// The launcher in front of each program where a server has no setting for
// the budget (busybox-body-limit.sh.in), as @BODY_LIMIT_LAUNCHER@.
bool prepare_body_limit_launcher(Server &server, std::string *why);

}  // namespace qvcgi_servers

#endif
