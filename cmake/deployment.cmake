# SPDX-License-Identifier: MIT
# The facts of a deployment that more than one part of the tree needs, each
# in one place: qvcgi-runas, the demo servers and their templates, the tests.

# The CGI variables the library reads (every getenv in src/; the test
# library_variables holds the two to each other): all that qvcgi-runas and
# the sudo launcher pass on to the program.
set(QVCGI_LIBRARY_VARIABLES REQUEST_METHOD CONTENT_LENGTH HTTP_HOST HTTP_ORIGIN
  HTTP_SEC_FETCH_SITE HTTPS REQUEST_SCHEME SERVER_PORT)

# The body limit of every demo configuration, in bytes; also the most
# qvcgi-runas reads of a refused request's body. With the caps below it is
# the budget of a 256 MiB device (docs/bad-input.md, the budget of a
# deployment): programs running at once, the seconds a program may run in
# all, the seconds a server waits on a client that reads or sends nothing.
set(QVCGI_BODY_LIMIT 262144)
set(QVCGI_PROGRAMS_AT_ONCE 8)
set(QVCGI_RUN_SECONDS 20)
set(QVCGI_IDLE_SECONDS 10)

# The names and addresses the demo servers answer to (docs/deploy.md, DNS
# rebinding); device.test is the device's own name in the browser tests.
set(QVCGI_HOST_NAMES "127.0.0.1 localhost device.test")

# The account and group the demo servers run their programs as when started
# as root.
set(QVCGI_CGI_USER nobody)
set(QVCGI_CGI_GROUP nogroup)
