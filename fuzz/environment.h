/* SPDX-License-Identifier: MIT */
// The part of the CGI environment that decides whether a request is
// cross-site, as the input chooses it, and a model of that decision written
// apart from the library's (cross_site_model.cc), to check it against.
#ifndef QVCGI_FUZZ_ENVIRONMENT_H
#define QVCGI_FUZZ_ENVIRONMENT_H

#include <optional>
#include <string>

namespace qvcgi_fuzz {

// The variables, in the order an input's fields name them.
enum Variable { kHost, kServerPort, kOrigin, kSecFetchSite, kHttps, kRequestScheme, kVariables };
extern const char *const kVariableNames[kVariables];

struct Environment {
  std::optional<std::string> value[kVariables];  // nullopt: unset
  const std::optional<std::string> &operator[](Variable v) const { return value[v]; }
};

// The section at the start of `rest`, if it starts with RS (0x1e): fields
// separated by US (0x1f), up to the next RS; field i sets variable i to
// what follows a leading '=' (up to a NUL, as setenv sees it), and leaves
// it unset when it has no '='. Fields beyond the last are unset too. The
// section is taken off `rest`, which is then the body. Without the
// section every variable is unset.
Environment take_environment(std::string *rest);

// Sets the process's environment to `env`.
void apply(const Environment &env);

// Whether a POST with this environment must be refused as cross-site.
bool cross_site_refused(const Environment &env);

}  // namespace qvcgi_fuzz

#endif
