#!/usr/bin/env python3
"""`pacedeck sync` against the substitute service with a real-size trust store, whole processes.

The bundle is the system's CA certificates followed by the substitute's own CA, as a user's
would be. Each round runs a sign-in sync (no saved session) and then a sync on the session it
saved (the store already holds the 50 activities, so nothing in it changes). Medians of the
rounds; with --connections, the TCP connections each sync opened (counted with strace).

    scripts/measure_sync.py [--build build/bench] [--rounds 9] [--connections]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
USER, PASSWORD = "demo@example.com", "demo-password"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--connections", action="store_true")
    args = ap.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    tmp = tempfile.mkdtemp(prefix="measure_sync.")
    log = open(os.path.join(tmp, "server.log"), "w+")
    server = subprocess.Popen([os.path.join(bin_dir, "fake_connect_server"), "--port", "0",
                               "--ca-file", os.path.join(tmp, "ca.pem"), "--user", USER,
                               "--password", PASSWORD], stdout=log, stderr=subprocess.STDOUT)
    try:
        domain = None
        for _ in range(400):
            log.seek(0)
            m = re.search(r"^domain (\S+)", log.read(), re.M)
            if m:
                domain = m.group(1)
                break
            time.sleep(0.05)
        if domain is None:
            raise SystemExit("the substitute service did not start")
        bundle = os.path.join(tmp, "bundle.pem")
        with open(bundle, "wb") as out:
            for part in (SYSTEM_BUNDLE, os.path.join(tmp, "ca.pem")):
                with open(part, "rb") as f:
                    out.write(f.read())
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TETHER_", "GARMIN_"))}
        env.update(TETHER_DEFAULT_DOMAIN=domain,
                   TETHER_CONSUMER_URL=f"https://{domain}/oauth_consumer.json",
                   SSL_CERT_FILE=bundle, NO_PROXY="*", no_proxy="*", LC_ALL="C.UTF-8")
        signin, saved, conns = [], [], {"sign-in": [], "saved session": []}

        def run(home, label):
            env["HOME"] = home
            cmd = [os.path.join(bin_dir, "pacedeck"), "sync"]
            trace = os.path.join(tmp, "trace")
            if args.connections:
                cmd = ["strace", "-f", "-qq", "-e", "trace=connect", "-o", trace] + cmd
            start = time.perf_counter()
            subprocess.run(cmd, cwd=home, env=env, check=True, stdout=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if args.connections:
                with open(trace) as f:
                    conns[label].append(sum(1 for line in f if "sin_port" in line))
            return took

        for i in range(args.rounds):
            home = os.path.join(tmp, f"home{i}")
            os.makedirs(os.path.join(home, ".pacedeck"))
            with open(os.path.join(home, ".pacedeck", "config.yaml"), "w") as f:
                f.write(f"garmin:\n  username: {USER}\n  password: {PASSWORD}\n"
                        f"openrouter:\n  apikey: k\nstoragepath: {home}/.pacedeck\n")
            signin.append(run(home, "sign-in"))
            saved.append(run(home, "saved session"))
        print(f"sync with the system trust store ({args.rounds} rounds, medians)")
        print(f"  sign-in sync        {statistics.median(signin) * 1000:7.1f} ms")
        print(f"  saved-session sync  {statistics.median(saved) * 1000:7.1f} ms")
        for label, counts in conns.items():
            if counts:
                print(f"  TCP connections, {label}: {statistics.median(counts):.0f}")
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
