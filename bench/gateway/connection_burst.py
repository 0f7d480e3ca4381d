#!/usr/bin/env python3
"""connection_burst.py NCSMSD [BURSTS] [CONNECTIONS]: ncsmsd's resident memory
around bursts of HTTP connections that come and go.

Starts the daemon on a scratch configuration (one UDP box, nobody behind it),
reads its VmRSS from /proc when it is idle, then BURSTS times (default 3)
opens CONNECTIONS (default 1,000) connections at once, each sending one
request with a token and reading its answer (GET /v1/boxes, kept alive),
reads VmRSS with all of them open (the peak), closes them, and reads VmRSS
again once the daemon has had a few seconds to itself (NC_BENCH_SETTLE,
default 8). NC_BENCH_BURST_REQUEST=post makes each request a POST of a
message instead, whose queue grows the store's cache. Prints the figures
and never fails on them; exits non-zero only when it cannot run.

Run it inside a network namespace of its own (scripts/netns-run, or
bench/run): the daemon listens on 127.0.0.1 and the box is 127.0.0.2.
"""
import asyncio
import os
import resource
import subprocess
import sys
import tempfile
import time
import urllib.request

PORT = 8590
TOKEN = "bench-token-4e1d"
SETTLE = float(os.environ.get("NC_BENCH_SETTLE", "8"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


async def one(request, opened, release):
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(request)
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    if not head.startswith(b"HTTP/1.1 20"):
        raise RuntimeError(head.split(b"\r\n")[0].decode())
    opened.append(writer)
    await release.wait()
    writer.close()
    await writer.wait_closed()


async def burst(pid, connections):
    if os.environ.get("NC_BENCH_BURST_REQUEST") == "post":
        body = b'{"to":"13900000000","text":"burst"}'
        request = (f"POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {TOKEN}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                   "Connection: keep-alive\r\n\r\n").encode() + body
    else:
        request = (f"GET /v1/boxes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {TOKEN}\r\n"
                   "Connection: keep-alive\r\n\r\n").encode()
    opened, release = [], asyncio.Event()
    tasks = [asyncio.create_task(one(request, opened, release)) for _ in range(connections)]
    while len(opened) < connections:
        done = [t for t in tasks if t.done() and t.exception()]
        if done:
            raise done[0].exception()
        await asyncio.sleep(0.05)
    peak = rss_kib(pid)
    release.set()
    await asyncio.gather(*tasks)
    return peak


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: connection_burst.py NCSMSD [BURSTS] [CONNECTIONS]")
    ncsmsd = sys.argv[1]
    bursts = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    connections = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, connections + 256)), hard))
    with tempfile.TemporaryDirectory() as scratch:
        tokens = os.path.join(scratch, "tokens")
        with open(tokens, "w") as f:
            f.write(TOKEN + "\n")
        os.chmod(tokens, 0o600)
        config = os.path.join(scratch, "ncsmsd.toml")
        with open(config, "w") as f:
            f.write(f'[http]\nlisten = "127.0.0.1:{PORT}"\ntokenFile = "{tokens}"\n'
                    f'[store]\ndatabase = "sqlite:{scratch}/ncsmsd.db"\n'
                    '[[box]]\nname = "lobby"\naddress = "127.0.0.2"\ntransport = "udp"\nlocalPort = 11000\n')
        log = open(os.path.join(scratch, "ncsmsd.log"), "w")
        daemon = subprocess.Popen([ncsmsd, "--config", config], stderr=log)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{PORT}/health/live", timeout=1).read()
                    break
                except OSError:
                    if daemon.poll() is not None or time.monotonic() > deadline:
                        sys.exit("connection_burst: the daemon did not come up; see its log:\n"
                                 + open(log.name).read())
                    time.sleep(0.05)
            time.sleep(SETTLE)
            idle = rss_kib(daemon.pid)
            print(f"idle            VmRSS {idle / 1024:7.1f} MiB")
            for n in range(1, bursts + 1):
                peak = asyncio.run(burst(daemon.pid, connections))
                time.sleep(SETTLE)
                after = rss_kib(daemon.pid)
                print(f"burst {n}: {connections} connections  peak {peak / 1024:7.1f} MiB  "
                      f"after {after / 1024:7.1f} MiB  ({100.0 * (after - idle) / idle:+.1f} % of idle)")
        finally:
            daemon.terminate()
            daemon.wait(30)


if __name__ == "__main__":
    main()
