// SPDX-License-Identifier: MIT
// The example's web page (examples/device_api.html) in headless Chromium,
// served next to the program by one demo server (the CTest entry
// e2e_browser_SERVER names it), and what pages of other origins, and a page
// at a name that an attacker pointed at the device, can make the browser
// send to the API. The pages are opened at host names that are
// not loopback, mapped to 127.0.0.1 by Chromium itself: there, over plain
// HTTP, Chromium sends no Sec-Fetch-* headers, only Origin, which the
// library must then compare with the port the request came in on.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "browser.h"
#include "fixture.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::slurp;

// The device's own name (on the demo's list of names), another site's, and
// an attacker's name pointed at the device (DNS rebinding).
const char kDevice[] = "device.test", kOther[] = "other.test", kRebound[] = "attacker.test";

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
    browser_.flags = {std::string("--host-resolver-rules=MAP ") + kDevice + " 127.0.0.1, MAP " +
                      kOther + " 127.0.0.1, MAP " + kRebound + " 127.0.0.1"};
    server_ = demo(server_under_test(), logins_);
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
  // Logged in as alice at the API's origin (hop.html) where the server has
  // the demo logins, then on to `url`.
  Page open(const std::string &name, const std::string &url) {
    Page page = logins_
                    ? browse(browser_, name, server_->url(kDevice) + "/hop.html?as=alice#" + url,
                             server_->login("alice"))
                    : browse(browser_, name, url, "");
    std::cout << "# " << server_under_test() << ", " << name << " showed:\n" << page.result;
    return page;
  }
  std::string as_alice() const { return logins_ ? "?as=alice" : ""; }

  const bool logins_ = traits(server_under_test()).logins;
  qvcgi_servers::TempTree private_{"qvcgi-browser"};
  Browser browser_;
  std::unique_ptr<Server> server_, other_;
};

// The page, same origin: as nobody (the server's user, in no group) and,
// where the server has the demo logins, logged in as alice, an operator;
// and the control for the cross-site check: from the page's own origin the
// handler runs and leaves its mark.
TEST_F(InBrowser, ThePageWorks) {
  Page page = open("page", server_->url(kDevice) + "/drive.html" + as_alice());
  std::vector<std::string> shown = lines(page.result);
  std::vector<std::string> want = {
      "nobody versions: 1.3, 2.0",
      "nobody status: qv-device, up 4711 s, firmware 1.4.2",
      "nobody rename lab-7: Access forbidden. (error 2001)",
      "done",
  };
  if (logins_)
    want.insert(want.end(),
                {"alice versions: 1.3, 2.0", "alice status: qv-device, up 4711 s, firmware 1.4.2",
                 "alice rename lab-7: renamed to lab-7",
                 "alice rename -leading: Invalid parameter value. (error 1000)"});
  for (const std::string &w : want)
    EXPECT_NE(std::find(shown.begin(), shown.end(), w), shown.end()) << w << "\n" << page.log;
  EXPECT_EQ(
      count_prefix(
          shown,
          R"(same-origin doit: 200 {"apiVersion": "1.0", "method": "doit", "data": {"from": "same origin"}})"),
      1u);
  EXPECT_EQ(count_prefix(events(), "call doit"), 1u);
}

// Other origins: another site, and the same host at another port. Each
// page sends a text/plain form POST and a no-cors fetch; both reach the
// program, neither runs a handler. Where there are logins, alice's is
// cached: Chromium sends it along from the same site (the other port), but
// keeps it from another site's pages, so those aim at the program as nobody,
// whom the handler lets in too.
TEST_F(InBrowser, AnotherOriginRunsNoHandler) {
  for (const char *host : {kOther, kDevice}) {
    SCOPED_TRACE(other_->url(host));
    remove((marks(*server_) + "/events").c_str());
    std::string target = server_->url(kDevice) + "/testapp.cgi";
    if (logins_ && host == kDevice) target += "%3Fas%3Dalice";
    Page page =
        open(std::string("attack-") + host, other_->url(host) + "/attack.html?target=" + target);
    std::vector<std::string> shown = lines(page.result);
    for (const char *want : {"sent fetch", "sent form", "done"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n"
                                                                          << page.log;
    std::vector<std::string> e = events();
    // Refused by a 401 rather than by the library would test nothing.
    EXPECT_EQ(count_prefix(e, "syslog"), 2u) << "requests that reached the program";
    EXPECT_EQ(count_prefix(e, "call"), 0u) << "handler calls";
  }
}

// DNS rebinding: an attacker's name that resolves to the device. The page
// at that name is the attacker's own origin, so Origin and Host agree and
// the library's cross-site check lets its calls pass; the server's list of
// names must refuse them. ThePageWorks is the control at the device's name.
TEST_F(InBrowser, AReboundNameRunsNoHandler) {
  remove((marks(*server_) + "/events").c_str());
  Page page = open("rebound", server_->url(kRebound) + "/drive.html" + as_alice());
  std::vector<std::string> e = events();
  EXPECT_EQ(count_prefix(e, "syslog"), 0u) << "requests that reached the program\n" << page.log;
  EXPECT_EQ(count_prefix(e, "call"), 0u) << "handler calls";
  // The same name from a client that is no browser: refused before the
  // program, and the device's own name still served.
  for (const char *host : {kRebound, kDevice}) {
    SCOPED_TRACE(host);
    remove((marks(*server_) + "/events").c_str());
    Request r;
    r.url = server_->url() + "/testapp.cgi";
    r.body = R"({"method":"doit","apiVersion":"1"})";
    r.headers = {"Host: " + std::string(host) + ":" + std::to_string(server_->port())};
    Reply reply = qvcgi_servers::fetch(r);
    bool own = host == std::string(kDevice);
    EXPECT_EQ(reply.status == 200, own) << reply.status << " " << reply.body.substr(0, 200);
    EXPECT_EQ(count_prefix(events(), "call doit"), own ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qvcgi_e2e
