// Types of the test mailbox server for the page's tests.
export const LABELS: Record<string, string>;
export const CLOCK_SKEW_S: number;
export function principalIdOf(signPub: Uint8Array): string;

export interface StoredSpace {
  kind: string;
  epoch: number;
  principals: Map<string, { id: string; role: string; revokedAt?: number; lastSeenAt?: number }>;
  keyring: Map<number, Map<string, string>>;
  rosters: { data: string; version: number; epoch: number }[];
  records: Map<string, { id: string; data: string; deleted: boolean; version: number; seq: number; epoch: number }>;
}

export interface StoredBackupSlot {
  principal: string;
  replaced: Map<string, Uint8Array>;
  versions: { version: number; keys: string; meta: unknown; data: string; createdAt: number }[];
}

export interface Mailbox {
  url: string;
  dump(): string;
  space(id: string): StoredSpace | undefined;
  slot(id: string): { offer: unknown; join?: unknown; grant?: string; expiresAt: number } | undefined;
  backup: {
    code(email: string, purpose?: "setup" | "restore" | "delete"): string | undefined;
    slot(email: string): StoredBackupSlot | undefined;
    slotId(email: string): string | undefined;
    racePuts(slotId: string, uploads: { keys: string; meta: unknown; data: string }[]): void;
  };
  tamper: {
    moveRecord(space: string, from: string, to: string): void;
    olderRoster(space: string): void;
    olderEnvelope(space: string, epoch: number): void;
    foreignEnvelope(space: string, other: string): void;
    keyring(space: string, reply: { epoch: number; envelope?: string }): void;
    foreignRecords(space: string, other: string): void;
    stallPages(space: string): void;
    health(override: Record<string, unknown>): void;
    clear(space: string): void;
  };
  close(): Promise<void>;
}

export function startMailbox(options?: { prefix?: string; origins?: string[]; now?: () => number }): Promise<Mailbox>;
