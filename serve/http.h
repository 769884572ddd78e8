/* SPDX-License-Identifier: MIT */
// The client of the end-to-end tests: one HTTP request with libcurl, and
// what came back, byte for byte.
#ifndef QVCGI_SERVERS_HTTP_H
#define QVCGI_SERVERS_HTTP_H

#include <optional>
#include <string>
#include <vector>

namespace qvcgi_servers {

struct Request {
  std::string url;
  std::optional<std::string> body;  // set: a POST (or `method`) with this body
  std::string method;               // empty: GET, or POST with a body
  std::vector<std::string> headers;
  std::string login;        // "user:password" for HTTP Basic; never on a command line
  bool chunked = false;     // the body as Transfer-Encoding: chunked
  bool expect_100 = false;  // Expect: 100-continue (otherwise never sent)
  long timeout_seconds = 30;
  std::string from;  // the client's own address (127.0.0.2, say); empty: any
};

struct Reply {
  long status = 0;   // 0: no answer (see `error`)
  std::string head;  // every header block, the 100 Continue's too
  std::string body;
  std::string error;  // libcurl's message when it failed

  bool continued() const;  // the server sent 100 Continue
  // A header's value in the final header block ("" if absent).
  std::string header(const std::string &name) const;
};

Reply fetch(const Request &request);
// The requests one after the other, on one connection where the server
// keeps it open.
std::vector<Reply> fetch_all(const std::vector<Request> &requests);

// Base64, as HTTP Basic writes a login.
std::string base64(const std::string &text);

}  // namespace qvcgi_servers

#endif
