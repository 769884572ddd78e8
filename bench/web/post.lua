-- SPDX-License-Identifier: MIT
-- wrk: POST the request body named by BENCH_BODY to the CGI.
local f = assert(io.open(os.getenv("BENCH_BODY"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
wrk.headers["Content-Type"] = "application/json"
f:close()
