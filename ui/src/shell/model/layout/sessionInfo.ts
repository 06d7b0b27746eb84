// What the layouts show of a session: its label, address and status, read from the record.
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

export function isRemoteHost(s: SessionLike): boolean {
  const host = text(s.host);
  return s.isLocalFolder !== true && host !== "" && host !== "localhost" && host !== "127.0.0.1";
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
