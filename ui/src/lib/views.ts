// The overlay views a broadcasting program can load (overlay.html?view=<view>).

export const VIEWS = ["all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"] as const;

export type View = (typeof VIEWS)[number];

export function isView(value: unknown): value is View {
  return typeof value === "string" && (VIEWS as readonly string[]).includes(value);
}
