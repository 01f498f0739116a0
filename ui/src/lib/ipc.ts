// Talking to the program: IPC commands over HTTP and the three window messages.

export type Result<T> = { ok: true; value: T } | { ok: false; error: string };

/** Error text for a command that never got an answer from the program. */
export const NETWORK_ERROR = "network";

/**
 * Runs one IPC command. Commands are POSTs to `<command name>` relative to the page
 * (the page lives at /<key>/index.html, so this lands on /<key>/<command name>),
 * with exactly `application/json`: the program refuses any other content type.
 * A failed command answers 400 with its error text as a JSON string.
 */
export async function command<T = unknown>(name: string, arg: unknown = null, options: { keepalive?: boolean } = {}): Promise<Result<T>> {
  const body = JSON.stringify(arg === undefined ? null : arg);
  let response: Response;
  try {
    response = await fetch(name, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
      cache: "no-store",
      credentials: "same-origin",
      // A save while the window closes must outlive the page; browsers cap such bodies at 64 KiB.
      keepalive: options.keepalive === true && body.length < 60000,
    });
  } catch {
    return { ok: false, error: NETWORK_ERROR };
  }
  return readReply<T>(response);
}

/** Uploads a cut clip; the program answers with its media record. */
export async function saveCut<T = unknown>(blob: Blob, type: string): Promise<Result<T>> {
  let response: Response;
  try {
    response = await fetch("saveCut", { method: "POST", headers: { "Content-Type": type }, body: blob, cache: "no-store" });
  } catch {
    return { ok: false, error: NETWORK_ERROR };
  }
  return readReply<T>(response);
}

async function readReply<T>(response: Response): Promise<Result<T>> {
  let value: unknown = null;
  try {
    value = JSON.parse(await response.text());
  } catch {
    // A reply that is not JSON is treated like an empty one.
  }
  if (response.ok) return { ok: true, value: value as T };
  if (response.status === 400 && typeof value === "string") return { ok: false, error: value };
  return { ok: false, error: `HTTP ${response.status}` };
}

export type WindowMessage = "window:move" | "window:minimize" | "window:close";

interface IpcChannel {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    /** The embedded browser's message channel; absent in an ordinary browser tab. */
    ipc?: IpcChannel;
  }
}

/** Asks the program to move, minimise or close its window; false when not in the program's window. */
export function windowMessage(message: WindowMessage): boolean {
  const channel = window.ipc;
  if (!channel || typeof channel.postMessage !== "function") return false;
  try {
    channel.postMessage(message);
    return true;
  } catch {
    return false;
  }
}

/** True when the page runs inside the program's own window. */
export function inStudioWindow(): boolean {
  return typeof window.ipc?.postMessage === "function";
}
