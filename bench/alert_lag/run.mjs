// The alert-lag benchmark itself (bench/alert_lag/run.sh sets its environment).
// Lag of an alert = the overlay putting it on screen (its page's clock) minus
// the studio receiving its first event (the studio's clock, published with the
// alert as `eventAt`); both pages run on this machine's clock.

import { spawn } from "node:child_process";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { launch } from "../../tests/ui/browser.mjs";

const { values: opt } = parseArgs({
  options: {
    minutes: { type: "string", default: "10" },
    pace: { type: "string", default: "0.1" },
    json: { type: "string", default: "" },
  },
});
const minutes = Number(opt.minutes);
const pace = Number(opt.pace);
if (!(minutes > 0) || !(pace > 0)) throw new Error("--minutes and --pace take positive numbers");
const python = process.env.PELDRA_PYTHON || "/usr/bin/python3";

function jsonLines(stream, onLine) {
  let rest = "";
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf("\n")) >= 0) {
      const line = rest.slice(0, nl).trim();
      rest = rest.slice(nl + 1);
      if (line.startsWith("{")) {
        try {
          onLine(JSON.parse(line));
        } catch {
          // not a line of ours
        }
      }
    }
  });
}

function firstLine(child, what, onLater = () => {}) {
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed no start line: ${stderr}`)), 20000);
    let first = true;
    jsonLines(child.stdout, (v) => {
      if (first) {
        first = false;
        clearTimeout(timer);
        resolve(v);
      } else onLater(v);
    });
    child.on("exit", (code) => reject(new Error(`${what} ended with ${code}: ${stderr}`)));
  });
}

const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] : NaN);

const work = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-lag-"));
for (const d of ["shell", "home", "run", "tmp"]) await fs.mkdir(path.join(work, d), { recursive: true });
let sent = 0;
const sim = spawn(python, [process.env.PELDRA_LIVE_SIM, "--scenario", "busy", "--pace", String(pace), "--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "pipe"] });
const simInfo = await firstLine(sim, "the simulator", (e) => {
  if (e.event === "sent") sent++;
});
const program = spawn(process.env.PELDRA_STUDIO_BIN, ["--test-profile"], {
  env: {
    PATH: "/usr/bin:/bin",
    HOME: path.join(work, "home"),
    XDG_CONFIG_HOME: path.join(work, "config"),
    XDG_DATA_HOME: path.join(work, "data"),
    XDG_RUNTIME_DIR: path.join(work, "run"),
    TMPDIR: path.join(work, "tmp"),
    PELDRA_TEST_SHELL: path.join(work, "shell"),
    PELDRA_TEST_RESOLVE: simInfo.resolve,
    SSL_CERT_FILE: simInfo.ca,
  },
  stdio: ["ignore", "pipe", "pipe"],
});
const urls = await firstLine(program, "the program");
const cdn = simInfo.ports["p16-webcast.tiktokcdn.com"];
const browser = await launch([`--host-resolver-rules=MAP p16-webcast.tiktokcdn.com:443 127.0.0.1:${cdn},MAP * ~NOTFOUND,EXCLUDE 127.0.0.1`]);

async function finish(code) {
  await browser.close().catch(() => {});
  await fs.writeFile(path.join(work, "shell", "close"), "").catch(() => {});
  await new Promise((r) => setTimeout(r, 1500));
  if (program.exitCode === null) program.kill("SIGKILL");
  sim.stdin.end();
  await fs.rm(work, { recursive: true, force: true });
  process.exit(code);
}

// Ctrl+C ends the run tidily: the program, the simulator and the browser go with it.
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => void finish(130));

try {
  const overlay = await browser.newPage({ viewport: { width: 1920, height: 1080 }, ignoreHTTPSErrors: true });
  // Each alert's event time from the scene frames, and when its element first appeared.
  await overlay.addInitScript(() => {
    const alerts = new Map();
    Object.defineProperty(window, "benchAlerts", { value: alerts });
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (e) => {
          try {
            const a = JSON.parse(e.data)?.alert;
            if (a?.uid && !alerts.has(a.uid)) alerts.set(a.uid, { eventAt: a.eventAt, startedAt: a.startedAt, kind: a.kind, seenAt: 0 });
          } catch {
            // not a scene
          }
        });
      }
    };
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="alert"]')) {
        const rec = alerts.get(el.getAttribute("data-uid"));
        if (rec && !rec.seenAt) rec.seenAt = Date.now();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await overlay.goto(`${urls.overlay}overlay.html?view=alerts`);

  const studio = await browser.newPage({ viewport: { width: 1370, height: 890 } });
  studio.setDefaultTimeout(20000);
  await studio.goto(urls.studio);
  await studio.getByTestId("username").fill(simInfo.user);
  await studio.getByTestId("connect").click();
  await studio.getByTestId("status").filter({ hasText: `LIVE · @${simInfo.user}` }).waitFor();
  const figures = () => studio.getByTestId("queue-figures").evaluate((el) => ({ ...el.dataset })).catch(() => null);

  const started = Date.now();
  const end = started + minutes * 60_000;
  let maxWaiting = 0;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, Math.min(15_000, end - Date.now())));
    const f = await figures();
    if (f) maxWaiting = Math.max(maxWaiting, Number(f.waiting));
    const seen = await overlay.evaluate(() => [...window.benchAlerts.values()].filter((a) => a.seenAt).length);
    console.log(`${((Date.now() - started) / 60000).toFixed(1)} min: ${sent} frames sent, ${seen} alerts shown, queue ${f?.waiting ?? "?"}, lag ${f ? (Number(f.lag) / 1000).toFixed(1) : "?"} s, folded ${f?.folded ?? "?"}, dropped ${f?.dropped ?? "?"}`);
  }
  const f = await figures();
  const records = await overlay.evaluate(() => [...window.benchAlerts.values()]);
  const shown = records.filter((a) => a.seenAt && a.eventAt);
  const lags = shown.map((a) => a.seenAt - a.eventAt).sort((a, b) => a - b);
  const byKind = {};
  for (const a of shown) {
    const k = (byKind[a.kind] ??= { n: 0, max: 0 });
    k.n++;
    k.max = Math.max(k.max, a.seenAt - a.eventAt);
  }
  const report = {
    minutes, pace, framesSent: sent, shown: lags.length, studioShown: Number(f?.shown ?? NaN),
    folded: Number(f?.folded ?? NaN), dropped: Number(f?.dropped ?? NaN), maxWaiting,
    p50: quantile(lags, 0.5), p95: quantile(lags, 0.95), max: lags.at(-1) ?? NaN, byKind,
  };
  report.met = report.p95 < 5000 && report.max < 15000;
  console.log(`alert lag over ${minutes} min at ${pace} s a frame: p50 ${(report.p50 / 1000).toFixed(2)} s, p95 ${(report.p95 / 1000).toFixed(2)} s, max ${(report.max / 1000).toFixed(2)} s`);
  console.log(`shown ${report.shown} (studio counted ${report.studioShown}), folded ${report.folded}, dropped ${report.dropped}, longest queue ${maxWaiting}`);
  console.log(`by kind: ${Object.entries(byKind).map(([k, v]) => `${k} ${v.n} (max ${(v.max / 1000).toFixed(1)} s)`).join(", ")}`);
  console.log(report.met ? "goal met: p95 < 5 s and max < 15 s" : "goal NOT met: p95 < 5 s and max < 15 s");
  if (opt.json) await fs.writeFile(opt.json, JSON.stringify(report, null, 2));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
