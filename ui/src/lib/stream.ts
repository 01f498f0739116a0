// The program's event streams: one JSON value per server-sent event.

export type StreamState = "connecting" | "open" | "retrying";

export interface StreamHandlers {
  onMessage(value: unknown): void;
  onState?(state: StreamState): void;
}

export interface RetryPolicy {
  firstMs: number;
  maxMs: number;
}

/** Quick first retry (a stream dropped for a full queue comes back at once), then back off. */
export const DEFAULT_RETRY: RetryPolicy = { firstMs: 300, maxMs: 5000 };

/**
 * Opens `url` (relative to the page, normally "events") and keeps it open.
 * EventSource retries dropped connections by itself but gives up for good on an
 * error status such as the 503 of a full hub, so every error is handled here
 * the same way: close, wait, open a fresh one. Returns a function that stops it.
 */
export function openStream(url: string, handlers: StreamHandlers, retry: RetryPolicy = DEFAULT_RETRY): () => void {
  let source: EventSource | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let delay = retry.firstMs;
  let stopped = false;

  const setState = (state: StreamState) => handlers.onState?.(state);

  const connect = () => {
    timer = null;
    if (stopped) return;
    setState("connecting");
    const es = new EventSource(url);
    source = es;
    es.onopen = () => {
      delay = retry.firstMs;
      setState("open");
    };
    es.onmessage = (event: MessageEvent<string>) => {
      let value: unknown;
      try {
        value = JSON.parse(event.data);
      } catch {
        return; // not one of ours
      }
      handlers.onMessage(value);
    };
    es.onerror = () => {
      es.close();
      if (source !== es || stopped) return;
      source = null;
      setState("retrying");
      timer = setTimeout(connect, delay);
      delay = Math.min(delay * 2, retry.maxMs);
    };
  };

  connect();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    source?.close();
    source = null;
  };
}
