// SPDX-License-Identifier: MIT
// The cross-site rule as docs/protocol.md states it, written for the fuzzer
// to check the library against: plain string work, no sharing with the
// library's parser.
//
//  - Sec-Fetch-Site present: only "same-origin" and "none" pass.
//  - else Origin present: it is SCHEME "://" HOST [":" PORT] and nothing
//    else, with SCHEME the request's (https when HTTPS is set, not empty
//    and not "off" in any case, or when REQUEST_SCHEME is "https"; else
//    http), read without regard to case. HOST is a bracketed address or a
//    name without ':'; a missing PORT is the scheme's default. It passes
//    when HOST equals Host's host (ASCII case ignored) and PORT Host's port;
//    Host without a port is at SERVER_PORT when that is a port, else at
//    the scheme's default. No Host: refused.
//  - neither: passes.
// A port is 1 to 5 digits naming 1 to 65535. No part may hold a '/', '?',
// '#', '@', blank or tab.
#include <string>

#include "environment.h"

namespace qvcgi_fuzz {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(const std::string &s) {
  std::string out;
  for (char c : s) out += lower(c);
  return out;
}

// A port number, or 0 for anything that is not one.
long port_of(const std::string &text) {
  if (text.empty() || text.size() > 5) return 0;
  long port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

struct Place {
  bool valid = false;
  std::string host;  // lower case
  long port = 0;
};

// HOST [":" PORT], the port `default_port` when none is written.
Place place_of(const std::string &text, long default_port) {
  Place place;
  if (text.find_first_of("/?#@ \t") != std::string::npos) return place;
  std::string host, rest;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return place;
    host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? "" : text.substr(colon);
  }
  if (host.empty()) return place;
  long port = default_port;
  if (!rest.empty()) {
    if (rest[0] != ':') return place;
    port = port_of(rest.substr(1));
    if (port == 0) return place;
  }
  place.valid = true;
  place.host = lowered(host);
  place.port = port;
  return place;
}

}  // namespace

bool cross_site_refused(const Environment &env) {
  if (env[kSecFetchSite])
    return !(*env[kSecFetchSite] == "same-origin" || *env[kSecFetchSite] == "none");
  if (!env[kOrigin]) return false;

  bool https = (env[kHttps] && !env[kHttps]->empty() && lowered(*env[kHttps]) != "off") ||
               (env[kRequestScheme] && *env[kRequestScheme] == "https");
  const std::string scheme = https ? "https://" : "http://";
  const long scheme_port = https ? 443 : 80;

  const std::string &origin = *env[kOrigin];
  if (lowered(origin.substr(0, scheme.size())) != scheme) return true;
  Place from = place_of(origin.substr(scheme.size()), scheme_port);
  if (!from.valid || !env[kHost]) return true;

  long server_port = env[kServerPort] ? port_of(*env[kServerPort]) : 0;
  Place to = place_of(*env[kHost], server_port ? server_port : scheme_port);
  if (!to.valid) return true;
  return !(from.host == to.host && from.port == to.port);
}

}  // namespace qvcgi_fuzz
