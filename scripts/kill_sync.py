#!/usr/bin/env python3
"""`pacedeck sync` killed at random moments, against the substitute service; takes minutes.

Every run starts a sync and sends it SIGKILL or SIGTERM after a random delay within the length
of an undisturbed sync. Half the runs (at random) start from an empty activity directory, so that
the kill meets the saves; the others find the store as the last run left it. After each run every activity file must still
decode, and the store must list no more activities than the service has (no temporary file
read as an activity). At the end one undisturbed sync must succeed, remove the temporary files
the kills left, and leave exactly the fetched activities.

    scripts/kill_sync.py [--build build/asan] [--runs 30] [--seed N]

Prints the figures; exits 1 when a check failed.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "demo@example.com", "demo-password"
FETCHED = 50
TEMP = re.compile(r"^tmp-\d+\.json$")
# A save's temporary file counts as stale after this many seconds (the store's own rule).
STALE_SECONDS = 5


def start_server(bin_dir, tmp):
    log = open(os.path.join(tmp, "server.log"), "w+")
    server = subprocess.Popen([os.path.join(bin_dir, "fake_connect_server"), "--port", "0",
                               "--ca-file", os.path.join(tmp, "ca.pem"), "--user", USER,
                               "--password", PASSWORD, "--anchor", "2024-03-31"],
                              stdout=log, stderr=subprocess.STDOUT)
    for _ in range(400):
        log.seek(0)
        m = re.search(r"^domain (\S+)", log.read(), re.M)
        if m:
            return server, m.group(1)
        time.sleep(0.05)
    server.terminate()
    raise SystemExit("the substitute service did not start")


def store_state(activities):
    """(activity files, temporary files, files that do not decode as an activity)."""
    names = os.listdir(activities) if os.path.isdir(activities) else []
    temps = [n for n in names if TEMP.match(n)]
    stored = [n for n in names if n.endswith(".json") and not n.startswith("tmp-")]
    broken = []
    for n in stored:
        try:
            with open(os.path.join(activities, n), encoding="utf-8") as f:
                if "ID" not in json.load(f):
                    broken.append(n)
        except (OSError, ValueError):
            broken.append(n)
    return stored, temps, broken


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/asan"))
    ap.add_argument("--runs", type=int, default=30, help="runs per signal")
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    bin_dir = os.path.join(args.build, "bin")
    tmp = tempfile.mkdtemp(prefix="kill_sync.")
    server, domain = start_server(bin_dir, tmp)
    failures = []
    try:
        home = os.path.join(tmp, "home")
        storage = os.path.join(home, ".pacedeck")
        activities = os.path.join(storage, "activities")
        os.makedirs(storage)
        with open(os.path.join(storage, "config.yaml"), "w") as f:
            f.write(f"garmin:\n  username: {USER}\n  password: {PASSWORD}\n"
                    f"openrouter:\n  apikey: k\nstoragepath: {storage}\n")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TETHER_", "GARMIN_"))}
        env.update(TETHER_DEFAULT_DOMAIN=domain,
                   TETHER_CONSUMER_URL=f"https://{domain}/oauth_consumer.json",
                   SSL_CERT_FILE=os.path.join(tmp, "ca.pem"), NO_PROXY="*", no_proxy="*",
                   LC_ALL="C.UTF-8", HOME=home)
        cmd = [os.path.join(bin_dir, "pacedeck"), "sync"]

        def sync():
            return subprocess.Popen(cmd, cwd=home, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

        # The length of an undisturbed sync (with a saved session, as most runs have) sets the
        # range of the kill moments.
        if sync().wait(timeout=120) != 0:
            raise SystemExit("an undisturbed sync failed")
        shutil.rmtree(activities)
        start = time.perf_counter()
        if sync().wait(timeout=120) != 0:
            raise SystemExit("an undisturbed sync failed")
        length = time.perf_counter() - start

        figures = {}
        for sig in (signal.SIGKILL, signal.SIGTERM):
            f = figures[sig.name] = {"runs": 0, "ended before the signal": 0, "statuses": {},
                                     "most temporary files": 0, "most listed": 0}
            for _ in range(args.runs):
                if rng.random() < 0.5:
                    shutil.rmtree(activities, ignore_errors=True)
                    f["from an empty store"] = f.get("from an empty store", 0) + 1
                p = sync()
                time.sleep(rng.uniform(0, length))
                if p.poll() is None:
                    p.send_signal(sig)
                else:
                    f["ended before the signal"] += 1
                status = p.wait(timeout=120)
                f["runs"] += 1
                f["statuses"][status] = f["statuses"].get(status, 0) + 1
                stored, temps, broken = store_state(activities)
                f["most temporary files"] = max(f["most temporary files"], len(temps))
                f["most listed"] = max(f["most listed"], len(stored))
                if broken:
                    failures.append(f"{sig.name}: files that do not decode: {broken}")
                if len(stored) > FETCHED:
                    failures.append(f"{sig.name}: {len(stored)} activities listed")

        _, temps_before, _ = store_state(activities)
        time.sleep(STALE_SECONDS + 1)
        final = subprocess.run(cmd, cwd=home, env=env, capture_output=True, text=True)
        stored, temps, broken = store_state(activities)
        if final.returncode != 0:
            failures.append(f"the final sync ended with {final.returncode}: {final.stdout}")
        if temps:
            failures.append(f"temporary files left after the final sync: {temps}")
        if broken or len(stored) != FETCHED:
            failures.append(f"after the final sync: {len(stored)} activities, broken {broken}")

        print(f"kill_sync: seed {seed}, undisturbed sync {length * 1000:.0f} ms, "
              f"kill moments uniform in [0, {length * 1000:.0f} ms]")
        for name, f in figures.items():
            statuses = ", ".join(f"{s}: {n}" for s, n in sorted(f["statuses"].items()))
            print(f"  {name}: {f['runs']} runs ({f.get('from an empty store', 0)} from an empty "
                  f"store), {f['ended before the signal']} ended before the "
                  f"signal; exit statuses {{{statuses}}}; at most {f['most temporary files']} "
                  f"temporary files and {f['most listed']} activities after a run")
        print(f"  temporary files before the final sync: {len(temps_before)}; after it: "
              f"{len(temps)}; final sync status {final.returncode}, {len(stored)} activities, "
              f"{len(broken)} that do not decode")
        for line in failures:
            print(f"  FAILED: {line}")
        return 1 if failures else 0
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
