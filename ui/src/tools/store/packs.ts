// Which command packs show, running their commands in a session, packs other features add,
// the last pack chosen, and the per-session cPanel detection.
import { create } from "zustand";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { folderOf } from "../../files/view/model/entries";
import { isRemoteSession } from "../model/panel";
import {
  checkCpanel,
  cpanelCheckDue,
  preparePackCommand,
  withPackSetting,
  type CommandPack,
  type CpanelRecord,
  type PackCommand,
  type PackDialogs,
} from "../model/packs";
import { runFromPanel } from "../../terminal/store/panelActions";

const store = () => useTerminalStore.getState();

export function setPackEnabled(id: string, on: boolean): void {
  store().updateSettings({ toolPacks: withPackSetting(store().settings.toolPacks, id, on) });
}

// ---- packs from other features ----

// A pack another feature brings; its own writers, when given, are used instead of the pane's.
export interface ExtraPack extends CommandPack {
  run?: (command: string) => Promise<void>;
  typed?: (command: string) => Promise<void>;
}

export type PackProvider = (sessionId: string) => readonly ExtraPack[];

// Places in the Tools tab that other features fill: a strip at its top and a list above the
// tmux pack's commands.
// Each is a view component taking the session id.
export type ToolsSlot = (props: { sessionId: string }) => unknown;
export interface ToolsSlots {
  strip?: ToolsSlot;
  tmuxList?: ToolsSlot;
}

interface PackExtrasState {
  providers: PackProvider[];
  slots: ToolsSlots;
  lastPack: string | null;
  addProvider: (p: PackProvider) => () => void;
  setSlots: (slots: ToolsSlots) => void;
  choosePack: (id: string) => void;
}

export const usePackExtras = create<PackExtrasState>((set, get) => ({
  providers: [],
  slots: {},
  lastPack: null,
  addProvider: (p) => {
    set({ providers: [...get().providers, p] });
    return () => set({ providers: get().providers.filter((x) => x !== p) });
  },
  setSlots: (slots) => set({ slots: { ...get().slots, ...slots } }),
  choosePack: (id) => set({ lastPack: id }),
}));

export function extraPacks(sessionId: string): ExtraPack[] {
  return usePackExtras.getState().providers.flatMap((p) => [...p(sessionId)]);
}

// ---- running a command ----

export const packDialogs: PackDialogs = {
  prompt: (o) => dialogs.prompt(o),
  confirm: (o) => dialogs.confirm(o),
};

export interface PackWriters {
  run?: (command: string) => Promise<void>;
  typed?: (command: string) => Promise<void>;
}

// Fills the command in and sends it; true when something was sent.
export async function runPackCommand(
  sessionId: string,
  cmd: PackCommand,
  mode: "run" | "type",
  options: { cpanelUser?: string; writers?: PackWriters; ask?: PackDialogs } = {},
): Promise<boolean> {
  const line = await preparePackCommand(cmd, { cpanelUser: options.cpanelUser, confirm: mode === "run" }, options.ask ?? packDialogs);
  if (line === null || !store().sessions[sessionId]) return false;
  if (mode === "run") {
    if (options.writers?.run) await options.writers.run(line);
    else return runFromPanel(sessionId, line);
  } else await (options.writers?.typed ?? ((c: string) => store().typeAtPrompt(sessionId, c)))(line);
  return true;
}

// ---- cPanel detection ----

interface CpanelState {
  records: Record<string, CpanelRecord>;
  // The account a root user works for, per session.
  accounts: Record<string, string>;
  put: (sessionId: string, r: CpanelRecord) => void;
  setAccount: (sessionId: string, account: string) => void;
}

export const useCpanel = create<CpanelState>((set, get) => ({
  records: {},
  accounts: {},
  put: (id, r) => set({ records: { ...get().records, [id]: r } }),
  setAccount: (id, account) => set({ accounts: { ...get().accounts, [id]: account.replace(/\s+/g, "") } }),
}));

export type FolderLister = (sessionId: string, folder: string) => Promise<readonly string[]>;

const listRemote: FolderLister = async (sessionId, folder) =>
  folderOf(await invokeCommand<Record<string, unknown>>("list_remote_directory", { sessionId, dirPath: folder })).items.map((e) => e.name);

export function cpanelDetectable(sessionId: string): boolean {
  const s = store().sessions[sessionId];
  return !!s && isDesktop() && s.status === "connected" && isRemoteSession(s);
}

export async function detectCpanel(sessionId: string, list: FolderLister = listRemote, now: () => number = Date.now): Promise<void> {
  if (!cpanelDetectable(sessionId)) return;
  const before = useCpanel.getState().records[sessionId];
  if (!cpanelCheckDue(before, now())) return;
  const root = store().sessions[sessionId]?.username === "root";
  useCpanel.getState().put(sessionId, { ...(before ?? {}), checking: true, root });
  const after = await checkCpanel((folder) => list(sessionId, folder), root, now);
  useCpanel.getState().put(sessionId, after);
}
