// The Stream Deck plugin's client code against a real HTTP server of ours on
// loopback: where it finds streamdeck.json, which URLs it accepts from it, and
// exactly what it sends.
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile, mkdir } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const client = await import(
  pathToFileURL(path.join(here, "..", "..", "src", "control", "packages", "plugin", "deck-client.js")).href
);

describe("data folder", () => {
  const cases = [
    [{ APPDATA: "C:\\Users\\u\\AppData\\Roaming" }, "win32", "C:\\Users\\u", "C:\\Users\\u\\AppData\\Roaming\\PELDRA Studio"],
    [{}, "win32", "C:\\Users\\u", null],
    [{ APPDATA: "relative" }, "win32", "C:\\Users\\u", null],
    [{ XDG_CONFIG_HOME: "/x/config" }, "linux", "/home/u", "/x/config/PELDRA Studio"],
    [{ XDG_CONFIG_HOME: "relative" }, "linux", "/home/u", "/home/u/.config/PELDRA Studio"],
    [{}, "linux", "", null],
  ];
  for (const [env, platform, home, expected] of cases) {
    test(`${platform} ${JSON.stringify(env)}`, () => {
      assert.equal(client.dataFolder(env, platform, home), expected);
    });
  }
});

describe("streamdeck.json", () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), "peldra-sd-"));
  });
  after(async () => {
    await rm(dir, { recursive: true, force: true });
  });

  const key = "0f4c6b1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
  const cases = [
    [JSON.stringify({ url: `http://127.0.0.1:17961/${key}/deck` }), `http://127.0.0.1:17961/${key}/deck`],
    ["\uFEFF" + JSON.stringify({ url: `http://127.0.0.1:17962/${key}/deck` }), `http://127.0.0.1:17962/${key}/deck`],
    [JSON.stringify({ url: `https://127.0.0.1:17961/${key}/deck` }), null],
    [JSON.stringify({ url: `http://localhost:17961/${key}/deck` }), null],
    [JSON.stringify({ url: `http://192.168.1.5:17961/${key}/deck` }), null],
    [JSON.stringify({ url: `http://127.0.0.1/${key}/deck` }), null],
    [JSON.stringify({ url: `http://u:p@127.0.0.1:17961/${key}/deck` }), null],
    [JSON.stringify({ url: `http://127.0.0.1:17961/${key}/deck?x=1` }), null],
    [JSON.stringify({ url: `http://127.0.0.1:17961/${key}/bridge` }), null],
    [JSON.stringify({ url: 5 }), null],
    ["not json", null],
    [JSON.stringify({ url: `http://127.0.0.1:17961/${key}/deck`, pad: "x".repeat(5000) }), null],
  ];
  cases.forEach(([text, expected], i) => {
    test(`case ${i}`, async () => {
      const folder = path.join(dir, String(i));
      await mkdir(folder);
      await writeFile(path.join(folder, "streamdeck.json"), text);
      const url = await client.readDeckUrl(folder);
      assert.equal(url ? url.href : null, expected);
    });
  });

  test("missing file", async () => {
    assert.equal(await client.readDeckUrl(path.join(dir, "nowhere")), null);
    assert.equal(await client.readDeckUrl(null), null);
  });
});

describe("posting an action", () => {
  let server;
  let port;
  let requests = [];
  let reply = { status: 200, body: "true", delay: 0 };

  before(async () => {
    server = http.createServer((req, res) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
        const send = () => {
          res.writeHead(reply.status, { "Content-Type": "application/json" });
          res.end(reply.body);
        };
        if (reply.delay) setTimeout(send, reply.delay);
        else send();
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    port = server.address().port;
  });
  after(() => {
    server.closeAllConnections();
    server.close();
  });

  test("sends exactly the route's body and headers, no Origin", async () => {
    requests = [];
    reply = { status: 200, body: "true" };
    const url = new URL(`http://127.0.0.1:${port}/k/deck`);
    const r = await client.postAction(url, "hideQuestion", { keys: 300, devices: 2 });
    assert.deepEqual(r, { status: 200, body: true });
    assert.equal(requests.length, 1);
    const [q] = requests;
    assert.equal(q.method, "POST");
    assert.equal(q.url, "/k/deck");
    assert.equal(q.headers["content-type"], "application/json");
    assert.equal(q.headers["content-length"], String(Buffer.byteLength(q.body)));
    assert.equal(q.headers.origin, undefined);
    assert.equal(q.body, '{"action":"hideQuestion","devices":2,"keys":256}');
  });

  const outcomes = [
    [{ status: 200, body: "true" }, true],
    [{ status: 200, body: '{"volume":40,"queue":0,"alert":"idle"}' }, true],
    [{ status: 400, body: "false" }, false],
    [{ status: 400, body: "null" }, false],
    [{ status: 503, body: "false" }, false],
    [{ status: 200, body: "false" }, false],
    [{ status: 200, body: "not json" }, false],
  ];
  outcomes.forEach(([r, ok], i) => {
    test(`reply ${i} counts as ${ok}`, async () => {
      reply = r;
      const got = await client.postAction(new URL(`http://127.0.0.1:${port}/k/deck`), "pause");
      assert.equal(client.accepted(got), ok);
    });
  });

  test("no server, or one too slow, is a failure and not a hang", async () => {
    const closed = http.createServer();
    await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const deadPort = closed.address().port;
    await new Promise((resolve) => closed.close(resolve));
    assert.equal(await client.postAction(new URL(`http://127.0.0.1:${deadPort}/k/deck`), "pause"), null);

    reply = { status: 200, body: "true", delay: 2000 };
    assert.equal(await client.postAction(new URL(`http://127.0.0.1:${port}/k/deck`), "pause", {}, 200), null);
  });

  test("sendAction reads the URL afresh from the folder", async () => {
    const dir = await mkdtemp(path.join(os.tmpdir(), "peldra-sd-"));
    try {
      reply = { status: 200, body: "true" };
      assert.equal(await client.sendAction("pause", {}, dir), false, "no streamdeck.json yet");
      await writeFile(path.join(dir, "streamdeck.json"), JSON.stringify({ url: `http://127.0.0.1:${port}/k/deck` }));
      requests = [];
      assert.equal(await client.sendAction("pause", { keys: 1, devices: 1 }, dir), true);
      assert.equal(requests[0].body, '{"action":"pause","devices":1,"keys":1}');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});

test("every key action maps to one studio action", () => {
  assert.equal(Object.keys(client.ACTIONS).length, 16);
  assert.equal(client.ACTIONS.hidequestion, "hideQuestion");
  assert.equal(client.ACTIONS.endbonus, "endBonus");
  assert.equal(client.ACTIONS.nextprofile, "nextProfile");
});
