-- wrk script for ncsmsd's intake: POST /v1/messages with a bearer token, a new
-- text each time. NC_BENCH_TOKEN is the token.
local token = os.getenv("NC_BENCH_TOKEN") or ""
local counter = 0

wrk.method = "POST"
wrk.path = "/v1/messages"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. token

request = function()
  counter = counter + 1
  return wrk.format(nil, nil, nil, string.format('{"to":"13900000000","text":"bench %d"}', counter))
end
