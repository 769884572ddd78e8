// SPDX-License-Identifier: MIT
// BusyBox httpd's body-limit launcher (examples/servers/busybox-body-limit.sh.in)
// run directly, as BusyBox runs it, under each shell a device may have:
// which requests reach the program, and that the others get 413 with the
// program never started. The same launcher behind BusyBox is e2e_busybox's.
#include <unistd.h>

#include "fixture.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::Command;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::slurp;

// Runs the launcher once for each row and shell, with nothing but the row's CGI variables in its
// environment, and compares the whole output. `runs` chooses between the two texts expected: the
// line ran.cgi prints, or the complete 413 answer. The launcher is taken from the directory of a
// BusyBox demo server that the test starts first, but no request goes through that server.
struct LimitRow {
  const char *name;
  const char *method;
  std::optional<std::string> length;  // none: CONTENT_LENGTH unset
  bool runs;
};

// The last length let through and the first refused. Both must stay above kLimitRows, which copies
// them while the file's globals are initialized in order.
const std::string kLimit = std::to_string(kBodyLimit);
const std::string kOver = std::to_string(kBodyLimit + 1);
const LimitRow kLimitRows[] = {
    {"AtTheLimit", "POST", kLimit, true},
    {"Empty body", "POST", "0", true},
    {"OneOver", "POST", kOver, false},
    {"Leading zeros", "POST", "000" + kLimit, true},
    {"Leading zeros, over", "POST", "000" + kOver, false},
    {"Beyond the shell's numbers", "POST", "99999999999999999999999999", false},
    {"No length (a chunked body)", "POST", std::nullopt, false},
    {"Empty length", "POST", "", false},
    {"Negative", "POST", "-1", false},
    {"Not a number", "POST", "12abc", false},
    {"Spaces", "POST", " 12", false},
    {"GET without a length", "GET", std::nullopt, true},
    {"PUT without a length", "PUT", std::nullopt, true},
};

TEST(BodyLimitLauncher, RunsOnlyBodiesWithinTheLimit) {
  std::unique_ptr<Server> server = demo("busybox", false);
  ASSERT_TRUE(server->start()) << server->error();
  std::string launcher = server->dir() + "/qvcgi-body-limit";
  server->add_script("ran.cgi", "#!/bin/sh\necho ran \"$0\"\n");
  for (const char *shell : {"sh", "busybox sh"})
    for (const LimitRow &row : kLimitRows) {
      SCOPED_TRACE(std::string(shell) + ": " + row.name);
      std::string out = server->dir() + "/tmp/out";
      // Otherwise a row could be judged by the output of the row before it.
      remove(out.c_str());
      Command c;
      c.argv = {"env", "-i", std::string("REQUEST_METHOD=") + row.method};
      // nullopt leaves the variable unset, while "" passes "CONTENT_LENGTH=", set but empty; the
      // table has a row for each.
      if (row.length) c.argv.push_back("CONTENT_LENGTH=" + *row.length);
      if (std::string(shell) == "busybox sh") c.argv.insert(c.argv.end(), {"busybox"});
      // The program is named relative to the CGI directory, hence the cd and the "./ran.cgi"
      // expected below.
      c.argv.insert(c.argv.end(),
                    {"sh", "-c", "cd " + server->cgi_dir() + " && exec " + launcher + " ran.cgi"});
      c.output = out;
      // A refusal must exit with 0 too; only the output tells it from a run.
      ASSERT_EQ(qvcgi_servers::run(c, 10), 0) << slurp(out);
      EXPECT_EQ(slurp(out), row.runs ? "ran ./ran.cgi\n"
                                     : "Status: 413 Payload Too Large\r\nContent-Type: "
                                       "text/plain\r\n\r\nThe request body is too large, or "
                                       "has no length.\n");
    }
}

}  // namespace
}  // namespace qvcgi_e2e
