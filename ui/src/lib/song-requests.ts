// Song requests from chat: messages that start with the streamer's command
// (for example "!song"), kept newest first for a one-click Spotify search.

export interface SongRequest {
  id: number;
  /** The viewer's stable key, for banning. */
  key: string;
  name: string;
  query: string;
  at: number;
}

export const MAX_SONG_REQUESTS = 50;
/** Spotify takes at most this many characters of a search. */
export const MAX_SONG_QUERY = 120;
export const DEFAULT_SONG_COMMAND = "!song";

export class SongRequests {
  items: SongRequest[] = [];
  /** Viewer key → name, for the list of who is blocked. */
  banned = new Map<string, string>();
  private nextId = 1;

  /** Takes a chat message; true when it became a request. */
  chat(songCommand: string, viewer: { key: string; name: string }, comment: string, now: number): boolean {
    const command = songCommand.trim().toLowerCase();
    if (!command || this.banned.has(viewer.key)) return false;
    const text = comment.trim();
    if (text.toLowerCase() !== command && !text.toLowerCase().startsWith(command + " ")) return false;
    const query = [...text.slice(command.length).trim()].slice(0, MAX_SONG_QUERY).join("");
    if (!query) return false;
    this.items = [{ id: this.nextId++, key: viewer.key, name: viewer.name, query, at: now }, ...this.items].slice(0, MAX_SONG_REQUESTS);
    return true;
  }

  remove(id: number): void {
    this.items = this.items.filter((r) => r.id !== id);
  }

  clear(): void {
    this.items = [];
  }

  /** Drops the viewer's requests and ignores their next ones. */
  ban(key: string): void {
    const name = this.items.find((r) => r.key === key)?.name ?? key;
    this.banned = new Map(this.banned).set(key, name);
    this.items = this.items.filter((r) => r.key !== key);
  }

  unban(key: string): void {
    const next = new Map(this.banned);
    next.delete(key);
    this.banned = next;
  }
}
