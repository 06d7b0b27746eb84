// Path completions from listings of the session's folders on its host, each listing kept for
// 20 seconds (60 at most), and the home folder kept per session.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { isRemoteSshSession } from "../../forwards/model/tunnels";
import type { Session } from "../../terminal/model/records";
import { LISTINGS_KEPT, LISTING_KEPT_MS, folderToList, pathItems, pathQuery, type ListedEntry } from "../model/paths";
import type { Suggestion } from "../model/smartHistory";

export interface Listing {
  path: string;
  entries: ListedEntry[];
}

export type Lister = (sessionId: string, dir: string) => Promise<Listing>;

export const listRemote: Lister = async (sessionId, dir) => {
  const r = await invokeCommand<{ path?: unknown; items?: unknown }>("list_remote_directory", { sessionId, dirPath: dir });
  const items = Array.isArray(r?.items) ? (r.items as { name?: unknown; is_directory?: unknown }[]) : [];
  return {
    path: typeof r?.path === "string" ? r.path : dir,
    entries: items.filter((i) => typeof i.name === "string").map((i) => ({ name: i.name as string, isDirectory: i.is_directory === true })),
  };
};

export interface PathDeps {
  list: Lister;
  now: () => number;
  desktop: () => boolean;
}

export function makePathSuggester(deps: PathDeps) {
  const listings = new Map<string, { at: number; entries: ListedEntry[] }>();
  const homes = new Map<string, string>();

  async function listed(sessionId: string, dir: string): Promise<ListedEntry[]> {
    const key = sessionId + "\u0000" + dir;
    const kept = listings.get(key);
    if (kept && deps.now() - kept.at < LISTING_KEPT_MS) return kept.entries;
    const { entries } = await deps.list(sessionId, dir);
    listings.delete(key);
    listings.set(key, { at: deps.now(), entries });
    while (listings.size > LISTINGS_KEPT) listings.delete(listings.keys().next().value as string);
    return entries;
  }

  async function home(sessionId: string): Promise<string | null> {
    const kept = homes.get(sessionId);
    if (kept) return kept;
    const { path } = await deps.list(sessionId, "");
    homes.set(sessionId, path);
    return path;
  }

  // `working` is the tracker's folder, else the prompt's, else the session's known one.
  return async function pathSuggestions(session: Session, typed: string, working: string | null, max?: number): Promise<Suggestion[]> {
    if (!deps.desktop() || session.status !== "connected" || !isRemoteSshSession(session)) return [];
    const q = pathQuery(typed);
    if (!q) return [];
    try {
      const needsHome = q.folder.startsWith("~") || (!q.folder.startsWith("/") && (working ?? "").startsWith("~"));
      const dir = folderToList(q.folder, { home: needsHome ? await home(session.id) : null, working });
      if (dir === null) return [];
      return pathItems(await listed(session.id, dir), q, max);
    } catch {
      return [];
    }
  };
}

export const pathSuggestions = makePathSuggester({ list: listRemote, now: () => Date.now(), desktop: isDesktop });

export type PathSuggester = ReturnType<typeof makePathSuggester>;
