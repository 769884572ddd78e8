// SPDX-License-Identifier: MIT
// The cross-site variables as an input's section chooses them.
#include "environment.h"

#include <stdlib.h>
#include <string.h>

namespace qvcgi_fuzz {

// Indexed by Variable, so the order must follow the enum: apply pairs each name with the value at
// the same index.
const char *const kVariableNames[kVariables] = {
    "HTTP_HOST", "SERVER_PORT", "HTTP_ORIGIN", "HTTP_SEC_FETCH_SITE", "HTTPS", "REQUEST_SCHEME"};

namespace {
constexpr char kSection = '\x1e';
constexpr char kField = '\x1f';
}  // namespace

Environment take_environment(std::string *rest) {
  Environment env;
  if (rest->empty() || (*rest)[0] != kSection) return env;
  size_t end = rest->find(kSection, 1);
  std::string section = rest->substr(1, end == std::string::npos ? std::string::npos : end - 1);
  // Without a closing RS the whole input was the section and the body becomes empty.
  rest->erase(0, end == std::string::npos ? rest->size() : end + 1);
  size_t start = 0;
  for (int v = 0; v < kVariables && start <= section.size(); ++v) {
    size_t stop = section.find(kField, start);
    if (stop == std::string::npos) stop = section.size();
    std::string field = section.substr(start, stop - start);
    // A lone "=" sets the variable to an empty string, which differs from unset: RS "=a" US US "="
    // RS gives HTTP_HOST "a", no SERVER_PORT and an empty HTTP_ORIGIN.
    if (!field.empty() && field[0] == '=') env.value[v] = std::string(field.c_str() + 1);
    start = stop + 1;
  }
  return env;
}

void apply(const Environment &env) {
  for (int v = 0; v < kVariables; ++v) {
    // Unsetting matters as much as setting, since values from an earlier input would otherwise
    // persist in the process.
    if (env.value[v])
      setenv(kVariableNames[v], env.value[v]->c_str(), 1);
    else
      unsetenv(kVariableNames[v]);
  }
}

}  // namespace qvcgi_fuzz
