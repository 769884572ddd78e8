// SPDX-License-Identifier: MIT
// Cross-site requests. A browser attaches its cached login to a request that
// another site's page makes (a form posted as text/plain is a valid request
// body), so such a request must not reach a handler. Browsers say where a
// request comes from in Sec-Fetch-Site, older ones in Origin; clients that
// are not browsers send neither and pass.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace qvcgi {
namespace {

struct Authority {
  const char *host;
  size_t host_length;
  long port;
};

bool starts_with_nocase(const char *text, const char *prefix) {
  return g_ascii_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// A port of 1 to 5 digits, or none.
long parse_port(const char *text, size_t length, long default_port) {
  if (length == 0) return default_port;
  if (length > 5) return -1;
  long port = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!g_ascii_isdigit(text[i])) return -1;
    port = port * 10 + (text[i] - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

// host[:port] or [v6]:port, as Host and the end of Origin carry it.
bool parse_authority(const char *text, long default_port, Authority *out) {
  size_t length = strlen(text);
  if (length == 0 || strpbrk(text, "/?#@ \t") != nullptr) return false;
  const char *host_end;
  if (text[0] == '[') {
    host_end = strchr(text, ']');
    if (!host_end) return false;
    ++host_end;
  } else {
    host_end = strchr(text, ':');
    if (!host_end) host_end = text + length;
  }
  out->host = text;
  out->host_length = static_cast<size_t>(host_end - text);
  if (out->host_length == 0) return false;
  const char *rest = host_end;
  if (*rest == ':') {
    ++rest;
    if (*rest == '\0') return false;
  } else if (*rest != '\0') {
    return false;
  }
  out->port = parse_port(rest, strlen(rest), default_port);
  return out->port > 0;
}

// Whether the request came in over TLS, as the server says: HTTPS set and
// not "off", or else REQUEST_SCHEME "https". The one reading of the
// request's scheme, for the Origin's scheme and the default port alike.
bool request_is_https() {
  const char *https = getenv("HTTPS");
  if (https && *https && g_ascii_strcasecmp(https, "off") != 0) return true;
  return g_strcmp0(getenv("REQUEST_SCHEME"), "https") == 0;
}

// The port the request came in on, for a Host that names none (nginx's
// stock parameters pass the bare host name): the server says which in
// SERVER_PORT; failing that, the scheme's default.
long request_default_port(bool https) {
  const char *server_port = getenv("SERVER_PORT");
  long port = server_port ? parse_port(server_port, strlen(server_port), -1) : -1;
  if (port > 0) return port;
  return https ? 443 : 80;
}

// The Origin names the scheme, host and port of the page: all three must
// be the request's. A page served over TLS must not call the endpoint at
// plain HTTP on the same host and port, nor the other way round.
bool origin_is_host(const char *origin, const char *host) {
  const bool https = request_is_https();
  const char *scheme = https ? "https://" : "http://";
  if (!starts_with_nocase(origin, scheme)) return false;  // "null" too: opaque
  Authority from;
  if (!parse_authority(origin + strlen(scheme), https ? 443 : 80, &from)) return false;
  Authority to;
  if (!host || !parse_authority(host, request_default_port(https), &to)) return false;
  return from.port == to.port && from.host_length == to.host_length &&
         g_ascii_strncasecmp(from.host, to.host, from.host_length) == 0;
}

}  // namespace

bool cgi_same_origin_request() {
  const char *site = getenv("HTTP_SEC_FETCH_SITE");
  if (site) return strcmp(site, "same-origin") == 0 || strcmp(site, "none") == 0;
  const char *origin = getenv("HTTP_ORIGIN");
  if (origin) return origin_is_host(origin, getenv("HTTP_HOST"));
  return true;
}

}  // namespace qvcgi
