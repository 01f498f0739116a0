// Previews in the studio window: one at a time, at the master volume.

let current: HTMLMediaElement | null = null;

export function soundFile(n: number): string {
  return `media/sfx${String(n).padStart(3, "0")}.mp3`;
}

export function preview(src: string, volume: number): void {
  stopPreview();
  const a = new Audio(src);
  a.volume = Math.min(1, Math.max(0, volume));
  current = a;
  a.play().catch(() => undefined);
}

export function stopPreview(): void {
  if (current) {
    current.pause();
    // Lets go of the file and its decoder now, not at the next collection.
    current.removeAttribute("src");
    current.load();
  }
  current = null;
}
