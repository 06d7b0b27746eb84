// The core's log commands, each with the folder setting.
import { invokeCommand } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { folderArg } from "../model/settings";

export interface LogFileInfo {
  name: string;
  path: string;
  size: number;
  modified: number;
  kind: "log" | "jsonl" | "cast";
  active: boolean;
}

export interface LogContent {
  text: string;
  truncated: boolean;
}

function folder(): string | null {
  return folderArg(useTerminalStore.getState().settings);
}

export const logCommands = {
  list: () => invokeCommand<LogFileInfo[]>("session_log_list", { folder: folder() }),
  read: (name: string) => invokeCommand<LogContent>("session_log_read", { folder: folder(), name }),
  remove: (name: string) => invokeCommand<void>("session_log_delete", { folder: folder(), name }),
  openFolder: () => invokeCommand<void>("session_log_open_folder", { folder: folder() }),
  defaultDir: () => invokeCommand<string>("session_log_default_dir"),
  start: (name: string, ext: "log" | "cast", header: string) =>
    invokeCommand<{ id: number; path: string; name: string }>("session_log_start", { folder: folder(), name, ext, header }),
  write: (id: number, data: string) => invokeCommand<void>("session_log_write", { id, data }),
  stop: (id: number) => invokeCommand<void>("session_log_stop", { id }),
  appendLine: (name: string, line: string) => invokeCommand<void>("session_log_append_line", { folder: folder(), name, line }),
};

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export interface LogSearchFile {
  name: string;
  kind: "log" | "jsonl";
  modified: number;
  matches: { line: number; text: string }[];
  more: boolean;
}

export interface LogSearchResult {
  files: LogSearchFile[];
  filesSearched: number;
  truncated: boolean;
}

export const SEARCH_MAX_RESULTS = 500;

export function searchLogs(query: string, caseSensitive: boolean): Promise<LogSearchResult> {
  return invokeCommand<LogSearchResult>("session_log_search", { folder: folder(), query, caseSensitive, maxResults: SEARCH_MAX_RESULTS });
}
