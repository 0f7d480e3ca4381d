-- wrk script for ncsmsd's intake: POST /v1/messages with a bearer token, a new
-- text each time. NC_BENCH_TOKEN is the token; NC_BENCH_LIMIT, when set, stops
-- each thread after that many answers (to queue a given number of messages).
local token = os.getenv("NC_BENCH_TOKEN") or ""
local limit = tonumber(os.getenv("NC_BENCH_LIMIT") or "0")
local counter = 0
local answered = 0

wrk.method = "POST"
wrk.path = "/v1/messages"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. token

request = function()
  counter = counter + 1
  return wrk.format(nil, nil, nil, string.format('{"to":"13900000000","text":"bench %d"}', counter))
end

response = function(status, headers, body)
  answered = answered + 1
  if limit > 0 and answered >= limit then
    wrk.thread:stop()
  end
end
