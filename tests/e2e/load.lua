-- SPDX-License-Identifier: MIT
-- wrk: every client POSTs the same request over and over; an answer that is
-- not byte for byte the expected one is counted as bad. Prints one line:
--   load: answers=N bad=N connect=N read=N write=N status=N timeout=N
--   wrk ... -s load.lua URL -- REQUEST FILE-WITH-THE-EXPECTED-ANSWER
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  answers, bad, first_bad = 0, 0, nil
  local f = assert(io.open(args[2], "rb"))
  expected = f:read("*a")
  f:close()
  req = wrk.format("POST", nil, { ["Content-Type"] = "application/json" }, args[1])
end

function request()
  return req
end

function response(status, headers, body)
  answers = answers + 1
  if status ~= 200 or body ~= expected then
    bad = bad + 1
    first_bad = first_bad or (status .. " " .. string.sub(body or "", 1, 200))
  end
end

function done(summary, latency, requests)
  local answers, bad, first = 0, 0, nil
  for _, t in ipairs(threads) do
    answers = answers + t:get("answers")
    bad = bad + t:get("bad")
    first = first or t:get("first_bad")
  end
  local e = summary.errors
  io.write(string.format("load: answers=%d bad=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    answers, bad, e.connect, e.read, e.write, e.status, e.timeout))
  if first then io.write("load: first bad answer: " .. first .. "\n") end
end
