// What the layouts show of a session: its label, address and status, read from the record.
import { isLocalSessionRecord } from "../../../hosts/model/normalise";
import type { StatusDotProps } from "./types";

export interface SessionLike {
  id: string;
  name?: unknown;
  customName?: unknown;
  host?: unknown;
  port?: unknown;
  username?: unknown;
  protocol?: unknown;
  status?: unknown;
  isProcessing?: unknown;
  isLocalFolder?: unknown;
  projectPath?: unknown;
  hostId?: unknown;
  accentColor?: unknown;
  [k: string]: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function sessionLabel(s: SessionLike, hostName?: string): string {
  const custom = text(s.customName).trim();
  if (custom) return custom;
  if (s.isLocalFolder !== true && hostName?.trim()) return hostName.trim();
  return text(s.name);
}

export function shownName(s: SessionLike): string {
  return text(s.customName).trim() || text(s.name);
}

export interface PaneTitle {
  title: string;
  // The address in small type beside a name, where there is room.
  detail: string;
  tooltip: string;
  // While connecting: "Connecting…", then the folder when one is known.
  connecting: string[];
}

// The pane header's title. A saved host's name stands as the pane's name, as it does on its
// tab; local shells and folders show their name, as serial and telnet sessions do.
export function paneTitle(s: SessionLike, hostName?: string): PaneTitle {
  const name = text(s.name);
  const user = text(s.username);
  const address = (user ? user + "@" : "") + text(s.host);
  const custom = text(s.customName).trim() || (s.isLocalFolder !== true ? (hostName ?? "").trim() : "");
  const cwd = text(s.currentWorkingDirectory);
  const connecting = s.status === "connecting" ? ["Connecting…", ...(cwd && cwd !== "." ? [cwd] : [])] : [];
  if (s.protocol || !isRemoteHost(s)) return { title: custom || name, detail: "", tooltip: name, connecting };
  const port = Number(s.port) || 22;
  return { title: custom || address, detail: custom ? address : "", tooltip: address + ":" + port, connecting };
}

// Not a session of this computer; serial and telnet lines count by their host.
export function isRemoteHost(s: SessionLike): boolean {
  return !isLocalSessionRecord({ ...s, protocol: undefined });
}

// `recentOutput`: output arrived in the last moments, which counts as running.
export function statusOf(s: SessionLike, recentOutput = false): StatusDotProps {
  switch (s.status) {
    case "connected": {
      const agent = s.activeAgent as { displayName?: unknown; name?: unknown } | undefined;
      const agentName = agent ? text(agent.displayName) || text(agent.name) : "";
      if (agent) return { tone: "success", label: "Connected · " + agentName + " running", pulse: true };
      return s.isProcessing === true || recentOutput
        ? { tone: "success", label: "Connected · running", pulse: true }
        : { tone: "success", label: "Connected", pulse: false };
    }
    case "connecting":
      return { tone: "warning", label: "Connecting", pulse: true };
    case "reconnecting":
      return { tone: "warning", label: "Reconnecting", pulse: true };
    default:
      return { tone: "danger", label: "Disconnected", pulse: false };
  }
}
