// A stand-in for the program's local server, enough for the pages: it serves the
// built ui/ folder under the two path keys with the program's headers and
// Content-Security-Policy, answers the IPC commands the pages use with the
// program's checks and error texts, runs both event streams with the program's
// framing (": ok", then "data: <json>" frames, the overlay stream starting from
// the last published value), validates overlay reports and forwards them to the
// studio stream, and relays remote-control commands with the program's wait.

import http from "node:http";
import fs from "node:fs/promises";
import { createReadStream } from "node:fs";
import os from "node:os";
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
export const VIEWS = ["all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"];

const TYPES = {
  html: "text/html; charset=utf-8", css: "text/css", js: "text/javascript", svg: "image/svg+xml", woff2: "font/woff2",
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", mp4: "video/mp4",
  mov: "video/quicktime", webm: "video/webm", mp3: "audio/mpeg", wav: "audio/wav", m4a: "audio/mp4", ogg: "audio/ogg",
};

const CDN = "https://*.tiktokcdn.com https://*.tiktokcdn-us.com https://*.tiktokcdn-eu.com";
const CSP_TAIL = "style-src 'self' 'unsafe-inline';frame-ancestors 'none';base-uri 'none';object-src 'none';form-action 'none'";
const CSP = {
  studio: `default-src 'self';img-src 'self' data: blob: ${CDN};connect-src 'self' ws://127.0.0.1:4455;${CSP_TAIL}`,
  overlay: `default-src 'self';img-src 'self' data: ${CDN};${CSP_TAIL}`,
};

const MEDIA_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\.(webm|mp4|mov|mp3|wav|m4a|ogg|gif|jpg|jpeg|png|webp)$/;
const UUID = /^(?:urn:uuid:)?\{?([0-9a-fA-F]{8})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{12})\}?$/;

const UPLOADS = {
  "video/mp4": ["mp4", (b) => b.subarray(4, 8).toString("latin1") === "ftyp"],
  "video/quicktime": ["mov", (b) => ["ftyp", "free", "mdat", "moov", "wide"].includes(b.subarray(4, 8).toString("latin1"))],
  "video/webm": ["webm", (b) => b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3],
  "audio/mpeg": ["mp3", (b) => b.subarray(0, 3).toString("latin1") === "ID3" || (b[0] === 0xff && b[1] >= 0xe0)],
  "audio/wav": ["wav", (b) => b.subarray(0, 4).toString("latin1") === "RIFF" && b.subarray(8, 12).toString("latin1") === "WAVE"],
  "audio/x-wav": ["wav", (b) => b.subarray(0, 4).toString("latin1") === "RIFF" && b.subarray(8, 12).toString("latin1") === "WAVE"],
  "audio/mp4": ["m4a", (b) => b.subarray(4, 8).toString("latin1") === "ftyp"],
  "audio/ogg": ["ogg", (b) => b.subarray(0, 4).toString("latin1") === "OggS"],
  "image/png": ["png", (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))],
  "image/jpeg": ["jpg", (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff],
  "image/gif": ["gif", (b) => ["GIF87a", "GIF89a"].includes(b.subarray(0, 6).toString("latin1"))],
  "image/webp": ["webp", (b) => b.subarray(0, 4).toString("latin1") === "RIFF" && b.subarray(8, 12).toString("latin1") === "WEBP"],
};

export const CONNECT_ERROR = "Scrie numele TikTok, fără link sau spații.";

const kindOf = (ext) => (TYPES[ext] ?? "application/octet-stream").split("/")[0];

function uuidText(v) {
  const m = typeof v === "string" ? UUID.exec(v) : null;
  return m ? m.slice(1).join("-").toLowerCase() : null;
}

const isUint = (v) => typeof v === "number" && Number.isInteger(v) && v >= 0;

/** The program's checks on an overlay `source` report; null when it is refused. */
export function validateSource(r) {
  if (typeof r !== "object" || r === null || Array.isArray(r)) return null;
  const id = uuidText(r.id);
  if (!id || !VIEWS.includes(r.view) || !isUint(r.fps) || !isUint(r.w) || !isUint(r.h)) return null;
  return {
    audio: r.audio === true,
    bpm: isUint(r.bpm) && r.bpm >= 40 && r.bpm <= 200 ? r.bpm : 0,
    drops: isUint(r.drops) ? Math.min(r.drops, 9999999) : 0,
    fps: Math.min(r.fps, 480),
    h: Math.min(r.h, 16384),
    id,
    playing: r.playing === true,
    view: r.view,
    w: Math.min(r.w, 16384),
  };
}

/** The program's checks on an overlay `receipt` report; null when it is refused. */
export function validateReceipt(r) {
  if (typeof r !== "object" || r === null || Array.isArray(r)) return null;
  const uid = uuidText(r.uid);
  if (!uid || !["started", "ended", "error"].includes(r.status) || !["alerts", "all"].includes(r.view) || !isUint(r.latency)) return null;
  const latency = Math.min(r.latency, 180000);
  return {
    latency,
    source: uuidText(r.source),
    status: r.status,
    totalMs: isUint(r.totalMs) ? Math.min(r.totalMs, 86400000) : latency,
    uid,
    view: r.view,
  };
}

export class StandIn {
  constructor(uiDir, { config = null, giftsDir = null } = {}) {
    this.uiDir = uiDir;
    this.giftsDir = giftsDir;
    this.config = config;
    this.studioKey = randomUUID();
    this.overlayToken = randomUUID();
    /** Every IPC command as {name, arg}. */
    this.calls = [];
    /** Answers of commands the stand-in has none of its own for, by name (see command()). */
    this.answers = {};
    /** Every file request as {name, status}. */
    this.files = [];
    /** Speech served on speech/<id> (a Buffer of MP3 by id). */
    this.speech = new Map();
    /** Every value given to publish, in order, with when it came. */
    this.published = [];
    /** Overlay reports as forwarded: {kind: "source"|"receipt", value} (refused ones have value null). */
    this.reports = [];
    this.clipboard = null;
    /** What the save dialogs answer: a file name, or null for cancel. */
    this.saveAs = "PELDRA.csv";
    this.exported = null;
    this.pngs = [];
    /** Media records the import dialog hands over next (files must already be in mediaDir). */
    this.importAnswer = [];
    this.catalog = [];
    /** When set, init fails with this text (HTTP 400). */
    this.initError = null;
    /** Overlay stream requests still to refuse with 503, as a full hub would. */
    this.refuseOverlayStreams = 0;
    this.session = 0;
    this.epoch = 0;
    this.streams = new Set();
    /** Streams opened so far, by role: tests wait for a page's own stream by this. */
    this.opened = { studio: 0, overlay: 0 };
    this.lastOverlayFrame = null;
    this.pendingDeck = new Map();
    /** The PC's private address for remoteStart, or null when it has none (LAN). */
    this.lanAddress = "192.168.1.20";
    /** The phone session as remoteStart made it: {link, key, local}, or null. */
    this.remote = null;
    /** What deckStore reports, and the code a confirmed install fails with (null: it opens). */
    this.deckStatus = { elgato: false, plugin: false, pluginVersion: "", profile: false, keys: 0, pluginReady: true, profileReady: true };
    this.deckInstallError = null;
    /** Answers of the integrations: light and actionOutput as {ok, value} or {error}; spotify's desktop app. */
    this.lightAnswer = { value: true };
    this.actionAnswer = { value: true };
    this.spotifyDesktop = false;
    this.server = http.createServer((req, res) => this.route(req, res));
  }

  async start() {
    this.mediaDir = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-media-"));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.host = `127.0.0.1:${this.server.address().port}`;
    this.baseUrl = `http://${this.host}`;
    return this;
  }

  async stop() {
    for (const s of this.streams) s.socket.destroy();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    await fs.rm(this.mediaDir, { recursive: true, force: true });
  }

  get studioUrl() {
    return `${this.baseUrl}/${this.studioKey}/index.html`;
  }

  overlayUrl(view) {
    return `${this.baseUrl}/${this.overlayToken}/overlay.html?view=${view}`;
  }

  openStreams(role) {
    return [...this.streams].filter((s) => s.role === role && s.open).length;
  }

  /** A frame on the studio stream, as the program's workers publish them. */
  publishStudio(value) {
    const frame = `data: ${JSON.stringify(value)}\n\n`;
    for (const s of this.streams) if (s.role === "studio") s.socket.write(frame);
  }

  /** A live event or status of the current session, as publishLiveEvent sends it. */
  live(event, session = this.session) {
    this.publishStudio({ event, session });
  }

  /** What the publish command does: sticky, to every overlay stream. */
  publishOverlay(value) {
    this.lastOverlayFrame = `data: ${JSON.stringify(value)}\n\n`;
    this.published.push({ at: Date.now(), value, bytes: this.lastOverlayFrame.length });
    for (const s of this.streams) if (s.role === "overlay") s.socket.write(this.lastOverlayFrame);
    return this.openStreams("overlay");
  }

  get lastPublished() {
    return this.published[this.published.length - 1]?.value ?? null;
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

  /**
   * Relays a remote action like the program: publish a DeckCommand, wait for the
   * page's deckAck (1.4 s, as for the plugin), and give back its result.
   */
  deck(action, extra = {}, waitMs = 1400) {
    const id = randomUUID();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pendingDeck.delete(id);
        reject(new Error(`no deckAck for ${action} within ${waitMs} ms`));
      }, waitMs);
      this.pendingDeck.set(id, (result) => {
        clearTimeout(timer);
        resolve(result);
      });
      this.publishStudio({ deck: action, id, ...extra });
    });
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
      const sameOrigin = req.headers.origin === this.baseUrl;
      const json = req.headers["content-type"] === "application/json";
      if (role === "overlay" && (rest === "source" || rest === "receipt") && sameOrigin && json) return this.report(req, res, rest);
      if (role === "studio" && rest === "saveCut" && sameOrigin) return this.saveCut(req, res);
      if (role !== "studio" || !sameOrigin || !json) return this.json(res, 404, null);
      return this.command(req, res, rest);
    }
    if (req.method !== "GET" && req.method !== "HEAD") return this.json(res, 404, null);
    if (rest === "events") return this.stream(req, res, role);
    if (rest.startsWith("media/") && MEDIA_ID.test(rest.slice(6))) return this.file(req, res, path.join(this.mediaDir, rest.slice(6)), rest, role);
    const sound = /^media\/(sfx\d{3}\.mp3)$/.exec(rest);
    if (sound) {
      if (!SOUND_FILES.includes(sound[1])) return this.json(res, 404, null);
      return this.file(req, res, path.join(this.uiDir, sound[1]), sound[1], role);
    }
    const speech = /^speech\/([0-9a-f-]{36}\.mp3)$/.exec(rest);
    if (speech) return this.speechStream(req, res, rest, speech[1]);
    const gift = /^gifts\/\+?(\d+)\.webp$/.exec(rest);
    if (gift) {
      if (!this.giftsDir) return this.json(res, 404, null);
      return this.file(req, res, path.join(this.giftsDir, `${gift[1]}.webp`), rest, role, true);
    }
    const allowed = SHARED_FILES.includes(rest) || (role === "studio" && STUDIO_FILES.includes(rest));
    if (!allowed) return this.json(res, 404, null);
    return this.file(req, res, path.join(this.uiDir, rest), rest, role);
  }

  /** speech/<id> as the program sends audio still arriving: chunked, its first half at once and the rest later. */
  async speechStream(req, res, name, id) {
    const audio = this.speech.get(id);
    this.files.push({ name, status: audio ? 200 : 404 });
    if (!audio) return this.json(res, 404, null);
    res.writeHead(200, { "Content-Type": "audio/mpeg", "Cache-Control": "no-store" });
    if (req.method === "HEAD") return res.end();
    const half = Math.floor(audio.length / 2);
    res.write(audio.subarray(0, half));
    setTimeout(() => res.end(audio.subarray(half)), 300);
  }

  async file(req, res, file, name, role, giftImage = false) {
    let stat;
    try {
      stat = await fs.stat(file);
    } catch {
      stat = null;
    }
    if (!stat || !stat.isFile() || stat.size === 0) {
      this.files.push({ name, status: 404 });
      return this.json(res, 404, null);
    }
    const size = stat.size;
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = req.headers.range;
    if (typeof range === "string" && range.startsWith("bytes=") && range.includes("-")) {
      const [a, b] = range.slice(6).split("-", 2);
      const A = /^\+?\d+$/.test(a) ? Number(a) : null;
      const B = /^\+?\d+$/.test(b) ? Number(b) : null;
      if (A !== null) {
        start = A;
        end = B !== null ? Math.min(B, size - 1) : size - 1;
      } else {
        const n = B ?? 0;
        start = n > size ? 0 : size - n;
      }
      if (end < start) return this.json(res, 416, null);
      status = 206;
    }
    this.files.push({ name, status });
    const headers = {
      "Content-Type": TYPES[name.split(".").pop()] ?? "application/octet-stream",
      "Cache-Control": giftImage ? "private,max-age=86400" : "no-store",
      "Referrer-Policy": "no-referrer",
      "X-Content-Type-Options": "nosniff",
      "Accept-Ranges": "bytes",
      "Content-Security-Policy": CSP[role],
      "Content-Length": end - start + 1,
    };
    if (status === 206) headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
    res.writeHead(status, headers);
    if (req.method === "HEAD") return res.end();
    createReadStream(file, { start, end }).pipe(res);
  }

  body(req, limit) {
    return new Promise((resolve) => {
      const chunks = [];
      let size = 0;
      req.on("data", (c) => {
        size += c.length;
        if (size <= limit) chunks.push(c);
      });
      req.on("end", () => resolve(size > limit ? null : Buffer.concat(chunks)));
    });
  }

  async report(req, res, kind) {
    const raw = await this.body(req, 512);
    let value = null;
    try {
      value = raw && req.headers["content-length"] ? JSON.parse(raw.toString("utf8")) : null;
    } catch {
      value = null;
    }
    const checked = kind === "source" ? validateSource(value) : validateReceipt(value);
    this.reports.push({ kind, value: checked, raw: value });
    if (!checked) return this.json(res, 400, null);
    this.publishStudio({ [kind]: checked });
    return this.json(res, 200, true);
  }

  async saveCut(req, res) {
    const type = String(req.headers["content-type"] ?? "").split(";")[0];
    const upload = UPLOADS[type];
    const body = await this.body(req, 600 * 1024 * 1024);
    if (!upload) return this.json(res, 400, "FORMAT");
    const length = Number(req.headers["content-length"] ?? 0);
    if (!(length >= 16 && length <= 524288000) || !body) return this.json(res, 400, "SIZE");
    if (!upload[1](body.subarray(0, 12))) return this.json(res, 400, "FORMAT");
    if (body.length < length) return this.json(res, 400, "CUT");
    const id = `${randomUUID()}.${upload[0]}`;
    await fs.writeFile(path.join(this.mediaDir, id), body);
    this.calls.push({ name: "saveCut", arg: { type, size: length } });
    return this.json(res, 200, { id, kind: kindOf(upload[0]), size: length });
  }

  async command(req, res, name) {
    const raw = await this.body(req, 4 * 1024 * 1024);
    let arg;
    try {
      arg = JSON.parse(raw.toString("utf8"));
    } catch {
      return this.json(res, 404, null);
    }
    this.calls.push({ name, arg });
    const ok = (v) => this.json(res, 200, v);
    const fail = (e) => this.json(res, 400, e);
    switch (name) {
      case "init":
        if (this.initError) return fail(this.initError);
        return ok({ base: `${this.baseUrl}/${this.overlayToken}/`, config: this.config });
      case "save":
        this.config = arg;
        return ok(true);
      case "publish":
        return ok(this.publishOverlay(arg));
      case "copy":
        if (!VIEWS.includes(arg)) return fail("view");
        this.clipboard = this.overlayUrl(arg);
        return ok(true);
      case "connect": {
        const user = (typeof arg === "string" ? arg : "").trim().replace(/^@+/, "");
        if (!/^[A-Za-z0-9_.]{2,24}$/.test(user)) return fail(CONNECT_ERROR);
        this.session += 1;
        this.user = user;
        return ok(this.session);
      }
      case "disconnect":
        this.session += 1;
        return ok(null);
      case "reconnect":
        if (!isUint(arg) || arg === 0 || arg !== this.session) return fail("session");
        this.reconnects = (this.reconnects ?? 0) + 1;
        return ok(null);
      case "catalog": {
        const room = typeof arg === "string" ? arg : "";
        if (!/^\d{0,24}$/.test(room)) return fail("room");
        if (!this.catalog.length) return fail("Catalog");
        return ok(this.catalog);
      }
      case "export":
        if (this.saveAs === null) return ok(false);
        if (!/\.csv$/i.test(this.saveAs) || typeof arg !== "string") return fail("CSV");
        this.exported = arg;
        return ok(true);
      case "png": {
        if (typeof arg !== "object" || arg === null || !isUint(arg.id)) return fail("ID");
        if (typeof arg.png !== "string") return fail("PNG");
        if (!/^[A-Za-z0-9+/]*={0,2}$/.test(arg.png) || arg.png.length % 4 !== 0) return fail("base64");
        const bytes = Buffer.from(arg.png, "base64");
        if (bytes.length < 8 || !bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return fail("PNG");
        if (this.saveAs === null) return ok(false);
        this.pngs.push({ id: arg.id, bytes });
        return ok(true);
      }
      case "import": {
        const answer = this.importAnswer;
        this.importAnswer = [];
        return ok(answer);
      }
      case "cutMedia": {
        // The program's cut, as far as the page sees it: a new WebM record. A test
        // may hold the answer back (cutHold, a promise) to watch the page wait.
        const { id, start, end } = arg ?? {};
        if (typeof id !== "string" || !MEDIA_ID.test(id) || !/\.(webm|mp4|mov)$/.test(id)) return fail("ID");
        const source = await fs.readFile(path.join(this.mediaDir, id)).catch(() => null);
        if (!source) return fail("ID");
        if (typeof start !== "number" || typeof end !== "number" || !(start >= 0 && end > start && end - start <= 120)) return fail("RANGE");
        await this.cutHold;
        const cut = `${randomUUID()}.webm`;
        await fs.writeFile(path.join(this.mediaDir, cut), source);
        return ok({ id: cut, kind: "video", size: source.length });
      }
      case "deleteMedia":
        if (typeof arg !== "string" || !MEDIA_ID.test(arg)) return fail("Media");
        await fs.rm(path.join(this.mediaDir, arg), { force: true });
        return ok(null);
      case "deckAck": {
        const done = typeof arg?.id === "string" ? this.pendingDeck.get(arg.id) : undefined;
        if (done) {
          this.pendingDeck.delete(arg.id);
          done(arg.result === undefined ? null : arg.result);
        }
        return ok(null);
      }
      case "bridge":
        this.bridgeKey = arg === true ? randomUUID() : null;
        return ok(this.bridgeKey ? `${this.baseUrl}/${this.bridgeKey}/bridge` : null);
      case "renewBridge":
        this.bridgeKey = randomUUID();
        return ok(`${this.baseUrl}/${this.bridgeKey}/bridge`);
      case "remoteStart": {
        const local = arg?.local === true;
        if (!local && !this.lanAddress) return fail("LAN");
        const key = randomUUID();
        const origin = `http://${local ? "127.0.0.1" : this.lanAddress}:${40000 + Math.floor(Math.random() * 20000)}`;
        this.remote = { key, local, link: `${origin}/?lang=${arg?.lang === "ru" ? "ru" : "ro"}#${key}` };
        return ok(this.remote.link);
      }
      case "remoteStop":
        this.remote = null;
        return ok(null);
      case "deckStore": {
        const keys = arg && typeof arg === "object" ? Object.keys(arg).sort().join(",") : "";
        if (keys === "action" && arg.action === "status") return ok(this.deckStatus);
        if (keys !== "action,confirm" || arg.confirm !== true || !["plugin", "profile"].includes(arg.action)) return fail("DECK_ACTION");
        if (this.deckInstallError) return fail(this.deckInstallError);
        return ok({ open: true });
      }
      case "twitch":
        if (typeof arg !== "string") return fail("TWITCH_CHANNEL");
        if (arg && !/^@*[A-Za-z0-9_]{1,25}$/.test(arg.trim())) return fail("TWITCH_CHANNEL");
        this.epoch += 1;
        return ok(this.epoch);
      case "light":
      case "actionOutput": {
        const a = name === "light" ? this.lightAnswer : this.actionAnswer;
        return "error" in a ? fail(a.error) : ok(a.value);
      }
      case "spotifyStatus":
        return ok({ desktop: this.spotifyDesktop });
      case "spotifyOpen": {
        if (arg !== null && (typeof arg !== "object" || Array.isArray(arg))) return fail("SPOTIFY_QUERY");
        const query = typeof arg?.query === "string" ? arg.query : "";
        if ([...query].length > 120 || /[\u0000-\u001f\u007f-\u009f]/.test(query)) return fail("SPOTIFY_QUERY");
        return ok({ opened: true, via: this.spotifyDesktop && arg?.web !== true ? "desktop" : "web" });
      }
      default: {
        // A test's own answer ({value} or {error}, or a function of the argument giving one).
        const a = this.answers[name];
        if (!a) return ok(null);
        const r = typeof a === "function" ? a(arg) : a;
        return "error" in r ? fail(r.error) : ok(r.value);
      }
    }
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
    const entry = { role, socket, open: true };
    this.opened[role] += 1;
    this.streams.add(entry);
    const keep = setInterval(() => socket.write(": keep\n\n"), 3000);
    socket.on("close", () => {
      clearInterval(keep);
      entry.open = false;
      this.streams.delete(entry);
    });
  }
}
