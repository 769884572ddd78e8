/* SPDX-License-Identifier: MIT */
// Headless Chromium driven by the tests: a fresh profile per page, the DOM
// it ends with, and the text of the page's <pre id="result">.
#ifndef QVCGI_E2E_BROWSER_H
#define QVCGI_E2E_BROWSER_H

#include <string>
#include <vector>

namespace qvcgi_e2e {

struct Browser {
  std::string dir;                 // private (0700): profiles, the login page
  std::vector<std::string> flags;  // more of Chromium's flags
};

struct Page {
  int status = -1;  // Chromium's exit status
  std::string dom;
  std::string result;  // the text of #result, tags removed
  std::string log;     // Chromium's standard error
};

// Opens a private page that logs in as `login` ("user:password", in the
// URL's userinfo, escaped by the browser) and goes on to `url`.
Page browse(const Browser &browser, const std::string &name, const std::string &url,
            const std::string &login);

}  // namespace qvcgi_e2e

#endif
