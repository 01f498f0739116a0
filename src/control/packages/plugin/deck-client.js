// Talks to PELDRA Studio's deck endpoint. The studio writes the endpoint's
// address into streamdeck.json in its data folder at every start (a new secret
// path each run), so the file is read again for every key press.
import { readFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";

export const PLUGIN_UUID = "com.peldra.studio";

// Manifest action suffix -> the action name the studio understands.
export const ACTIONS = Object.freeze({
  pause: "pause",
  resume: "resume",
  stop: "stop",
  test: "test",
  panic: "panic",
  down: "down",
  up: "up",
  mute: "mute",
  mark: "mark",
  hidequestion: "hideQuestion",
  next: "next",
  finish: "finish",
  bonus2: "bonus2",
  bonus3: "bonus3",
  endbonus: "endBonus",
  nextprofile: "nextProfile",
});

const DATA_FOLDER = "PELDRA Studio";
const DISCOVERY_FILE = "streamdeck.json";
const MAX_DISCOVERY_BYTES = 4096;
const MAX_REPLY_BYTES = 64 * 1024;
// The studio waits 1.4 s for its page; leave room for that and the network.
const REQUEST_TIMEOUT_MS = 3000;

// The studio's roaming data folder: %APPDATA% on Windows; elsewhere the XDG
// configuration folder, where the Linux build keeps it.
export function dataFolder(env = process.env, platform = process.platform, home = os.homedir()) {
  if (platform === "win32") {
    return env.APPDATA && path.win32.isAbsolute(env.APPDATA) ? path.win32.join(env.APPDATA, DATA_FOLDER) : null;
  }
  const xdg = env.XDG_CONFIG_HOME;
  const base = xdg && path.posix.isAbsolute(xdg) ? xdg : home ? path.posix.join(home, ".config") : null;
  return base ? path.posix.join(base, DATA_FOLDER) : null;
}

// The deck URL from streamdeck.json, or null when the studio has not written a
// usable one. Only the studio's own loopback server is ever addressed.
export async function readDeckUrl(folder) {
  if (!folder) return null;
  let text;
  try {
    text = await readFile(path.join(folder, DISCOVERY_FILE), "utf8");
  } catch {
    return null;
  }
  if (text.length > MAX_DISCOVERY_BYTES) return null;
  let url;
  try {
    url = new URL(JSON.parse(text.replace(/^\uFEFF/, "")).url);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" || url.hostname !== "127.0.0.1" || !url.port) return null;
  if (url.username || url.password || url.search || url.hash || !url.pathname.endsWith("/deck")) return null;
  return url;
}

function clampCount(n, max) {
  return Number.isSafeInteger(n) && n > 0 ? Math.min(n, max) : 0;
}

// POSTs one action. Resolves { status, body } (body: the parsed JSON reply,
// undefined when unreadable), or null when the studio cannot be reached.
// node:http rather than fetch: the route refuses requests that carry an
// Origin header, and this keeps every header under our control.
export function postAction(url, action, { keys = 0, devices = 0 } = {}, timeoutMs = REQUEST_TIMEOUT_MS) {
  const payload = JSON.stringify({ action, devices: clampCount(devices, 64), keys: clampCount(keys, 256) });
  return new Promise((resolve) => {
    let settled = false;
    const settle = (value) => {
      if (!settled) {
        settled = true;
        resolve(value);
      }
    };
    const req = http.request(
      url,
      {
        method: "POST",
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(payload) },
        timeout: timeoutMs,
      },
      (res) => {
        const chunks = [];
        let size = 0;
        res.on("data", (chunk) => {
          size += chunk.length;
          if (size > MAX_REPLY_BYTES) req.destroy();
          else chunks.push(chunk);
        });
        res.on("end", () => {
          let body;
          try {
            body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
          } catch {
            body = undefined;
          }
          settle({ status: res.statusCode, body });
        });
        // Cut off (too long, timed out, peer gone) before the end.
        res.on("close", () => settle(null));
      },
    );
    req.on("timeout", () => req.destroy());
    req.on("error", () => settle(null));
    req.end(payload);
  });
}

// Whether a reply means the studio carried the action out.
export function accepted(reply) {
  return reply !== null && reply.status === 200 && reply.body !== false && reply.body !== null && reply.body !== undefined;
}

// One key press from start to finish: true when the studio accepted it.
export async function sendAction(action, counts, folder = dataFolder()) {
  const url = await readDeckUrl(folder);
  if (!url) return false;
  return accepted(await postAction(url, action, counts));
}
