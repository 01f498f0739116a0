"""The studio through a long evening: the LIVE simulator's busy room, the
program in its test profile in the real WebKitGTK window on a virtual display,
and a walk through the studio's sections, one a minute. Every minute it logs
the window's process tree (the program and its WebKit children): PSS from
/proc/<pid>/smaps_rollup and CPU over that minute, with the section on show.
An empty WebKitGTK window of the same size is measured first, as the
yardstick. Run through run.sh, which starts the virtual display.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SECTIONS = ["live", "alerts", "overlays", "game", "media", "audience", "settings"]
# Panou (live) is where the streamer spends the evening: every other minute there.
WALK = [s for other in SECTIONS[1:] for s in ("live", other)]
TICK = os.sysconf("SC_CLK_TCK")


def tree(root):
    """The pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def rollup_kib(pid):
    """PSS and private (USS) memory of one process. PSS shares the libraries' pages among every process mapping
    them, so it moves when other WebKit programs run on the machine; the private part does not."""
    pss = private = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def cpu_ticks(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def sample(root):
    """Total PSS in MiB, PSS per process name, CPU ticks per pid, total private MiB."""
    pids = tree(root)
    per = {}
    private = 0
    for p in pids:
        n = name(p)
        pss, priv = rollup_kib(p)
        per[n] = per.get(n, 0) + pss
        private += priv
    return (sum(per.values()) / 1024, {k: round(v / 1024, 1) for k, v in per.items()}, {p: cpu_ticks(p) for p in pids},
            private / 1024)


def cpu_percent(before, after, seconds):
    used = sum(t - before.get(p, 0) for p, t in after.items())
    return 100.0 * used / TICK / seconds


def log(record, out):
    line = json.dumps(record, ensure_ascii=False)
    print(line, flush=True)
    out.write(line + "\n")
    out.flush()


def window_of(title, pid_alive):
    for _ in range(300):
        r = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        if not pid_alive():
            return None
        time.sleep(0.1)
    return None


def geometry(win):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", win], capture_output=True, text=True)
    g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def click_section(win, section):
    """Presses the section's button in the left rail (40 px title bar, 12 px padding, 38 px items 2 px apart)."""
    x, y, _, _ = geometry(win)
    i = SECTIONS.index(section)
    subprocess.run(["xdotool", "mousemove", str(x + 60), str(y + 40 + 12 + i * 40 + 19), "click", "1"], check=False)
    # Away from the rail, so no tooltip lingers over the page.
    subprocess.run(["xdotool", "mousemove", str(x + 700), str(y + 20)], check=False)


def first_line(path, proc, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if path.exists() and path.stat().st_size > 0:
            with open(path) as f:
                line = f.readline()
            if line.endswith("\n"):
                return json.loads(line)
        if proc.poll() is not None:
            return None
        time.sleep(0.1)
    return None


def ipc(studio_url, command, body):
    parts = studio_url.split("/")
    origin, key = "/".join(parts[:3]), parts[3]
    request = urllib.request.Request(f"{origin}/{key}/{command}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Origin": origin, "Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(request, timeout=10).read() or b"null")


def blank_baseline(work, size, seconds):
    exe = work / "blank_window"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O1", "-o", str(exe), str(ROOT / "bench/soak/blank_window.c"), *flags], check=True)
    proc = subprocess.Popen([str(exe), str(size[0]), str(size[1])], env={**os.environ, "TMPDIR": str(work)})
    try:
        time.sleep(seconds)
        pss, per, _, private = sample(proc.pid)
        return pss, per, private
    finally:
        proc.terminate()
        proc.wait()


def main():
    # An ended soak (timeout, Ctrl+C) still stops the studio and the simulator.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--pace", type=float, default=1.2, help="the simulator's pace (as scripts/demo.sh)")
    ap.add_argument("--build", default=os.environ.get("PELDRA_BUILD_DIR", "build"))
    ap.add_argument("--out", default="soak.jsonl")
    args = ap.parse_args()

    python = "/usr/bin/python3"
    work = Path(tempfile.mkdtemp(prefix="peldra-soak-"))
    out = open(args.out, "w")
    procs = []
    try:
        # The studio window on a 1920×1080 desktop is 1370×890.
        size = (1370, 890)
        blank, blank_per, blank_private = blank_baseline(work, size, 45)
        log({"what": "blank", "size": size, "pssMiB": round(blank, 1), "privateMiB": round(blank_private, 1),
             "processes": blank_per}, out)

        sim_log = work / "sim.log"
        sim = subprocess.Popen([python, str(ROOT / "tools/live-sim/live_sim.py"), "--forever", "--pace", str(args.pace)],
                               stdout=open(sim_log, "w"), stderr=open(work / "sim.err", "w"))
        procs.append(sim)
        s = first_line(sim_log, sim)
        if not s:
            sys.exit("soak: the simulator did not start")
        (work / "tmp").mkdir()
        studio_log = work / "studio.log"
        env = {**os.environ, "TMPDIR": str(work / "tmp"), "SSL_CERT_FILE": s["ca"], "PELDRA_TEST_RESOLVE": s["resolve"],
               "NO_AT_BRIDGE": "1"}
        studio = subprocess.Popen([str(ROOT / args.build / "peldra-studio"), "--test-profile"], env=env,
                                  stdout=open(studio_log, "w"), stderr=open(work / "studio.err", "w"))
        procs.append(studio)
        line = first_line(studio_log, studio)
        if not line:
            sys.exit("soak: the studio did not start: " + (work / "studio.err").read_text()[-2000:])
        ipc(line["studio"], "save", {"username": s["user"], "autoConnect": True})
        win = window_of("PELDRA Studio", lambda: studio.poll() is None)
        if not win:
            sys.exit("soak: no studio window")
        # The page may have read its settings before they arrived: connect for it once the room was not asked for.
        time.sleep(8)
        if '"lookup"' not in sim_log.read_text():
            ipc(line["studio"], "connect", s["user"])

        start = time.time()
        first5 = first5_private = None
        per_section = {}
        for minute in range(1, args.minutes + 1):
            section = WALK[(minute - 1) % len(WALK)]
            click_section(win, section)
            # The minute's CPU is taken over its last 50 s, after the section settled.
            time.sleep(max(0.0, start + minute * 60 - 50 - time.time()))
            ticks0, t0 = sample(studio.pid)[2], time.time()
            time.sleep(max(0.0, start + minute * 60 - time.time()))
            pss, per, ticks, private = sample(studio.pid)
            seconds = time.time() - t0
            cpu = cpu_percent(ticks0, ticks, seconds)
            cpu_per = {}
            for p, t in ticks.items():
                n = name(p)
                cpu_per[n] = cpu_per.get(n, 0) + 100.0 * (t - ticks0.get(p, 0)) / TICK / seconds
            if studio.poll() is not None:
                sys.exit("soak: the studio ended")
            if minute == 5:
                first5, first5_private = pss, private
            per_section.setdefault(section, []).append(cpu)
            log({"minute": minute, "section": section, "pssMiB": round(pss, 1), "privateMiB": round(private, 1), "cpuPercent": round(cpu, 1),
                 "processes": per, "cpuByProcess": {k: round(v, 1) for k, v in cpu_per.items()}}, out)

        end_pss, end_private = pss, private
        summary = {
            "what": "summary",
            "minutes": args.minutes,
            "blankMiB": round(blank, 1),
            "pssAfter5MiB": round(first5, 1) if first5 else None,
            "pssEndMiB": round(end_pss, 1),
            "growthPercent": round(100 * (end_pss - first5) / first5, 1) if first5 else None,
            "timesBlank": round(end_pss / blank, 2),
            "privateAfter5MiB": round(first5_private, 1) if first5 else None,
            "privateEndMiB": round(end_private, 1),
            "blankPrivateMiB": round(blank_private, 1),
            "cpuPercentBySection": {k: round(sum(v) / len(v), 1) for k, v in per_section.items()},
            "goals": {
                "growth under 15 %": bool(first5) and end_pss <= first5 * 1.15,
                "under 1.3× blank": end_pss < blank * 1.3,
                "Panou under 25 % of a core": bool(per_section.get("live")) and sum(per_section["live"]) / len(per_section["live"]) < 25,
            },
        }
        log(summary, out)
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
