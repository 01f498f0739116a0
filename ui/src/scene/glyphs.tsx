// Line icons drawn for the overlays, in the text colour.

const PATHS: Record<string, string> = {
  trophy: "M8 4h16v5a8 8 0 0 1-16 0zM8 7H4a4 4 0 0 0 4 6M24 7h4a4 4 0 0 1-4 6M16 17v5M11 27h10M12 22h8v5h-8z",
  swords: "M5 5l12 12M5 5h5M5 5v5M27 5L15 17M27 5h-5M27 5v5M9 19l-4 4 4 4 4-4M23 19l4 4-4 4-4-4",
  flag: "M7 28V5M7 6h16l-4 5 4 5H7",
  heart: "M16 27S4 20 4 11.5A6.5 6.5 0 0 1 16 8a6.5 6.5 0 0 1 12 3.5C28 20 16 27 16 27z",
  eye: "M3 16s5-9 13-9 13 9 13 9-5 9-13 9-13-9-13-9zM16 12a4 4 0 1 1 0 8 4 4 0 0 1 0-8z",
  user: "M16 15a5 5 0 1 0 0-10 5 5 0 0 0 0 10zM6 27a10 10 0 0 1 20 0",
  spark: "M16 3v7M16 22v7M3 16h7M22 16h7M7 7l4.5 4.5M20.5 20.5L25 25M25 7l-4.5 4.5M11.5 20.5L7 25",
  bolt: "M18 3L6 18h9l-2 11 12-15h-9z",
  chat: "M5 7h22v14H13l-6 5v-5H5z",
  share: "M20 6l7 7-7 7M27 13H13a8 8 0 0 0-8 8v3",
  star: "M16 4l3.6 7.6 8.4 1-6.2 5.7 1.7 8.3L16 22.4l-7.5 4.2 1.7-8.3L4 12.6l8.4-1z",
  clock: "M16 28a12 12 0 1 0 0-24 12 12 0 0 0 0 24zM16 9v7l5 3",
};

export type GlyphName = keyof typeof PATHS;

export function Glyph({ name, class: cls = "glyph", filled = false }: { name: string; class?: string; filled?: boolean }) {
  return (
    <svg class={cls} viewBox="0 0 32 32" aria-hidden="true">
      <path d={PATHS[name] ?? PATHS.spark} fill={filled ? "currentColor" : "none"} stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
