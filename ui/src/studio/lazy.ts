// The trim tool and the audience book load when first opened; the studio
// itself starts faster without them. The address is built at run time, so the
// bundler leaves these imports to the browser.

type TrimModule = typeof import("../trim");
type AudienceModule = typeof import("../audience");

const cache = new Map<string, Promise<unknown>>();

function load<T>(file: string): Promise<T> {
  let p = cache.get(file);
  if (!p) {
    p = import(/* @vite-ignore */ new URL(file, location.href).href);
    // A failed load may be retried (the program was restarting).
    p.catch(() => cache.delete(file));
    cache.set(file, p);
  }
  return p as Promise<T>;
}

export const loadTrim = () => load<TrimModule>("trim.bundle.js");
export const loadAudience = () => load<AudienceModule>("audience.bundle.js");
