// The status line an agent's hooks write to its terminal as an OSC 777 sequence.
import type { AgentStatus } from "./classify";

export const STATUS_MESSAGE_AGENTS = ["claude", "codex", "gemini", "opencode"] as const;
export type StatusEvent = "prompt" | "tool" | "approval" | "input" | "idle" | "stop" | "error" | "limit";

export const EVENT_STATUS: Record<StatusEvent, AgentStatus> = {
  prompt: "working",
  tool: "working",
  approval: "needs-approval",
  input: "needs-input",
  idle: "idle",
  stop: "done",
  error: "error",
  limit: "rate-limited",
};

export interface StatusMessage {
  agent: (typeof STATUS_MESSAGE_AGENTS)[number];
  event: StatusEvent;
  status: AgentStatus;
  agentSessionId?: string;
  cwd?: string;
}

const MAX_PAYLOAD = 4096;
const SID = /^[A-Za-z0-9._:-]{1,128}$/;
const HEX_PAIRS = /^(?:[0-9a-fA-F]{2}){1,1024}$/;
const MAX_CWD = 1024;

function decodeCwd(hex: string): string | undefined {
  if (!HEX_PAIRS.test(hex)) return undefined;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  const path = new TextDecoder("utf-8").decode(bytes).replace(/[\u0000-\u001F\u007F-\u009F]/g, "");
  return path.startsWith("/") && path.length <= MAX_CWD ? path : undefined;
}

export function parseStatusMessage(payload: unknown): StatusMessage | null {
  if (typeof payload !== "string" || payload.length > MAX_PAYLOAD) return null;
  const fields = payload.split(";");
  if (fields.length < 4 || fields.length > 12) return null;
  const [tag, version, agent, event] = fields;
  if (tag !== "quenvel-agent" || version !== "1") return null;
  if (!(STATUS_MESSAGE_AGENTS as readonly string[]).includes(agent) || !Object.hasOwn(EVENT_STATUS, event)) return null;
  const out: StatusMessage = { agent: agent as StatusMessage["agent"], event: event as StatusEvent, status: EVENT_STATUS[event as StatusEvent] };
  let sidSeen = false;
  let cwdSeen = false;
  for (const field of fields.slice(4)) {
    const eq = field.indexOf("=");
    if (eq <= 0) continue;
    const key = field.slice(0, eq);
    const value = field.slice(eq + 1);
    if (key === "sid" && !sidSeen && SID.test(value)) {
      out.agentSessionId = value;
      sidSeen = true;
    } else if (key === "cwd" && !cwdSeen) {
      cwdSeen = true;
      const cwd = decodeCwd(value);
      if (cwd !== undefined) out.cwd = cwd;
    }
  }
  return out;
}
