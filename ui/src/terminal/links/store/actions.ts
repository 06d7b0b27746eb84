// What the link menu and the modifier click do with a link: open or reveal a path, copy the
// text, type a ping, or connect to an address after asking.
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { dialogs } from "../../../shell/store/dialogs";
import { isLocalSessionRecord, type SavedHost } from "../../../hosts/model/normalise";
import { useTerminalStore } from "../../store";
import { terminalCwd } from "../../store/shellIntegration";
import { showSessionNotice } from "../../store/sessionNotices";
import { NOTICE_MS } from "../../model/shellMarks";
import { writeNotice } from "../../widget/registry";
import { openRegisteredFilesPanel } from "../../store/paneCallbacks";
import { useFileEditorStore } from "../../../editor/store/editorStore";
import { folderToShow, isIpv6Link, pingCommand, resolveLocalPath, resolvePosixPath, type DetectedLink } from "../model/detect";

interface SessionView {
  isLocalFolder?: unknown;
  hostId?: unknown;
  host?: unknown;
  protocol?: unknown;
  username?: unknown;
  projectPath?: unknown;
  currentWorkingDirectory?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function isLocalSession(s: SessionView | undefined): boolean {
  return !!s && isLocalSessionRecord({ ...s, protocol: undefined });
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface LinkEntry {
  label: string;
  hint?: string;
  run: () => void | Promise<void>;
}

export type LinkMenuRow = LinkEntry | "separator";

const COPY_SHOWN = 60;

export function copiedToast(t: string): string {
  return "Copied " + (t.length > COPY_SHOWN ? t.slice(0, COPY_SHOWN - 3) + "..." : t);
}

export async function copyLinkText(sessionId: string, t: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(t);
    showSessionNotice(sessionId, copiedToast(t), NOTICE_MS, "success");
  } catch {
    showSessionNotice(sessionId, "Couldn't copy to the clipboard", NOTICE_MS, "error");
  }
}

export interface ConnectPlan {
  saved?: SavedHost;
  user?: string;
  port: number;
}

const isSshHost = (h: SavedHost) => !h.protocol || h.protocol === "ssh";

// The saved host a link names, and the user and port to connect with; null when no user is known.
export function connectPlan(link: DetectedLink, hosts: SavedHost[], current: SessionView | undefined): ConnectPlan | null {
  const host = (link.host ?? "").toLowerCase();
  const saved = hosts.find(
    (h) =>
      isSshHost(h) &&
      text(h.host).trim().toLowerCase() === host &&
      (link.port === undefined || (h.port ?? 22) === link.port) &&
      (link.user === undefined || h.username === link.user),
  );
  const currentUser = current && current.isLocalFolder !== true && !current.protocol ? text(current.username) || undefined : undefined;
  const user = link.user ?? (saved?.username || undefined) ?? currentUser;
  const port = link.port ?? saved?.port ?? 22;
  if (!saved && !user) return null;
  return { saved, user, port };
}

export function connectTarget(link: DetectedLink, plan: ConnectPlan): string {
  const host = isIpv6Link(link) ? "[" + link.host + "]" : (link.host ?? "");
  return (plan.user ? plan.user + "@" : "") + host + (plan.port !== 22 ? ":" + plan.port : "");
}

export function connectMessage(link: DetectedLink, plan: ConnectPlan): string {
  const target = connectTarget(link, plan);
  if (plan.saved) return "Opens a new session to your saved host \"" + (plan.saved.name ?? plan.saved.host ?? "") + "\" (" + target + ").";
  return "Opens a new SSH session to " + target + ". It signs in with your SSH agent or keys, or asks for a password.";
}

async function connectToLink(sessionId: string, link: DetectedLink): Promise<void> {
  const st = useTerminalStore.getState();
  const plan = connectPlan(link, st.savedHosts, st.sessions[sessionId] as SessionView | undefined);
  if (!plan) {
    showSessionNotice(sessionId, "Write it as user@host to connect", NOTICE_MS, "error");
    return;
  }
  const yes = await dialogs.confirm({ title: "Connect to this host?", message: connectMessage(link, plan), confirmText: "Connect" });
  if (!yes) return;
  if (plan.saved) {
    useTerminalStore.getState().createSession(plan.saved);
    return;
  }
  const h = link.host ?? "";
  useTerminalStore.getState().createSession({
    id: "link-" + Date.now().toString(36),
    name: h,
    host: h,
    port: plan.port,
    username: plan.user,
    authType: "agent",
    tags: [],
  });
}

function pingIn(sessionId: string, link: DetectedLink): Promise<void> {
  return useTerminalStore.getState().typeAtPrompt(sessionId, pingCommand(link));
}

const sessionOf = (id: string) => useTerminalStore.getState().sessions[id] as SessionView | undefined;

// The local path a link names, or the path on the server (asking when the folder is unknown).
async function resolvedPath(sessionId: string, link: DetectedLink): Promise<string | null> {
  const s = sessionOf(sessionId);
  const path = link.path ?? link.text;
  if (isLocalSession(s)) return resolveLocalPath(path, terminalCwd(sessionId) ?? (text(s?.projectPath) || null));
  const known = resolvePosixPath(path, terminalCwd(sessionId));
  if (known) return known;
  const cwd = text(s?.currentWorkingDirectory);
  const proposed = resolvePosixPath(path, cwd.startsWith("/") || cwd.startsWith("~") ? cwd : "~") ?? path;
  const answer = await dialogs.prompt({
    title: "Open file",
    message: "The shell doesn't report its folder (see Shell integration in the pane menu). Check the full path:",
    inputLabel: "Path on the server",
    defaultValue: proposed,
    confirmText: "Open",
  });
  return answer && answer.trim() ? answer.trim() : null;
}

export async function openPathLink(sessionId: string, link: DetectedLink): Promise<void> {
  const path = await resolvedPath(sessionId, link);
  if (!path) return;
  if (isLocalSession(sessionOf(sessionId))) {
    if (!isDesktop()) return;
    try {
      await invokeCommand("reveal_local_path", { path });
    } catch (e) {
      writeNotice(sessionId, errorText(e), "error");
    }
    return;
  }
  const s = useTerminalStore.getState().sessions[sessionId];
  if (s) void useFileEditorStore.getState().openFile({ name: path.split("/").pop() || path, path }, s);
}

async function showInFilesPanel(sessionId: string, link: DetectedLink): Promise<void> {
  const path = await resolvedPath(sessionId, link);
  if (path) openRegisteredFilesPanel(sessionId, folderToShow(path));
}

export function linkMenuRows(sessionId: string, link: DetectedLink): LinkMenuRow[] {
  const st = useTerminalStore.getState();
  const s = st.sessions[sessionId] as SessionView | undefined;
  if (link.kind === "path") {
    const copy: LinkEntry = { label: "Copy path", run: () => copyLinkText(sessionId, link.path ?? link.text) };
    if (isLocalSession(s)) return [{ label: "Show in folder", run: () => openPathLink(sessionId, link) }, copy];
    const edit: LinkEntry = { label: "Open in editor", run: () => openPathLink(sessionId, link) };
    // Serial and telnet sessions have no Files panel.
    return s?.protocol ? [edit, copy] : [edit, { label: "Show in Files panel", run: () => showInFilesPanel(sessionId, link) }, copy];
  }
  const plan = connectPlan(link, st.savedHosts, s);
  const hint = plan?.saved ? "Saved host" : plan?.user ? "as " + plan.user : undefined;
  return [
    { label: "Connect\u2026", hint, run: () => connectToLink(sessionId, link) },
    { label: "Copy " + (link.kind === "ip" ? "address" : "host name"), run: () => copyLinkText(sessionId, link.host ?? link.text) },
    "separator",
    { label: "Ping in this terminal", hint: "Types it", run: () => pingIn(sessionId, link) },
  ];
}
