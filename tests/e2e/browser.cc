// SPDX-License-Identifier: MIT
#include "browser.h"

#include <unistd.h>

#include "process.h"
#include "server.h"

namespace qvcgi_e2e {

namespace {

// Shows one page in headless Chromium per call. browse() writes a local start page that carries
// the login, lets Chromium go on from there to the target, then reads the dumped DOM and the error
// log back from files in browser.dir. The profile and those files are named after `name`, so a
// second call with the same name reuses the profile and overwrites the files.
constexpr double kPageSeconds = 120;

// '<' is tested before the copy and '>' after it, so neither bracket is kept: "<b>ok</b>" gives
// "ok". Entities such as &amp; stay as written.
std::string strip_tags(const std::string &html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

}  // namespace

Page browse(const Browser &browser, const std::string &name, const std::string &url,
            const std::string &login) {
  using namespace qvcgi_servers;
  std::string profile = browser.dir + "/profile-" + name,
              start = browser.dir + "/" + name + ".html";
  // Split at the first colon, so a password may hold more of them. An empty login leaves both
  // parts empty.
  std::string user = login.substr(0, login.find(':')), password = login.substr(login.find(':') + 1);
  // The values are pasted into JavaScript string literals as they are, so they must hold no double
  // quote, backslash or line break. Mode 0600 because the page holds the password.
  write_text(start,
             "<!DOCTYPE html><meta charset=\"utf-8\"><script>\nconst url = new URL(\"" + url +
                 "\");\nurl.username = \"" + user + "\";\nurl.password = \"" + password +
                 "\";\nlocation.replace(url.href);\n</script>\n",
             0600);
  Command chromium;
  chromium.argv = {"chromium",
                   "--headless",
                   "--disable-gpu",
                   "--disable-quic",
                   "--no-first-run",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync",
                   "--user-data-dir=" + profile,
                   "--virtual-time-budget=20000",
                   "--dump-dom"};
  // Chromium's sandbox cannot start as root.
  if (geteuid() == 0) chromium.argv.push_back("--no-sandbox");
  chromium.argv.insert(chromium.argv.end(), browser.flags.begin(), browser.flags.end());
  chromium.argv.push_back("file://" + start);
  chromium.output = browser.dir + "/" + name + ".dom";
  chromium.errors = browser.dir + "/" + name + ".log";
  Page page;
  page.status = run(chromium, kPageSeconds);
  page.dom = slurp(chromium.output);
  page.log = slurp(chromium.errors);
  // Without the opening tag both searches give npos and page.result stays empty. Otherwise the
  // slice starts at the tag itself, which strip_tags() then removes.
  size_t from = page.dom.find("<pre id=\"result\">"), to = page.dom.find("</pre>", from);
  if (from != std::string::npos && to != std::string::npos)
    page.result = strip_tags(page.dom.substr(from, to - from));
  return page;
}

}  // namespace qvcgi_e2e
