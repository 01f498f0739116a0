// The window's own 40 px title bar: the frameless window has no other.

import type { ComponentChildren } from "preact";
import { windowMessage } from "../lib/ipc";
import type { Texts } from "../lib/i18n";

function startDrag(event: MouseEvent) {
  if (event.button !== 0) return;
  // Buttons and links in the bar keep their clicks.
  if ((event.target as Element | null)?.closest("button, a, input, select, textarea")) return;
  event.preventDefault();
  windowMessage("window:move");
}

export function TitleBar({ t, children }: { t: Texts; children?: ComponentChildren }) {
  return (
    <header class="titlebar" onMouseDown={startDrag}>
      <div class="titlebar-brand" data-testid="drag-area">
        <img src="logo.svg" alt="" width={20} height={20} draggable={false} />
        <span class="titlebar-name">
          <b>PELDRA</b> Studio
        </span>
      </div>
      <div class="titlebar-middle">{children}</div>
      <div class="titlebar-buttons">
        <button
          type="button"
          class="titlebar-button"
          title={t.minimize}
          aria-label={t.minimize}
          data-testid="minimize"
          onClick={() => windowMessage("window:minimize")}
        >
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M2 6.5h8" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
          </svg>
        </button>
        <button
          type="button"
          class="titlebar-button titlebar-close"
          title={t.close}
          aria-label={t.close}
          data-testid="close"
          onClick={() => windowMessage("window:close")}
        >
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M2.5 2.5l7 7m0-7l-7 7" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
          </svg>
        </button>
      </div>
    </header>
  );
}
