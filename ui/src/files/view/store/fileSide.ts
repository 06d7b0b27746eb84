// The two sides a file pane reads and changes: a session's host through the session's file
// commands, and this computer through the local ones. Errors pass through unchanged.
import { invokeCommand } from "../../../bridge/bridge";
import { folderOf, joinPath, type Folder, type PathInfo } from "../model/entries";

export type Side = "remote" | "local";

export interface FileSide {
  side: Side;
  list(dir: string): Promise<Folder>;
  mkdir(path: string): Promise<void>;
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<string>;
  copy(from: string, to: string): Promise<string>;
  stat(path: string): Promise<PathInfo | null>;
  join(dir: string, name: string): string;
}

const orTarget = (to: string) => (r: unknown) => (typeof r === "string" && r ? r : to);

export function remoteSide(sessionId: string): FileSide {
  return {
    side: "remote",
    list: async (dir) => folderOf(await invokeCommand<Record<string, unknown>>("list_remote_directory", { sessionId, dirPath: dir.trim() })),
    mkdir: async (path) => void (await invokeCommand("remote_mkdir", { sessionId, path })),
    remove: async (path) => void (await invokeCommand("remote_delete", { sessionId, path })),
    rename: (from, to) => invokeCommand("remote_rename", { sessionId, from, to }).then(orTarget(to)),
    copy: (from, to) => invokeCommand("remote_copy", { sessionId, from, to }).then(orTarget(to)),
    stat: (path) => invokeCommand<PathInfo | null>("remote_stat", { sessionId, path }),
    join: joinPath,
  };
}

export function localSide(): FileSide {
  return {
    side: "local",
    list: async (dir) => folderOf(await invokeCommand<Record<string, unknown>>("local_list_directory", { dirPath: dir.trim() })),
    mkdir: async (path) => void (await invokeCommand("local_mkdir", { path })),
    remove: async (path) => void (await invokeCommand("local_delete", { path })),
    rename: (from, to) => invokeCommand("local_rename", { from, to }).then(orTarget(to)),
    copy: (from, to) => invokeCommand("local_copy", { from, to }).then(orTarget(to)),
    stat: (path) => invokeCommand<PathInfo | null>("local_stat", { path }),
    join: joinPath,
  };
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}
