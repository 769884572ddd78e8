// SPDX-License-Identifier: MIT
// The example's web page (examples/device_api.html) in headless Chromium,
// served by lighttpd next to the program, and what a page of a second
// origin (another port) can make the browser send to the API.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "browser.h"
#include "fixture.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::slurp;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
    return l.compare(0, prefix.size(), prefix) == 0;
  });
}

class InBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(private_.path.empty());
    browser_.dir = private_.path;
    server_ = demo("lighttpd", true);
    server_->add_file("drive.html", QVCGI_E2E_DIR "/browser/drive.html");
    server_->add_file("hop.html", QVCGI_E2E_DIR "/browser/hop.html");
    ASSERT_TRUE(server_->start()) << server_->error();
    qvcgi_servers::ServerConfig other;
    other.name = "lighttpd";
    other.conf_template = QVCGI_E2E_DIR "/browser/other-site.conf.in";
    other_ = std::make_unique<Server>(other);
    other_->add_file("attack.html", QVCGI_E2E_DIR "/browser/attack.html");
    ASSERT_TRUE(other_->start()) << other_->error();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << server_->logs() << other_->logs();
  }
  std::vector<std::string> events() const { return lines(slurp(marks(*server_) + "/events")); }
  // Logged in as alice at the API's origin (hop.html), then on to `url`.
  Page open(const std::string &name, const std::string &url) {
    std::string origin = server_->url();
    Page page =
        browse(browser_, name, origin + "/hop.html?as=alice#" + url, server_->login("alice"));
    std::cout << "# " << name << " showed:\n" << page.result;
    return page;
  }

  qvcgi_servers::TempTree private_{"qvcgi-browser"};
  Browser browser_;
  std::unique_ptr<Server> server_, other_;
};

// The page, same origin: as nobody (the server's user, in no group) and
// logged in as alice, an operator; and the control for the cross-site
// check: from the page's own origin the handler runs and leaves its mark.
TEST_F(InBrowser, ThePageWorks) {
  Page page = open("page", server_->url() + "/drive.html?as=alice");
  std::vector<std::string> shown = lines(page.result);
  for (const char *want : {
           "nobody versions: 1.3, 2.0",
           "nobody status: qv-device, up 4711 s, firmware 1.4.2",
           "nobody rename lab-7: Access forbidden. (error 2001)",
           "alice versions: 1.3, 2.0",
           "alice status: qv-device, up 4711 s, firmware 1.4.2",
           "alice rename lab-7: renamed to lab-7",
           "alice rename -leading: Invalid parameter value. (error 1000)",
           "done",
       })
    EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << page.log;
  EXPECT_EQ(
      count_prefix(
          shown,
          R"(same-origin doit: 200 {"apiVersion": "1.0", "method": "doit", "data": {"from": "same origin"}})"),
      1u);
  EXPECT_EQ(count_prefix(events(), "call doit"), 1u);
}

// Another origin: a text/plain form POST and a no-cors fetch, with alice's
// login cached; both reach the program with the login, neither runs a
// handler.
TEST_F(InBrowser, AnotherOriginRunsNoHandler) {
  Page page = open("other", other_->url() + "/attack.html?target=" + server_->url());
  std::vector<std::string> shown = lines(page.result);
  for (const char *want : {"sent fetch", "sent form", "done"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << page.log;
  std::vector<std::string> e = events();
  // Refused by a 401 rather than by the library would test nothing.
  EXPECT_EQ(count_prefix(e, "syslog"), 2u) << "requests that reached the program";
  EXPECT_EQ(count_prefix(e, "call"), 0u) << "handler calls";
}

}  // namespace
}  // namespace qvcgi_e2e
