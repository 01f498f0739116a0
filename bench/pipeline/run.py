#!/usr/bin/python3
"""The pipeline benchmark: a TLS WebSocket pusher as the webcast host
(pusher.py, trusted through its throwaway CA, reached through
PELDRA_TEST_RESOLVE as the live tests do), the program's pipeline
(pipeline_bench program: live session, decoder, studio hub, event streams)
and 16 studio-stream subscribers (pipeline_bench clients). For each rate it
prints the delay from a push frame leaving the pusher to its events reaching
the last of the 16 streams (p50, p99) and the program's CPU while the frames
flow (user + system time of the whole process over the wall time), with its
context switches a second. Not a test: the figures depend on the machine.

  bench/pipeline/run.py --bin build-bench/bench/pipeline/pipeline_bench
  bench/pipeline/run.py --bin ... --rates 1000,10000 --per-frame 10 --seconds 10 --program-cpus 0-1
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    return total


def one_run(args, rate):
    frames = max(1, int(rate * args.seconds / args.per_frame))
    env = dict(os.environ, FRAMES=str(frames), PER_FRAME=str(args.per_frame), RATE=str(rate))
    pusher = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "pusher.py")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=env)
    ready = json.loads(pusher.stdout.readline())
    penv = dict(os.environ, SSL_CERT_FILE=ready["ca"], PELDRA_TEST_RESOLVE=ready["resolve"])
    cmd = [args.bin, "program", ready["user"], str(args.streams)]
    if args.program_cpus:
        cmd = ["taskset", "-c", args.program_cpus] + cmd
    program = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=penv)
    port, key = program.stdout.readline().split()
    ccmd = [args.bin, "clients", port, key, str(args.streams), str(frames * args.per_frame)]
    if args.client_cpus:
        ccmd = ["taskset", "-c", args.client_cpus] + ccmd
    clients = subprocess.Popen(ccmd, stdout=subprocess.PIPE, text=True)

    sent = {}
    cpu0 = cs0 = t0 = None
    while len(sent) < frames:
        line = pusher.stdout.readline()
        if not line:
            sys.exit("the pusher ended early")
        fields = json.loads(line)
        if fields.get("event") != "sent":
            continue
        if cpu0 is None:
            cpu0, cs0, t0 = cpu_seconds(program.pid), switches(program.pid), time.monotonic()
            if args.perf:
                perf = subprocess.Popen(["perf", "record", "-q", "-F", "2999", "-g", "-o", args.perf, "-p",
                                         str(program.pid)], stderr=subprocess.DEVNULL)
        sent[len(sent)] = fields["t"]
    out, _ = clients.communicate(timeout=120)
    cpu1, cs1, t1 = cpu_seconds(program.pid), switches(program.pid), time.monotonic()
    if args.perf:
        perf.send_signal(2)
        perf.wait()
    program.kill()
    program.wait()
    pusher.stdin.close()
    pusher.wait(timeout=10)
    if clients.returncode != 0:
        sys.exit("the clients failed")

    delays = []
    for row in out.split("\n"):
        if not row:
            continue
        frame, at = row.split()
        delays.append((int(at) - sent[int(frame)]) / 1000.0)
    delays.sort()
    wall = t1 - t0
    return {
        "events": len(delays),
        "rate": len(delays) / wall,
        "p50": delays[len(delays) // 2],
        "p99": delays[int(len(delays) * 0.99)],
        "cpu": 100 * (cpu1 - cpu0) / wall,
        "switches": (cs1 - cs0) / wall,
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True, help="pipeline_bench, built with -DPELDRA_BENCH=ON")
    p.add_argument("--rates", default="1000,10000", help="events a second, comma-separated")
    p.add_argument("--per-frame", type=int, default=10, help="events in one push frame")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--streams", type=int, default=16)
    p.add_argument("--rounds", type=int, default=3, help="runs per rate; medians are shown")
    p.add_argument("--program-cpus", default="", help="taskset list for the program")
    p.add_argument("--client-cpus", default="", help="taskset list for the subscribers")
    p.add_argument("--perf", default="", help="record the program with perf into this file (one run)")
    args = p.parse_args()
    print("%d studio streams, %d events a push frame, %g s a run, median of %d runs" %
          (args.streams, args.per_frame, args.seconds, args.rounds))
    print("%10s %10s %12s %12s %10s %14s" % ("events/s", "achieved", "p50 us", "p99 us", "CPU %", "switches/s"))
    for rate in (float(r) for r in args.rates.split(",")):
        runs = [one_run(args, rate) for _ in range(args.rounds)]
        med = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
        print("%10.0f %10.0f %12.0f %12.0f %10.1f %14.0f" % (rate, med["rate"], med["p50"], med["p99"], med["cpu"],
                                                            med["switches"]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
