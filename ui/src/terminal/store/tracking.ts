// What the store follows inside a session: the typed line and the commands it yields (history,
// tmux starts, the completion watch), and tmux on the host (entering and leaving it on screen,
// scans, and the actions that drive it with its prefix key).
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { isLocalTarget } from "../../hosts/model/normalise";
import { recentOutput, sendInput } from "../output/channel";
import { notifyCompletion } from "../widget/chime";
import { writeNotice } from "../widget/registry";
import { feedTypedLine, tmuxStart, type TypedLine } from "../model/typedLine";
import {
  NO_TMUX,
  attachedAfterScan,
  detectedSessions,
  newSessionName,
  prefixKeys,
  shellQuoted,
  tmuxQuoted,
  type TmuxScan,
  type TmuxState,
} from "../model/tmux";
import type { Session, SessionParams } from "../model/records";
import { patchSession } from "./sessions";
import type { StoreAccess } from "./types";

export const HISTORY_LIMIT = 1_000;
const PASSWORD_TAIL = 200;
const COMPLETION_QUIET_MS = 2_500;
const TYPED_EXPECT_MS = 10_000;
const CONNECT_EXPECT_MS = 30_000;
const SCREEN_SCAN_MS = 800;
const FIRST_SCAN_MS = 2_500;
const RESCAN_MS = 60_000;
const PROMPT_OPEN_MS = 200;

const typedLines = new Map<string, TypedLine>();
const expectations = new Map<string, { name: string | null; until: number }>();
const rescans = new Map<string, ReturnType<typeof setInterval>>();
const scanning = new Set<string>();
const delayedScans = new Map<string, ReturnType<typeof setTimeout>>();
const watches = new Map<string, { command: string; timer: ReturnType<typeof setTimeout> | null }>();

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function tmuxOf(s: Session | undefined): TmuxState {
  return { ...NO_TMUX, ...(s?.tmux as Partial<TmuxState> | undefined) };
}

const patch = (a: StoreAccess, id: string, fields: Partial<Session>) => patchSession(a.set, a.get, id, fields);

function patchTmux(a: StoreAccess, id: string, fields: Partial<TmuxState>): void {
  const cur = a.get().sessions[id];
  if (cur) patch(a, id, { tmux: { ...tmuxOf(cur), ...fields } });
}

export function typedLineOf(id: string): TypedLine {
  return typedLines.has(id) ? typedLines.get(id)! : "";
}

export function expectTmux(id: string, name: string | null, ms: number): void {
  expectations.set(id, { name, until: Date.now() + ms });
}

// A session that connects into a persistent session or with a tmux startup command.
export function expectTmuxOnConnect(id: string, params: SessionParams): void {
  if (params.persistentName) return expectTmux(id, params.persistentName, CONNECT_EXPECT_MS);
  const start = params.protocol === "ssh" && !isLocalTarget(params.host, params.username) ? tmuxStartIn(params.startupCommand) : null;
  if (start) expectTmux(id, start.name, CONNECT_EXPECT_MS);
}

function tmuxStartIn(command: string | null): { name: string | null } | null {
  return command ? tmuxStart(command) : null;
}

export function appendHistory(history: readonly string[], commands: readonly string[]): string[] {
  const next = [...history, ...commands.map((c) => c.trim()).filter((c) => c !== "")];
  return next.length > HISTORY_LIMIT ? next.slice(-HISTORY_LIMIT) : next;
}

function onCommand(a: StoreAccess, id: string, command: string): void {
  const s = a.get().sessions[id];
  if (!s) return;
  const start = tmuxStart(command);
  if (start && !tmuxOf(s).inTmux) expectTmux(id, start.name, TYPED_EXPECT_MS);
  patch(a, id, { history: appendHistory(s.history ?? [], [command]) });
  if (s.notifyOnCompletion === true) {
    const old = watches.get(id);
    if (old?.timer) clearTimeout(old.timer);
    watches.set(id, { command, timer: null });
    restartWatch(a, id);
  }
}

// Everything sent to a session passes here, in the order it was sent.
export function feedTyped(a: StoreAccess, id: string, data: string): void {
  const { line, commands } = feedTypedLine(typedLineOf(id), data, () => recentOutput(id, PASSWORD_TAIL));
  typedLines.set(id, line);
  for (const c of commands) onCommand(a, id, c);
}

function restartWatch(a: StoreAccess, id: string): void {
  const w = watches.get(id);
  if (!w) return;
  if (w.timer) clearTimeout(w.timer);
  w.timer = setTimeout(() => {
    watches.delete(id);
    const s = a.get().sessions[id];
    if (s?.notifyOnCompletion !== true) return;
    void notifyCompletion(w.command, (s.customName as string | undefined) || s.name);
    patch(a, id, { notifyOnCompletion: false });
  }, COMPLETION_QUIET_MS);
}

// Each output event of a session; `connectedNow` on its first.
export function onTrackedOutput(a: StoreAccess, id: string, connectedNow: boolean): void {
  restartWatch(a, id);
  if (connectedNow && !a.get().sessions[id]?.protocol) scanLater(a, id, FIRST_SCAN_MS);
}

function scanLater(a: StoreAccess, id: string, ms: number): void {
  const old = delayedScans.get(id);
  if (old !== undefined) clearTimeout(old);
  delayedScans.set(
    id,
    setTimeout(() => {
      delayedScans.delete(id);
      void scanTmuxSessions(a, id);
    }, ms),
  );
}

export function onScreen(a: StoreAccess, id: string, screen: "alternate" | "normal"): void {
  const s = a.get().sessions[id];
  if (!s) return;
  if (screen === "alternate") {
    const exp = expectations.get(id);
    if (!exp || exp.until < Date.now()) return;
    expectations.delete(id);
    patchTmux(a, id, { inTmux: true, attachedSession: exp.name });
    scanLater(a, id, SCREEN_SCAN_MS);
  } else if (tmuxOf(s).inTmux) {
    expectations.delete(id);
    patchTmux(a, id, { inTmux: false, attachedSession: null });
    scanLater(a, id, SCREEN_SCAN_MS);
  }
}

function stopRescans(id: string): void {
  const t = rescans.get(id);
  if (t !== undefined) clearInterval(t);
  rescans.delete(id);
}

export async function scanTmuxSessions(a: StoreAccess, id: string): Promise<void> {
  if (!isDesktop() || scanning.has(id) || !a.get().sessions[id]) return;
  scanning.add(id);
  patchTmux(a, id, { isScanning: true });
  try {
    const scan = await invokeCommand<TmuxScan>("list_tmux_sessions", { sessionId: id });
    const s = a.get().sessions[id];
    if (!s) return;
    const t = tmuxOf(s);
    const listed = detectedSessions(scan ?? {});
    const available = scan?.available === true;
    const inTmux = t.inTmux && available;
    const method = typeof scan?.method === "string" ? scan.method : null;
    patch(a, id, {
      tmux: {
        ...t,
        available,
        prefix: typeof scan?.prefix === "string" ? scan.prefix : null,
        method,
        scannedAt: Date.now(),
        error: null,
        inTmux,
        attachedSession: attachedAfterScan(t.attachedSession, inTmux, listed),
      },
      detectedTmuxSessions: listed,
    });
    if (available && method !== "pty") {
      if (!rescans.has(id))
        rescans.set(
          id,
          setInterval(() => {
            if (a.get().sessions[id]?.status === "connected") void scanTmuxSessions(a, id);
            else stopRescans(id);
          }, RESCAN_MS),
        );
    } else stopRescans(id);
  } catch (e) {
    stopRescans(id);
    patchTmux(a, id, { error: message(e), scannedAt: Date.now() });
  } finally {
    scanning.delete(id);
    patchTmux(a, id, { isScanning: false });
  }
}

// Sends what the user would type and feeds it to the typed line.
export async function typeText(a: StoreAccess, id: string, text: string): Promise<void> {
  await sendInput(id, text);
  feedTyped(a, id, text);
}

async function tmuxAction(a: StoreAccess, id: string, failure: string, run: (s: Session, t: TmuxState) => Promise<void>): Promise<void> {
  const s = a.get().sessions[id];
  if (!s) return;
  try {
    await run(s, tmuxOf(s));
  } catch (e) {
    writeNotice(id, failure + message(e), "error");
  }
}

// tmux opens its command prompt only after it has handled the keys that ask for it: a line in
// the same read, or right behind it, goes to the pane. The line gets a write of its own a moment later.
export async function typeAtTmuxPrompt(id: string, openKeys: string, line: string): Promise<void> {
  await sendInput(id, openKeys);
  await new Promise((r) => setTimeout(r, PROMPT_OPEN_MS));
  await sendInput(id, line);
}

export function attachTmux(a: StoreAccess, id: string, name: string): Promise<void> {
  return tmuxAction(a, id, "Could not attach to tmux session: ", async (_s, t) => {
    if (t.inTmux) {
      await typeAtTmuxPrompt(id, prefixKeys(t.prefix) + ":", "switch-client -t " + tmuxQuoted(name) + "\r");
      patchTmux(a, id, { attachedSession: name });
      scanLater(a, id, SCREEN_SCAN_MS);
    } else {
      await typeText(a, id, "tmux attach-session -t " + shellQuoted(name) + "\r");
      expectTmux(id, name, TYPED_EXPECT_MS);
    }
  });
}

export function detachTmux(a: StoreAccess, id: string): Promise<void> {
  return tmuxAction(a, id, "Could not detach: ", async (_s, t) => {
    if (t.inTmux) await sendInput(id, prefixKeys(t.prefix) + "d");
  });
}

export function newTmuxSession(a: StoreAccess, id: string, wanted?: string): Promise<void> {
  const name = newSessionName(wanted);
  return tmuxAction(a, id, "Could not start tmux: ", async (_s, t) => {
    if (t.inTmux) {
      await typeAtTmuxPrompt(id, prefixKeys(t.prefix) + ":", "new-session" + (name ? " -s " + tmuxQuoted(name) : "") + "\r");
      patchTmux(a, id, { attachedSession: name || null });
      scanLater(a, id, SCREEN_SCAN_MS);
    } else {
      await typeText(a, id, "tmux new-session" + (name ? " -s " + shellQuoted(name) : "") + "\r");
      expectTmux(id, name || null, TYPED_EXPECT_MS);
    }
  });
}

// A session's end: it has left tmux, and nothing is rescanned.
export function onTrackedEnd(a: StoreAccess, id: string): void {
  expectations.delete(id);
  stopRescans(id);
  const s = a.get().sessions[id];
  if (s && tmuxOf(s).inTmux) patchTmux(a, id, { inTmux: false, attachedSession: null });
}

export function forgetTracking(id: string): void {
  typedLines.delete(id);
  expectations.delete(id);
  stopRescans(id);
  scanning.delete(id);
  const d = delayedScans.get(id);
  if (d !== undefined) clearTimeout(d);
  delayedScans.delete(id);
  const w = watches.get(id);
  if (w?.timer) clearTimeout(w.timer);
  watches.delete(id);
}
