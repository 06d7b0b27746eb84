// The host export: a JSON host list or a CSV table, never holding a secret.
import { normaliseGroupName, type SavedHost } from "../../model/normalise";

export type ExportFormat = "json" | "csv";

export interface ExportedHost {
  name: string;
  group?: string;
  host: string;
  port: number;
  username: string;
  protocol: string;
  authType: string;
  privateKeyPath?: string;
  keyFileName?: string;
  defaultDirectory?: string;
  startupCommand?: string;
  tags: string[];
  color?: string;
  serial?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// Members in the file's order; the optional ones only when they hold something.
export function exportedHost(h: SavedHost): ExportedHost {
  const port = Number(h.port);
  const out: Record<string, unknown> = { name: text(h.name) };
  const group = normaliseGroupName(h.group);
  if (group !== undefined) out.group = group;
  out.host = text(h.host);
  out.port = Number.isFinite(port) && port !== 0 ? port : 22;
  out.username = text(h.username);
  out.protocol = text(h.protocol) || "ssh";
  out.authType = text(h.authType);
  for (const k of ["privateKeyPath", "keyFileName", "defaultDirectory", "startupCommand"] as const)
    if (text(h[k]) !== "") out[k] = text(h[k]);
  out.tags = Array.isArray(h.tags) ? h.tags.filter((t): t is string => typeof t === "string") : [];
  if (text(h.color) !== "") out.color = text(h.color);
  if (h.serial !== undefined && h.serial !== null) out.serial = h.serial;
  return out as unknown as ExportedHost;
}

export function hostsJson(hosts: readonly SavedHost[], now: Date): string {
  const records = hosts.map(exportedHost);
  const groups: string[] = [];
  for (const r of records) if (r.group !== undefined && !groups.includes(r.group)) groups.push(r.group);
  const file = { format: "quenvel-hosts", version: 1, exportedAt: now.toISOString(), groups, hosts: records };
  return JSON.stringify(file, null, 2) + "\n";
}

export const CSV_HEADER = ["Name", "Group", "Host", "Port", "Username", "Protocol", "Tags", "Key file"];

// A leading character that a spreadsheet would read as a formula gets an apostrophe first.
export function csvCell(value: string): string {
  const safe = /^[=+\-@\t\r]/.test(value) ? "'" + value : value;
  return /[",\r\n]/.test(safe) ? '"' + safe.replace(/"/g, '""') + '"' : safe;
}

export function hostsCsv(hosts: readonly SavedHost[]): string {
  const rows = [CSV_HEADER];
  for (const r of hosts.map(exportedHost))
    rows.push([r.name, r.group ?? "", r.host, String(r.port), r.username, r.protocol, r.tags.join(", "), r.privateKeyPath ?? ""]);
  return rows.map((row) => row.map(csvCell).join(",") + "\r\n").join("");
}

const pad = (n: number) => String(n).padStart(2, "0");

export function exportFileName(format: ExportFormat, group: string | undefined, now: Date): string {
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const part = group === undefined ? "" : "-" + group.replace(/[^\p{L}\p{N}_-]+/gu, "_");
  return `quenvel-hosts${part}-${date}.${format}`;
}
