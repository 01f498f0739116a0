#!/usr/bin/python3
"""The webcast host for the pipeline benchmark: the LIVE simulator
(tools/live-sim) with one more scenario, "bench", which pushes FRAMES push
frames of PER_FRAME chat messages each ("f<frame>e<n>") at RATE messages a
second, on a fixed schedule (not a fixed sleep), then holds the socket open.
Each "sent" line carries "t", the steady clock in ns after the frame was
handed to the socket. Run by run.py."""
import asyncio
import os
import sys
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "live-sim"))
import live_sim  # noqa: E402
import messages  # noqa: E402

frames = int(os.environ.get("FRAMES", "1000"))
per_frame = int(os.environ.get("PER_FRAME", "10"))
rate = float(os.environ.get("RATE", "1000"))
pace = per_frame / rate


def scenario_bench(b, n, forever, rng):
    if n != 1:
        return [("hold",)]
    steps = [("frame", b.frame([b.chat("ana", "f%de%d" % (f, e)) for e in range(per_frame)]))
             for f in range(frames)]
    return steps + [("hold",)]


messages.SCENARIOS["bench"] = scenario_bench

# Frame i leaves at start + i * pace, however long sending took.
real_sleep = asyncio.sleep
schedule = {"next": None}


async def paced_sleep(seconds):
    if seconds != pace:
        return await real_sleep(seconds)
    now = time.monotonic()
    if schedule["next"] is None:
        schedule["next"] = now
    schedule["next"] += seconds
    if schedule["next"] > now:
        await real_sleep(schedule["next"] - now)


shim = types.SimpleNamespace(**{k: getattr(asyncio, k) for k in dir(asyncio) if not k.startswith("__")})
shim.sleep = paced_sleep
live_sim.asyncio = shim

real_emit = live_sim.emit


def emit(**fields):
    if fields.get("event") == "sent":
        fields["t"] = time.monotonic_ns()
    real_emit(**fields)


live_sim.emit = emit

if __name__ == "__main__":
    sys.argv = [sys.argv[0], "--scenario", "bench", "--pace", repr(pace), "--exit-on-stdin-eof"]
    asyncio.run(live_sim.main(live_sim.parse_args()))
