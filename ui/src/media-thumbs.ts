// Still pictures of the media library's videos. One hidden player at a time
// loads a video's start, seeks a little in, draws that frame small and lets go
// of the file; the pictures are kept as small JPEG data addresses, so the
// library keeps no players (nor their decoders) alive.

/** Width of a thumbnail in pixels (the list shows them 52 px wide, sharp at 2×). */
export const THUMB_WIDTH = 104;
/** Pictures kept; older ones are drawn again when needed. */
export const THUMB_KEEP = 120;
/** A video that shows no frame within this time gets none. */
const THUMB_GIVE_UP_MS = 8000;

const done = new Map<string, string | null>();
const waiting: { src: string; resolve: (url: string | null) => void }[] = [];
let running = false;

function remember(src: string, url: string | null): void {
  done.delete(src);
  done.set(src, url);
  while (done.size > THUMB_KEEP) done.delete(done.keys().next().value as string);
}

/** The thumbnail already drawn for `src` (null: it has none), or undefined when not drawn yet. */
export function thumbnailOf(src: string): string | null | undefined {
  return done.get(src);
}

/** The frame of `src` about a second in (or a third of a shorter video), as a data address; null when it cannot be drawn. */
export function thumbnail(src: string): Promise<string | null> {
  const known = done.get(src);
  if (known !== undefined) return Promise.resolve(known);
  return new Promise((resolve) => {
    waiting.push({ src, resolve });
    void next();
  });
}

async function next(): Promise<void> {
  if (running) return;
  const job = waiting.shift();
  if (!job) return;
  running = true;
  const url = done.has(job.src) ? (done.get(job.src) ?? null) : await draw(job.src);
  remember(job.src, url);
  running = false;
  job.resolve(url);
  void next();
}

function draw(src: string): Promise<string | null> {
  return new Promise((resolve) => {
    const video = document.createElement("video");
    video.muted = true;
    video.preload = "metadata";
    video.playsInline = true;
    let finished = false;
    const finish = (url: string | null) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      video.onloadedmetadata = video.onseeked = video.onerror = null;
      // Lets go of the file and the decoder now, not at the next collection.
      video.removeAttribute("src");
      video.load();
      resolve(url);
    };
    const timer = setTimeout(() => finish(null), THUMB_GIVE_UP_MS);
    video.onerror = () => finish(null);
    video.onloadedmetadata = () => {
      const d = video.duration;
      video.currentTime = Number.isFinite(d) && d > 0 ? Math.min(1, d / 3) : 0;
    };
    video.onseeked = () => {
      const w = video.videoWidth;
      const h = video.videoHeight;
      if (!w || !h) return finish(null);
      const canvas = document.createElement("canvas");
      canvas.width = THUMB_WIDTH;
      canvas.height = Math.max(1, Math.round((THUMB_WIDTH * h) / w));
      const g = canvas.getContext("2d");
      if (!g) return finish(null);
      try {
        g.drawImage(video, 0, 0, canvas.width, canvas.height);
        finish(canvas.toDataURL("image/jpeg", 0.7));
      } catch {
        finish(null);
      }
    };
    video.src = src;
  });
}
