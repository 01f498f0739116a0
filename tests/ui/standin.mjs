// A small stand-in for the program's local server, enough for the pages: it serves
// the built ui/ folder under the two path keys with the program's headers and
// Content-Security-Policy, answers the IPC commands the pages use, and runs both
// event streams with the program's framing (": ok", then "data: <json>" frames).

import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { randomUUID } from "node:crypto";

export const SHARED_FILES = [
  "overlay.html", "overlay.bundle.js", "scene.css", "logo.svg", "coin.svg",
  "av-cat.png", "av-cat-love.png", "av-duck.png", "av-hatch.png",
  "av-face0.png", "av-face1.png", "av-face2.png", "av-face3.png", "av-face4.png", "av-face5.png",
  "latin.woff2", "latin-ext.woff2", "cyrillic.woff2",
  "score-latin.woff2", "score-latin-ext.woff2", "score-cyrillic.woff2",
  "display-latin.woff2", "display-latin-ext.woff2", "display-cyrillic.woff2",
];
export const STUDIO_FILES = ["index.html", "studio.css", "studio.bundle.js", "trim.bundle.js", "audience.bundle.js"];
export const SOUND_FILES = Array.from({ length: 128 }, (_, i) => `sfx${String(i + 1).padStart(3, "0")}.mp3`);

const TYPES = {
  html: "text/html; charset=utf-8", css: "text/css", js: "text/javascript", svg: "image/svg+xml",
  woff2: "font/woff2", png: "image/png", mp3: "audio/mpeg",
};

const CDN = "https://*.tiktokcdn.com https://*.tiktokcdn-us.com https://*.tiktokcdn-eu.com";
const CSP_TAIL = "style-src 'self' 'unsafe-inline';frame-ancestors 'none';base-uri 'none';object-src 'none';form-action 'none'";
const CSP = {
  studio: `default-src 'self';img-src 'self' data: blob: ${CDN};connect-src 'self' ws://127.0.0.1:4455;${CSP_TAIL}`,
  overlay: `default-src 'self';img-src 'self' data: ${CDN};${CSP_TAIL}`,
};

const VIEWS = ["all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"];

export class StandIn {
  constructor(uiDir, { config = null } = {}) {
    this.uiDir = uiDir;
    this.config = config;
    this.studioKey = randomUUID();
    this.overlayToken = randomUUID();
    /** Every IPC command as {name, arg}. */
    this.calls = [];
    /** Every file request as {name, status}. */
    this.files = [];
    this.clipboard = null;
    /** When set, init fails with this text (HTTP 400). */
    this.initError = null;
    /** Overlay stream requests still to refuse with 503, as a full hub would. */
    this.refuseOverlayStreams = 0;
    this.streams = new Set();
    /** Streams opened so far, by role: tests wait for a page's own stream by this. */
    this.opened = { studio: 0, overlay: 0 };
    this.lastOverlayFrame = null;
    this.server = http.createServer((req, res) => this.route(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.host = `127.0.0.1:${this.server.address().port}`;
    this.baseUrl = `http://${this.host}`;
    return this;
  }

  async stop() {
    for (const s of this.streams) s.socket.destroy();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  get studioUrl() {
    return `${this.baseUrl}/${this.studioKey}/index.html`;
  }

  overlayUrl(view) {
    return `${this.baseUrl}/${this.overlayToken}/overlay.html?view=${view}`;
  }

  openStreams(role) {
    return [...this.streams].filter((s) => s.role === role).length;
  }

  /** A frame on the studio stream, as the program's workers publish them. */
  publishStudio(value) {
    const frame = `data: ${JSON.stringify(value)}\n\n`;
    for (const s of this.streams) if (s.role === "studio") s.socket.write(frame);
  }

  /** What the publish command does: sticky, to every overlay stream. */
  publishOverlay(value) {
    this.lastOverlayFrame = `data: ${JSON.stringify(value)}\n\n`;
    for (const s of this.streams) if (s.role === "overlay") s.socket.write(this.lastOverlayFrame);
    return this.openStreams("overlay");
  }

  /** Cuts every overlay stream, like a dropped connection. */
  dropOverlayStreams() {
    for (const s of [...this.streams]) {
      if (s.role === "overlay") {
        this.streams.delete(s);
        s.socket.destroy();
      }
    }
  }

  json(res, status, value) {
    const body = JSON.stringify(value);
    res.writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store", "Content-Length": Buffer.byteLength(body) });
    res.end(body);
  }

  route(req, res) {
    if (req.headers.host !== this.host) return this.json(res, 404, null);
    const target = req.url.split("?")[0].replace(/^\/+/, "");
    const slash = target.indexOf("/");
    if (slash < 0) return this.json(res, 404, null);
    const key = target.slice(0, slash);
    const rest = target.slice(slash + 1);
    const role = key === this.studioKey ? "studio" : key === this.overlayToken ? "overlay" : null;
    if (!role) return this.json(res, 404, null);

    if (req.method === "POST") {
      const fromPage = req.headers.origin === this.baseUrl && req.headers["content-type"] === "application/json";
      if (role !== "studio" || !fromPage) return this.json(res, 404, null);
      return this.command(req, res, rest);
    }
    if (req.method !== "GET" && req.method !== "HEAD") return this.json(res, 404, null);
    if (rest === "events") return this.stream(req, res, role);
    const sound = /^media\/(sfx\d{3}\.mp3)$/.exec(rest);
    const name = sound ? sound[1] : rest;
    const allowed = SHARED_FILES.includes(name) || (role === "studio" && STUDIO_FILES.includes(name)) || (sound && SOUND_FILES.includes(name));
    if (!allowed) return this.json(res, 404, null);
    return this.file(req, res, name, role);
  }

  async file(req, res, name, role) {
    let body;
    try {
      body = await fs.readFile(path.join(this.uiDir, name));
    } catch {
      body = null;
    }
    if (!body || body.length === 0) {
      this.files.push({ name, status: 404 });
      return this.json(res, 404, null);
    }
    this.files.push({ name, status: 200 });
    res.writeHead(200, {
      "Content-Type": TYPES[name.split(".").pop()] ?? "application/octet-stream",
      "Cache-Control": "no-store",
      "Referrer-Policy": "no-referrer",
      "X-Content-Type-Options": "nosniff",
      "Accept-Ranges": "bytes",
      "Content-Security-Policy": CSP[role],
      "Content-Length": body.length,
    });
    res.end(req.method === "HEAD" ? undefined : body);
  }

  command(req, res, name) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      let arg;
      try {
        arg = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        return this.json(res, 404, null);
      }
      this.calls.push({ name, arg });
      switch (name) {
        case "init":
          if (this.initError) return this.json(res, 400, this.initError);
          return this.json(res, 200, { base: `${this.baseUrl}/${this.overlayToken}/`, config: this.config });
        case "publish":
          return this.json(res, 200, this.publishOverlay(arg));
        case "copy":
          if (!VIEWS.includes(arg)) return this.json(res, 400, "view");
          this.clipboard = this.overlayUrl(arg);
          return this.json(res, 200, true);
        default:
          return this.json(res, 200, null);
      }
    });
  }

  stream(req, res, role) {
    if (role === "overlay" && this.refuseOverlayStreams > 0) {
      this.refuseOverlayStreams -= 1;
      return this.json(res, 503, null);
    }
    // Like the program: take over the connection and write the head by hand, no chunking.
    const socket = req.socket;
    socket.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n: ok\n\n");
    if (role === "overlay" && this.lastOverlayFrame) socket.write(this.lastOverlayFrame);
    const entry = { role, socket };
    this.opened[role] += 1;
    this.streams.add(entry);
    const keep = setInterval(() => socket.write(": keep\n\n"), 3000);
    socket.on("close", () => {
      clearInterval(keep);
      this.streams.delete(entry);
    });
  }
}
