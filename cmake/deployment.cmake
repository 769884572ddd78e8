# SPDX-License-Identifier: MIT
# The facts of a deployment that more than one part of the tree needs, each
# in one place: qvcgi-runas, the demo servers and their templates, the tests.

# The CGI variables the library reads (every getenv in src/; the test
# library_variables holds the two to each other): all that qvcgi-runas and
# the sudo launcher pass on to the program.
set(QVCGI_LIBRARY_VARIABLES REQUEST_METHOD CONTENT_LENGTH HTTP_HOST HTTP_ORIGIN
  HTTP_SEC_FETCH_SITE HTTPS REQUEST_SCHEME SERVER_PORT)

# The body limit of every demo configuration (docs/bad-input.md, sizing the
# body limit), in bytes; also the most qvcgi-runas reads of a refused
# request's body.
set(QVCGI_BODY_LIMIT 1048576)

# The account and group the demo servers run their programs as when started
# as root.
set(QVCGI_CGI_USER nobody)
set(QVCGI_CGI_GROUP nogroup)
