// The built plugin (bin/plugin.js as packed) run by Node.js the way the Stream
// Deck app runs it: a stand-in app speaks the Stream Deck WebSocket protocol
// to it and presses keys; a stand-in deck endpoint answers its posts.
//
// PELDRA_STREAMDECK_PLUGIN names the staged .sdPlugin folder, and
// PELDRA_STREAMDECK_NPM the folder whose node_modules holds ws.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cp, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

const pluginFolder = process.env.PELDRA_STREAMDECK_PLUGIN;
const npmFolder = process.env.PELDRA_STREAMDECK_NPM;
const { WebSocketServer } = createRequire(path.join(npmFolder, "package.json"))("ws");

const PLUGIN = "com.peldra.studio";
const DEVICE = "DEV-1";

let dir, deck, deckPort, app, appPort, child;
let posts = [];
let deckReply = { status: 200, body: "true" };
const received = [];  // messages from the plugin
let socket;
const waiters = [];

function onMessage(m) {
  received.push(m);
  for (const w of waiters.splice(0)) w();
}

async function waitFor(predicate, ms = 10000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => {
      waiters.push(resolve);
      setTimeout(resolve, 50);
    });
  }
}

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "peldra-sd-run-"));
  // A copy: the plugin writes its logs into its own folder.
  const folder = path.join(dir, `${PLUGIN}.sdPlugin`);
  await cp(pluginFolder, folder, { recursive: true });

  deck = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      posts.push({ url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
      res.writeHead(deckReply.status, { "Content-Type": "application/json" });
      res.end(deckReply.body);
      for (const w of waiters.splice(0)) w();
    });
  });
  await new Promise((resolve) => deck.listen(0, "127.0.0.1", resolve));
  deckPort = deck.address().port;

  const config = path.join(dir, "config");
  await mkdir(path.join(config, "PELDRA Studio"), { recursive: true });
  await writeFile(
    path.join(config, "PELDRA Studio", "streamdeck.json"),
    JSON.stringify({ url: `http://127.0.0.1:${deckPort}/deck-key/deck` }),
  );

  app = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => app.on("listening", resolve));
  appPort = app.address().port;
  app.on("connection", (ws) => {
    socket = ws;
    ws.on("message", (data) => onMessage(JSON.parse(data.toString())));
  });

  const info = {
    application: { font: "", language: "en", platform: "windows", platformVersion: "10.0", version: "7.1.0.0" },
    colors: {},
    devicePixelRatio: 1,
    devices: [{ id: DEVICE, name: "Stream Deck", size: { columns: 5, rows: 3 }, type: 0 }],
    plugin: { uuid: PLUGIN, version: "1.0.0.0" },
  };
  child = spawn(
    process.execPath,
    ["bin/plugin.js", "-port", String(appPort), "-pluginUUID", "PLUGIN-CTX", "-registerEvent", "registerPlugin", "-info", JSON.stringify(info)],
    { cwd: folder, env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: ["ignore", "ignore", "inherit"] },
  );
});

after(async () => {
  if (child) child.kill("SIGKILL");
  app?.close();
  deck?.closeAllConnections();
  deck?.close();
  await rm(dir, { recursive: true, force: true });
});

function send(message) {
  socket.send(JSON.stringify(message));
}

function keyEvent(event, suffix, context, column, row) {
  return {
    action: `${PLUGIN}.${suffix}`,
    context,
    device: DEVICE,
    event,
    payload: { controller: "Keypad", coordinates: { column, row }, isInMultiAction: false, settings: {}, state: 0 },
  };
}

test("registers, and each key press posts its action and flashes the answer", async () => {
  await waitFor(() => received.some((m) => m.event === "registerPlugin"));
  assert.deepEqual(received.find((m) => m.event === "registerPlugin"), { event: "registerPlugin", uuid: "PLUGIN-CTX" });

  send({ event: "deviceDidConnect", device: DEVICE, deviceInfo: { name: "Stream Deck", size: { columns: 5, rows: 3 }, type: 0 } });
  send(keyEvent("willAppear", "pause", "ctx-pause", 0, 0));
  send(keyEvent("willAppear", "hidequestion", "ctx-hide", 4, 1));

  send(keyEvent("keyDown", "hidequestion", "ctx-hide", 4, 1));
  await waitFor(() => received.some((m) => m.context === "ctx-hide" && m.event === "showOk"));
  assert.equal(posts.length, 1);
  assert.equal(posts[0].url, "/deck-key/deck");
  assert.equal(posts[0].headers["content-type"], "application/json");
  assert.equal(posts[0].headers.origin, undefined);
  assert.deepEqual(JSON.parse(posts[0].body), { action: "hideQuestion", devices: 1, keys: 2 });

  deckReply = { status: 400, body: "false" };
  send(keyEvent("keyDown", "pause", "ctx-pause", 0, 0));
  await waitFor(() => received.some((m) => m.context === "ctx-pause" && m.event === "showAlert"));
  assert.deepEqual(JSON.parse(posts[1].body), { action: "pause", devices: 1, keys: 2 });
});
