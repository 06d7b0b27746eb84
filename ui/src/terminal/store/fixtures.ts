// Small records for the store's unit tests.
import type { Workspace } from "../../shell/model/workspaces";
import type { Session } from "../model/records";

export function ws(id: string, sessionIds: string[] = [], extra: Partial<Workspace> = {}): Workspace {
  return { id, name: id, layoutMode: "tiling", tilingLayout: "single", sessionIds, activeSessionId: sessionIds[0] ?? null, ...extra };
}

export function session(id: string, extra: Partial<Session> = {}): Session {
  return {
    id,
    hostId: "h",
    name: id,
    host: "example.org",
    port: 22,
    username: "u",
    status: "connected",
    reconnectAttempts: 0,
    autoReconnect: true,
    reconnectIntervalSec: 5,
    currentWorkingDirectory: "~",
    history: [],
    ...extra,
  };
}

// A key pressed on `target`; answers whether the page took it (its default prevented).
export function press(target: Element, code: string, key: string, mods: KeyboardEventInit = {}): boolean {
  const e = new KeyboardEvent("keydown", { code, key, bubbles: true, cancelable: true, ...mods });
  return !target.dispatchEvent(e);
}
