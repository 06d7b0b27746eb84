// What the import readers find: hosts ready for the import dialog, and what they left out.

export type ImportProtocol = "ssh" | "telnet" | "serial";

export interface ImportCandidate {
  key: string;
  name: string;
  group?: string;
  host: string;
  port: number;
  username: string;
  protocol: ImportProtocol;
  password?: string;
  keyPath?: string;
  tags: string[];
  startupCommand?: string;
  baudRate?: number;
  notes?: string[];
}

export interface SkippedEntry {
  name: string;
  reason: string;
}

export interface ImportBatch {
  candidates: ImportCandidate[];
  skipped: SkippedEntry[];
  warnings: string[];
}

// One saved PuTTY session, from the core's list or from a .reg export; the numbers are null
// (core) or absent (.reg) when the session has none.
export interface PuttySession {
  name: string;
  hostName: string;
  port?: number | null;
  userName: string;
  protocol: string;
  keyFile: string;
  serialLine: string;
  serialSpeed?: number | null;
}

export function emptyBatch(): ImportBatch {
  return { candidates: [], skipped: [], warnings: [] };
}
