// Test material: gift pictures drawn here, a short sound, live events, and a
// full scene of the kind the studio publishes.

import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";

const GIFT_ART = {
  5655: `<path d="M32 58V30" stroke="#2e9e4f" stroke-width="4"/><path d="M32 44c-8-2-12-8-12-8s8-2 12 4" fill="#3cc06a"/><circle cx="32" cy="22" r="16" fill="#e8344e"/><path d="M22 20c4-8 16-8 20 0-6-3-14-3-20 0z" fill="#ff6b81"/><circle cx="32" cy="22" r="6" fill="#b81d36"/>`,
  5656: `<path d="M32 56S6 40 6 22A13 13 0 0 1 32 14a13 13 0 0 1 26 8c0 18-26 34-26 34z" fill="#ff4f8b"/><path d="M16 20a7 7 0 0 1 10-4" stroke="#fff" stroke-width="4" fill="none" stroke-linecap="round"/>`,
  5657: `<circle cx="32" cy="34" r="24" fill="#f2a530"/><circle cx="32" cy="36" r="15" fill="#ffd27a"/><circle cx="26" cy="33" r="2.5" fill="#222"/><circle cx="38" cy="33" r="2.5" fill="#222"/><path d="M28 41q4 4 8 0" stroke="#222" stroke-width="2" fill="none"/><path d="M20 12l6 8 6-10 6 10 6-8-2 12H22z" fill="#ffd700" stroke="#c99700"/>`,
};

/** The settings of a streamer who has used the studio before. */
export const STUDIO_CONFIG = { lang: "ro", username: "ana.live", volume: 80, greeting: "Bună, ștrengarilor!" };

export const GIFTS = [
  { giftId: 5655, name: "Trandafir", diamondCount: 1 },
  { giftId: 5656, name: "Inimă", diamondCount: 10 },
  { giftId: 5657, name: "Leu", diamondCount: 500 },
];

/** Gift pictures as the program's gifts folder would hold them (PNG bytes under .webp, as TikTok's CDN may send). */
export async function giftPictures(browser) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-gifts-"));
  const page = await browser.newPage({ viewport: { width: 256, height: 256 } });
  const arts = Object.values(GIFT_ART);
  for (const [id, art] of Object.entries(GIFT_ART)) {
    await page.setContent(`<body style="margin:0;background:transparent"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="256" height="256">${art}</svg></body>`);
    await page.screenshot({ path: path.join(dir, `${id}.webp`), omitBackground: true, type: "png" });
  }
  // More of the same for a longer gift list (ids 6000 to 6020).
  for (let i = 0; i <= 20; i++) await fs.copyFile(path.join(dir, `${Object.keys(GIFT_ART)[i % arts.length]}.webp`), path.join(dir, `${6000 + i}.webp`));
  await page.close();
  return dir;
}

/** A mono 16-bit WAV of a rising tone, `seconds` long. */
export function wav(seconds, rate = 22050) {
  const frames = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + frames * 2);
  buf.write("RIFF", 0, "latin1");
  buf.writeUInt32LE(36 + frames * 2, 4);
  buf.write("WAVEfmt ", 8, "latin1");
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36, "latin1");
  buf.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) {
    const f = 220 + (440 * i) / frames;
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * f * i) / rate) * 12000), 44 + i * 2);
  }
  return buf;
}

export const user = (id, nickname, extra = {}) => ({
  userId: String(id), nickname, uniqueId: nickname.toLowerCase().replace(/[^a-z0-9_.]/g, "") || `u${id}`, profilePictureUrl: "",
  isModerator: false, isSubscriber: false, ...extra,
});

export const PEOPLE = [
  user(11, "Ștefan", { isModerator: true, gifterLevel: 24 }),
  user(12, "Маша", { isSubscriber: true, gifterLevel: 31, isFan: true }),
  user(13, "Ion Popescu", { followStatus: "friend" }),
  user(14, "Elena Țăranu", { gifterLevel: 12 }),
  user(15, "Дмитрий", { isFollower: true }),
];

/** A lively stretch of a show: chat, gifts, likes, joins, follows and shares from five viewers. */
export function liveEvents(count = 24, start = 1000) {
  const out = [];
  const kinds = ["chat", "gift", "like", "join", "follow", "gift", "share", "chat"];
  const lines = ["Salut! Ce faceți? Привет!", "Ești cea mai tare!", "Bună seara din Iași", "Ура, эфир!"];
  for (let i = 0; i < count; i++) {
    const u = PEOPLE[i % PEOPLE.length];
    const type = kinds[i % kinds.length];
    const g = GIFTS[i % GIFTS.length];
    out.push({
      type, msgId: String(start + i), user: u, comment: lines[i % lines.length], likeCount: 15,
      giftId: g.giftId, giftName: g.name, diamondCount: g.diamondCount, repeatCount: 1 + (i % 3), giftImageUrl: "",
    });
  }
  return out;
}

const face = (name, i) => ({ name, avatar: `av-face${i}.png` });

/** A scene with every part on, as a busy show would publish it. */
export function richScene(now, lang = "ro") {
  const ro = lang === "ro";
  return {
    v: 1, lang, audioView: "all",
    alert: {
      uid: "0b7c3c4e-2f4a-4f7e-9d31-1a2b3c4d5e6f", kind: "gift",
      segments: ro
        ? [{ text: "Маша", mark: true }, { text: " a trimis " }, { text: "Trandafir", mark: true }, { text: " ×" }, { text: "5", mark: true }]
        : [{ text: "Маша", mark: true }, { text: " дарит " }, { text: "Розу", mark: true }, { text: " ×" }, { text: "5", mark: true }],
      name: "Маша", avatar: "av-face3.png", gift: { id: 5655, name: "Trandafir", count: 5 }, media: null, sound: 0, speech: "",
      startedAt: now, duration: 600000, eventAt: now, volume: 0, test: false,
    },
    top: { title: ro ? "Top donatori" : "Топ дарителей", items: [
      { ...face("Elena Țăranu", 1), coins: 12450 }, { ...face("Маша", 3), coins: 5210 }, { ...face("Ștefan", 2), coins: 980 },
      { ...face("Дмитрий", 4), coins: 120 }, { ...face("ion_popescu_2000_official", 5), coins: 15 },
    ] },
    goal: { kind: "coins", title: ro ? "Microfon nou pentru stream" : "Новый микрофон", value: 18760, target: 25000 },
    game: {
      mode: "quiz", phase: "open", question: ro ? "Care e capitala Moldovei?" : "Столица Молдовы?", hidden: false,
      options: [{ label: "1", text: "Chișinău", votes: 42 }, { label: "2", text: "Bălți", votes: 7 }, { label: "3", text: "Тирасполь", votes: 3 }, { label: "4", text: "Iași", votes: 12 }],
      votes: 64, players: 0, joinRequired: false, correct: -1, winner: null, leaders: [],
    },
    battle: { status: "running", endsAt: now + 183000, sides: [
      { ...face("ana.live", 0), score: 12840, ours: true, top: [face("Elena", 1), face("Маша", 3), face("Ștefan", 2)].map((x, i) => ({ ...x, score: 300 - i })) },
      { ...face("rival.star", 5), score: 9420, ours: false, top: [face("Ivan", 4), face("Olga", 2)].map((x, i) => ({ ...x, score: 50 - i })) },
    ] },
    pk: { factor: 2, phase: "offer", endsAt: now + 600000 },
    mascot: { character: "cat", bpm: 110, mood: "love", seq: 3, until: now + 600000, text: ro ? "Mersi, Маша!" : "Спасибо, Маша!" },
    audience: { viewers: 1204, likes: 48210, joins: [face("Ana", 0), face("Виктор", 4), face("Cristian", 2), face("Ioana", 1)], follows: [face("Elena", 1), face("Маша", 3), face("Radu", 5)] },
  };
}

/**
 * A short WebM clip as a browser records it (VP8, coloured frames with a moving
 * bar, no length in its header), made in `page`.
 */
export async function webmClip(page, ms = 2000, { width = 640, height = 360 } = {}) {
  const base64 = await page.evaluate(async ({ length, width, height }) => {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    const g = c.getContext("2d");
    const rec = new MediaRecorder(c.captureStream(30), { mimeType: "video/webm" });
    const chunks = [];
    rec.ondataavailable = (e) => chunks.push(e.data);
    rec.start(100);
    const t0 = performance.now();
    await new Promise((done) => {
      const draw = () => {
        const t = performance.now() - t0;
        const grad = g.createLinearGradient(0, 0, width, height);
        grad.addColorStop(0, `hsl(${260 + t / 20}, 70%, 55%)`);
        grad.addColorStop(1, `hsl(${320 + t / 20}, 80%, 45%)`);
        g.fillStyle = grad;
        g.fillRect(0, 0, width, height);
        g.fillStyle = "rgba(255,255,255,0.85)";
        g.fillRect(((t / length) * width) % width, height * 0.42, height / 6, height / 6);
        if (t < length) requestAnimationFrame(draw);
        else done();
      };
      draw();
    });
    rec.stop();
    await new Promise((done) => (rec.onstop = done));
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, { length: ms, width, height });
  return Buffer.from(base64, "base64");
}
