#!/usr/bin/env python3
"""Side-by-side figures of the activity store and the interface at scale, whole processes.

For each store size: the raw-read floor (list, open, read, close every file), every file read
and decoded on one thread, a Python json.load loop over the same files, and `pacedeck tui`
through a pseudo-terminal (first filled frame, one detail screen opened, back to the list, the
Trends screen opened and redrawn after a switch of period, measure and sport, peak memory).
Every round runs each step once, one after another (paired), and the table shows medians with
the ratio to the floor of the same round.

    scripts/measure_store.py [--build build/bench] [--sizes 1000,10000] [--rounds 7]
                             [--series 0] [--keep DIR] [--before OTHER_BUILD] [--tui-only]

With --before, every round also runs OTHER_BUILD's `pacedeck tui` (before this build's, no Trends) on a
twin of the store made of hard links, so that each build keeps its own derived files; an older
build's figures come paired with this one's. --tui-only leaves out the decoding and Python
rows. With --saves N every start of the interface follows N saves into its store (a sync's),
made by this build's store_probe. --save-cost N times N saves with the derived summaries
present (each save records its row) against N saves with none to keep (the database refused:
a directory in its place), paired, and prints only that; with --before, OTHER_BUILD's saves
the same way (its index and journal present, then absent). --index-build times only the first
build of the summaries (as shipped, and pinned to one core with taskset), paired with the floor
and with the per-file decoding alone on one thread (store_probe full1).

The build must hold bench/store_probe and bin/pacedeck (scripts/bench.sh makes both).
"""

import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ITEM = re.compile(rb"\d{4}-\d{2}-\d{2} - ")
SETTLE = 2.0  # seconds left to the background check before the peak memory is read
DETAIL = re.compile(rb"Performance|Duration")
# The Trends screen once its rows are in, and after each switch: the month view, time as the
# measure, the first sport. Patterns of cells a switch repaints whole.
TRENDS = re.compile(rb"Total")
SWITCHES = [(b"m", re.compile(rb"month")), (b"T", re.compile(rb":\d\d h")),
            (b"f", re.compile(rb"Cycling"))]
PY_LOOP = (
    "import json,os,sys\n"
    "d=os.path.join(sys.argv[1],'activities')\n"
    "n=0\n"
    "for f in sorted(os.listdir(d)):\n"
    "  if f.endswith('.json'):\n"
    "    with open(os.path.join(d,f),'rb') as h: json.load(h); n+=1\n"
    "print(n)\n"
)


def timed(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def make_home(store, home):
    """A configuration that points at `store` and a saved session, so nothing signs in."""
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "config.yaml"), "w") as f:
        f.write(f"garmin:\n  username: u\n  password: p\nopenrouter:\n  apikey: k\n"
                f"storagepath: {store}\n")
    with open(os.path.join(store, "garmin_session.json"), "w") as f:
        f.write('{"Domain":"localhost","Username":"u","AuthToken":"Bearer t"}')


class Pty:
    def __init__(self, cmd, cwd, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        self.start = time.perf_counter()
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
        os.close(slave)
        self.seen = b""

    def wait_for(self, pattern, after=0, limit=60.0):
        """Seconds from the start until `pattern` shows in the output past byte `after`."""
        deadline = time.perf_counter() + limit
        while True:
            if pattern.search(self.seen, after):
                return time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError(f"{pattern.pattern!r} never appeared")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 1 << 16)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError("the program ended")
                self.seen += chunk

    def drain(self, quiet=0.05):
        while select.select([self.master], [], [], quiet)[0]:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            self.seen += chunk

    def send(self, data):
        os.write(self.master, data)

    def peak_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        try:
            self.send(b"q")
            self.proc.wait(timeout=10)
        except Exception:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.master)


def tui_round(pacedeck, home, with_trends=True):
    env = dict(os.environ, HOME=home, TERM="xterm-256color", LC_ALL="C.UTF-8", ESCDELAY="25")
    p = Pty([pacedeck, "tui"], cwd=home, env=env)
    try:
        first = p.wait_for(ITEM) - p.start
        p.drain()
        mark = len(p.seen)
        sent = time.perf_counter()
        p.send(b"\r")
        opened = p.wait_for(DETAIL, mark) - sent
        p.drain()
        mark = len(p.seen)
        sent = time.perf_counter()
        p.send(b"\x1b")
        back = p.wait_for(ITEM, mark) - sent
        # The check of every file runs after the first frame: the peak counts it too, and the
        # Trends screen is timed once it has ended, so that it is timed alone.
        time.sleep(SETTLE)
        trends, switches = None, [None]
        if with_trends:
            p.drain()
            mark = len(p.seen)
            sent = time.perf_counter()
            p.send(b"t")
            trends = p.wait_for(TRENDS, mark) - sent
            switches = []
            for key, pattern in SWITCHES:
                p.drain()
                mark = len(p.seen)
                sent = time.perf_counter()
                p.send(key)
                switches.append(p.wait_for(pattern, mark) - sent)
            p.drain()
            mark = len(p.seen)
            p.send(b"t")
            p.wait_for(ITEM, mark)
        p.drain()
        peak = p.peak_kib() / 1024
    finally:
        p.close()
    return first, opened, back, trends, switches and max(switches), peak


DERIVED = ("pacedeck.db", "pacedeck.db-wal", "pacedeck.db-shm", "activities.index",
           "activities.index.journal")


def drop_index(store):
    """Every derived file of either build: the next read builds its own again."""
    for f in DERIVED:
        path = os.path.join(store, f)
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        else:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def save_cost(probe, before, store, count, rounds):
    probes = [("", probe)] + ([("(--before) ", before)] if before else [])
    rows = {tag: ([], []) for tag, _ in probes}
    for _ in range(rounds):
        for tag, p in probes:
            kept, bare = rows[tag]
            drop_index(store)
            subprocess.run([p, "summaries", store], check=True, stdout=subprocess.DEVNULL)
            kept.append(timed([p, "save", store, str(count)]))
            drop_index(store)
            # Nothing derived to keep: this build refuses a directory where its database
            # belongs, an older one finds no index to journal into.
            os.mkdir(os.path.join(store, "pacedeck.db"))
            bare.append(timed([p, "save", store, str(count)]))
            drop_index(store)
    print(f"== {count} saves into {store}, {rounds} rounds")
    for tag, _ in probes:
        kept, bare = rows[tag]
        added = (statistics.median(kept) - statistics.median(bare)) / count
        print(f"  {tag}with the summaries kept    {statistics.median(kept) * 1000:9.1f} ms")
        print(f"  {tag}with none to keep          {statistics.median(bare) * 1000:9.1f} ms")
        print(f"  {tag}added per save             {added * 1e6:9.1f} us")


def index_build(probe, before, store, rounds):
    """The summaries' first build (nothing derived beside the files), as shipped and pinned to
    one core, with the per-file decoding alone on one thread."""
    cpu = str(sorted(os.sched_getaffinity(0))[-1])
    steps = [("raw", [probe, "raw", store], False),
             ("full1", [probe, "full1", store], False),
             ("build", [probe, "summaries", store], True),
             ("build1", ["taskset", "-c", cpu, probe, "summaries", store], True)]
    if before:
        steps += [("build_before", [before, "summaries", store], True),
                  ("build1_before", ["taskset", "-c", cpu, before, "summaries", store], True)]
    rows = {k: [] for k, _, _ in steps}
    for _ in range(rounds):
        for key, cmd, fresh in steps:
            if fresh:
                drop_index(store)
            rows[key].append(timed(cmd))
    drop_index(store)
    floor = statistics.median(rows["raw"])
    print(f"== index first build, {store}, {rounds} rounds")
    labels = {"raw": "raw read (floor)",
              "full1": "full reading of every file, one thread",
              "build": "first build, as shipped",
              "build1": "first build, one core",
              "build_before": "first build, as shipped (--before)",
              "build1_before": "first build, one core (--before)"}
    for key, _, _ in steps:
        ratios = [v / r for v, r in zip(rows[key], rows["raw"])]
        print(f"  {labels[key]:41s} {statistics.median(rows[key]) * 1000:9.1f} ms"
              f"  ({statistics.median(ratios):.2f}x floor; floor {floor * 1000:.1f} ms)")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--series", type=int, default=0, help="points per series in every file")
    ap.add_argument("--keep", help="make the stores under DIR and keep them for the next run")
    ap.add_argument("--no-tui", action="store_true")
    ap.add_argument("--before", help="another build whose tui (and saves) run beside, paired")
    ap.add_argument("--tui-only", action="store_true", help="the floor and the tui rows only")
    ap.add_argument("--saves", type=int, default=0, help="saves before every start of the tui")
    ap.add_argument("--save-cost", type=int, default=0,
                    help="time N saves with and without the derived summaries to keep")
    ap.add_argument("--index-build", action="store_true",
                    help="time only the index's first build against the floor")
    args = ap.parse_args()
    probe = os.path.join(args.build, "bench/store_probe")
    pacedeck = os.path.join(args.build, "bin/pacedeck")
    before = os.path.join(args.before, "bench/store_probe") if args.before else None
    scratch = args.keep or tempfile.mkdtemp(prefix="measure_store.")
    try:
        for n in (int(s) for s in args.sizes.split(",")):
            store = os.path.join(scratch, f"store-{n}-{args.series}")
            if not os.path.isdir(os.path.join(store, "activities")):
                subprocess.run([probe, "make", store, str(n), str(args.series)], check=True)
            home = os.path.join(scratch, f"home-{n}-{args.series}")
            make_home(store, home)
            subprocess.run([probe, "raw", store], check=True, stdout=subprocess.DEVNULL)  # warm
            if args.save_cost:
                save_cost(probe, before, store, args.save_cost, args.rounds)
                continue
            if args.index_build:
                index_build(probe, before, store, args.rounds)
                continue
            tuis = [("", pacedeck, home)]
            if args.before:
                twin = store + "-twin"
                if not os.path.isdir(twin):
                    os.makedirs(os.path.join(twin, "activities"))
                    src = os.path.join(store, "activities")
                    for f in os.listdir(src):
                        os.link(os.path.join(src, f), os.path.join(twin, "activities", f))
                twin_home = home + "-twin"
                make_home(twin, twin_home)
                tuis.insert(0, ("before ", os.path.join(args.before, "bin/pacedeck"), twin_home))
            keys = ["raw", "full1", "python"]
            for tag, _, _ in tuis:
                keys += [tag + k for k in ("first", "open", "back", "trends", "switch", "peak")]
            rows = {k: [] for k in keys}
            if not args.no_tui:
                for _, binary, h in tuis:
                    tui_round(binary, h, False)  # the first start builds the index
            for _ in range(args.rounds):
                rows["raw"].append(timed([probe, "raw", store]))
                if not args.tui_only:
                    rows["full1"].append(timed([probe, "full1", store]))
                    rows["python"].append(timed([sys.executable, "-c", PY_LOOP, store]))
                if not args.no_tui:
                    for tag, binary, h in tuis:
                        if args.saves:
                            target = twin if tag else store
                            subprocess.run([probe, "save", target, str(args.saves)], check=True)
                        first, opened, back, trends, switch, peak = tui_round(
                            binary, h, not tag)
                        rows[tag + "first"].append(first)
                        rows[tag + "open"].append(opened)
                        rows[tag + "back"].append(back)
                        if trends is not None:
                            rows[tag + "trends"].append(trends)
                            rows[tag + "switch"].append(switch)
                        rows[tag + "peak"].append(peak)
            floor = statistics.median(rows["raw"])
            print(f"== {n} activities, series of {args.series} points, {args.rounds} rounds")
            labels = [("raw", "raw read (floor)"), ("full1", "every file decoded, one thread"),
                      ("python", "Python json.load")]
            for tag, _, _ in tuis:
                labels += [(tag + "first", tag + "tui first filled frame"),
                           (tag + "open", tag + "tui open one detail screen"),
                           (tag + "back", tag + "tui back from the detail screen"),
                           (tag + "trends", tag + "tui open the Trends screen (t)"),
                           (tag + "switch", tag + "tui Trends redraw, slowest of m/T/f")]
            for key, label in labels:
                if not rows[key]:
                    continue
                ratios = [v / r for v, r in zip(rows[key], rows["raw"])]
                print(f"  {label:41s} {statistics.median(rows[key]) * 1000:9.1f} ms"
                      f"  ({statistics.median(ratios):.2f}x floor; floor {floor * 1000:.1f} ms)")
            for tag, _, _ in tuis:
                if rows[tag + "peak"]:
                    print(f"  {tag + 'tui peak memory':41s}"
                          f" {statistics.median(rows[tag + 'peak']):9.1f} MiB")
            sys.stdout.flush()
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
