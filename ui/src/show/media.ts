// The media library as the studio keeps it in its settings: import through the
// program's file dialog, clips saved from the trim tool, delete.

import { isObject } from "../lib/json";
import { ALERT_KINDS, type MediaRecord } from "../lib/settings";
import type { ShowContext } from "./context";

export class MediaController {
  constructor(private ctx: ShowContext, private busy: Set<string>) {}

  async importFiles(): Promise<void> {
    const ctx = this.ctx;
    this.busy.add("import");
    ctx.changed(false);
    const r = await ctx.deps.command<unknown>("import", ctx.settings.lang);
    this.busy.delete("import");
    if (!r.ok) {
      ctx.notify("importFailed", r.error, "error");
      return;
    }
    const added = (Array.isArray(r.value) ? r.value : []).filter(isObject);
    if (!added.length) return ctx.changed(false);
    ctx.update((s) => {
      s.media = [...(added as unknown as MediaRecord[]), ...s.media];
    });
    ctx.notify("imported", String(added.length));
  }

  add(record: MediaRecord): void {
    this.ctx.update((s) => {
      s.media = [record, ...s.media.filter((m) => m.id !== record.id)];
    });
  }

  async remove(id: string): Promise<boolean> {
    const r = await this.ctx.deps.command("deleteMedia", id);
    if (!r.ok) {
      this.ctx.notify("deleteFailed", r.error, "error");
      return false;
    }
    this.ctx.update((s) => {
      s.media = s.media.filter((m) => m.id !== id);
      for (const p of s.profiles) for (const k of ALERT_KINDS) if (p.rules[k].media === id) p.rules[k].media = "";
    });
    return true;
  }
}
