// SPDX-License-Identifier: MIT
// The example device API's getStatus on libjson-rpc-cpp, run as a CGI
// program: a small connector hands the body to the library's request
// handler (JSON-RPC 2.0) and writes its answer behind the CGI header. The
// caller's level is looked up once per call before the handler runs, as an
// endpoint with access levels needs it; the library has no hook between
// finding a method and calling it.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jsonrpccpp/server.h>

namespace {

unsigned looked_up_level() {
  static const char *const groups[] = {"admin", "operator", "viewer"};
  const struct passwd *user = getpwuid(geteuid());
  if (!user) return 0;
  if (std::strcmp(user->pw_name, "anonymous") == 0) return 1;
  for (unsigned i = 0; i < 3; i++) {
    const struct group *group = getgrnam(groups[i]);
    for (char *const *member = group ? group->gr_mem : nullptr; member && *member; member++)
      if (std::strcmp(*member, user->pw_name) == 0) return 4 - i;
  }
  return 0;
}

// The CGI side of the server: one request from the body, one answer out.
class CgiConnector : public jsonrpc::AbstractServerConnector {
 public:
  bool StartListening() override { return true; }
  bool StopListening() override { return true; }
  bool SendResponse(const std::string &response, void *) override {
    static const char header[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
    return std::fwrite(header, 1, sizeof header - 1, stdout) == sizeof header - 1 &&
           std::fwrite(response.data(), 1, response.size(), stdout) == response.size() &&
           std::fflush(stdout) == 0;
  }
  bool Handle(const std::string &body) { return OnRequest(body, nullptr); }
};

class DeviceApi : public jsonrpc::AbstractServer<DeviceApi> {
 public:
  DeviceApi(CgiConnector &connector, unsigned level)
      : AbstractServer<DeviceApi>(connector), level_(level) {
    bindAndAddMethod(
        jsonrpc::Procedure("getStatus", jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_OBJECT, nullptr),
        &DeviceApi::getStatus);
  }
  void getStatus(const Json::Value &, Json::Value &result) {
    (void)level_;  // getStatus is open to every level
    result["hostname"] = "qv-device";
    result["uptime"] = 4711;
    result["firmware"] = "1.4.2";
  }

 private:
  unsigned level_;
};

bool read_body(std::string &body) {
  const char *announced = std::getenv("CONTENT_LENGTH");
  long length = announced ? std::atol(announced) : -1;
  if (length < 0) return false;
  body.resize(static_cast<size_t>(length));
  return std::fread(&body[0], 1, body.size(), stdin) == body.size();
}

}  // namespace

int main() {
  const char *method = std::getenv("REQUEST_METHOD");
  std::string body;
  if (!method || std::strcmp(method, "POST") != 0 || !read_body(body)) return 1;
  CgiConnector connector;
  DeviceApi api(connector, looked_up_level());
  return connector.Handle(body) ? 0 : 1;
}
