// The `sessionLogging` member of the settings, with its defaults.
export interface SessionLoggingSettings {
  autoLog: "off" | "all" | "selected";
  hostIds: string[];
  autoRecord: boolean;
  timestamps: boolean;
  auditAi: boolean;
  folder: string;
}

export const LOGGING_SERVICE = "session-logging";

type SettingsLike = { [key: string]: unknown } | null | undefined;

export function sessionLoggingOf(settings: SettingsLike): SessionLoggingSettings {
  const raw = (settings?.sessionLogging ?? {}) as Record<string, unknown>;
  const auto = raw.autoLog;
  return {
    autoLog: auto === "all" || auto === "selected" ? auto : "off",
    hostIds: Array.isArray(raw.hostIds) ? raw.hostIds.filter((x): x is string => typeof x === "string") : [],
    autoRecord: raw.autoRecord === true,
    timestamps: raw.timestamps === true,
    auditAi: raw.auditAi !== false,
    folder: typeof raw.folder === "string" ? raw.folder : "",
  };
}

// What every command is sent as `folder`: the trimmed setting, or null for the default folder.
export function folderArg(settings: SettingsLike): string | null {
  return sessionLoggingOf(settings).folder.trim() || null;
}

export type LogKind = "log" | "cast" | "jsonl";

export function kindOfName(name: string): LogKind {
  const lower = name.toLowerCase();
  return lower.endsWith(".cast") ? "cast" : lower.endsWith(".jsonl") ? "jsonl" : "log";
}

export function formatLogSize(n: number): string {
  if (n < 1024) return n + "B";
  if (n < 1_048_576) return (n / 1024).toFixed(1) + "KB";
  return (n / 1_048_576).toFixed(1) + "MB";
}
