// The polling driver of a pairing, host or guest, and the status record the panels show. One
// pairing at a time: a newer one makes the timers of an older one do nothing.
import {
  PairingHost,
  PairingJoin,
  publicIdentity,
  type Identity,
  type PairingGrant,
  type PairingPreview,
  type SpaceSession,
} from "../model/recordSync";
import { parsePairingInput, type PairingKind, type Role } from "../model/mailboxClient";

export const PAIRING_POLL_MS = 2_000;
export const PAIRING_WAIT_MS = 600_000;

export type HostStep = "waiting" | "confirm" | "adding" | "done";
export type GuestStep = "joining" | "confirm" | "waiting" | "done";

export interface PairingStatus {
  role: "host" | "guest";
  step: HostStep | GuestStep;
  code?: string;
  link?: string;
  mailboxUrl?: string;
  expiresAt?: number;
  sas?: string;
  joinerName?: string;
  preview?: PairingPreview;
  mailboxHost?: string;
  error?: string;
}

export interface PairingTexts {
  expired: string;
  hostMismatch: string;
  notACode: string;
  answerTimeout: string;
  guestMismatch: string;
  confirmTimeout: string;
}

export const DEVICE_PAIRING_TEXTS: PairingTexts = {
  expired: "The pairing code expired. Start again.",
  hostMismatch: "Pairing stopped because the codes did not match. Nothing was shared.",
  notACode: "That is not a pairing code. It looks like 1EI1H-I1K7O-P8O2M.",
  answerTimeout: "The other device did not answer in time. Start again.",
  guestMismatch: "Pairing stopped because the codes did not match.",
  confirmTimeout: "The other device did not confirm in time. Start again.",
};

export const TEAM_PAIRING_TEXTS: PairingTexts = {
  expired: "The invite code expired. Start again.",
  hostMismatch: "Invite stopped because the codes did not match. Nothing was shared.",
  notACode: "That is not an invite code. It looks like 1EI1H-I1K7O-P8O2M.",
  answerTimeout: "The team owner did not answer in time. Ask for a new code.",
  guestMismatch: "Joining stopped because the codes did not match.",
  confirmTimeout: "The team owner did not confirm in time. Ask for a new code.",
};

// What a service supplies: its texts, its checks before hosting, and where the result goes.
export interface PairingColumn {
  kind: PairingKind;
  texts: PairingTexts;
  // The session to host with; throws the service's text when this device cannot host.
  hostSession(): Promise<SpaceSession>;
  hostRole(): Role;
  storeHost(session: SpaceSession): Promise<void>;
  // The mailbox a guest joins on: the one in the link, else the service's own.
  guestMailbox(fromLink?: string): string;
  storeGuest(me: Identity, grant: PairingGrant): Promise<void>;
  afterGuest?(): void;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class PairingDriver {
  status: PairingStatus | null = null;
  private readonly column: PairingColumn;
  private readonly clock: Clock;
  private readonly listeners = new Set<(s: PairingStatus | null) => void>();
  private generation = 0;
  private timer: unknown;
  private host?: { pairing: PairingHost; session: SpaceSession };
  private guest?: { join: PairingJoin; me: Identity };

  constructor(column: PairingColumn, clock: Clock = systemClock) {
    this.column = column;
    this.clock = clock;
  }

  subscribe(fn: (s: PairingStatus | null) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(status: PairingStatus | null): void {
    this.status = status;
    for (const l of this.listeners) l(status);
  }

  private patch(gen: number, change: Partial<PairingStatus>): void {
    if (gen === this.generation && this.status) this.set({ ...this.status, ...change });
  }

  private fresh(): number {
    if (this.timer !== undefined) this.clock.clearTimeout(this.timer);
    this.timer = undefined;
    this.host = undefined;
    this.guest = undefined;
    return ++this.generation;
  }

  // Runs `step` every poll interval until it says it is done, the deadline passes or it fails;
  // a failure goes into the status and stops the polling.
  private every(gen: number, firstMs: number, deadline: number, timeout: string, step: () => Promise<boolean>): void {
    const run = async () => {
      if (gen !== this.generation) return;
      if (this.clock.now() > deadline) return this.patch(gen, { error: timeout });
      try {
        if (await step()) return;
      } catch (e) {
        return this.patch(gen, { error: e instanceof Error ? e.message : String(e) });
      }
      if (gen === this.generation) this.timer = this.clock.setTimeout(run, PAIRING_POLL_MS);
    };
    this.timer = this.clock.setTimeout(run, firstMs);
  }

  async startHost(): Promise<void> {
    const gen = this.fresh();
    this.set({ role: "host", step: "waiting" });
    try {
      const session = await this.column.hostSession();
      const pairing = await PairingHost.open(session, this.column.kind);
      if (gen !== this.generation) return void pairing.cancel();
      this.host = { pairing, session };
      this.patch(gen, { code: pairing.code, link: pairing.link, mailboxUrl: session.state.mailboxUrl, expiresAt: pairing.expiresAt });
      this.every(gen, PAIRING_POLL_MS, pairing.expiresAt, this.column.texts.expired, async () => {
        const seen = await pairing.poll();
        if (!seen) return false;
        this.patch(gen, { step: "confirm", sas: seen.sas, joinerName: seen.joiner.name });
        return true;
      });
    } catch (e) {
      this.patch(gen, { error: e instanceof Error ? e.message : String(e) });
    }
  }

  async confirmHost(match: boolean): Promise<void> {
    const host = this.host;
    const gen = this.generation;
    if (!host || this.status?.step !== "confirm") return;
    if (!match) {
      this.fresh();
      await host.pairing.cancel();
      return this.set({ role: "host", step: "waiting", error: this.column.texts.hostMismatch });
    }
    this.patch(gen, { step: "adding" });
    try {
      await host.pairing.approve(this.column.hostRole());
      await this.column.storeHost(host.session);
      this.patch(gen, { step: "done" });
    } catch (e) {
      this.patch(gen, { error: e instanceof Error ? e.message : String(e) });
    }
  }

  async startGuest(input: string, me: Identity): Promise<void> {
    const gen = this.fresh();
    this.set({ role: "guest", step: "joining" });
    try {
      const parsed = parsePairingInput(input);
      if (!parsed) return this.patch(gen, { error: this.column.texts.notACode });
      const mailboxUrl = this.column.guestMailbox(parsed.mailboxUrl);
      this.patch(gen, { code: parsed.code, mailboxUrl, mailboxHost: new URL(mailboxUrl).host });
      const join = await PairingJoin.join({ mailboxUrl, code: parsed.code, who: publicIdentity(me), expectKind: this.column.kind });
      if (gen !== this.generation) return;
      this.guest = { join, me };
      this.every(gen, 0, this.clock.now() + PAIRING_WAIT_MS, this.column.texts.answerTimeout, async () => {
        const checked = await join.check();
        if (!checked) return false;
        this.patch(gen, { step: "confirm", sas: checked.sas, preview: checked.preview });
        return true;
      });
    } catch (e) {
      this.patch(gen, { error: e instanceof Error ? e.message : String(e) });
    }
  }

  confirmGuest(match: boolean): void {
    const guest = this.guest;
    const gen = this.generation;
    if (!guest || this.status?.step !== "confirm") return;
    if (!match) {
      this.fresh();
      return this.set({ role: "guest", step: "joining", error: this.column.texts.guestMismatch });
    }
    this.patch(gen, { step: "waiting" });
    this.every(gen, 0, this.clock.now() + PAIRING_WAIT_MS, this.column.texts.confirmTimeout, async () => {
      const grant = await guest.join.poll();
      if (!grant) return false;
      await this.column.storeGuest(guest.me, grant);
      await guest.join.close({ spaceId: grant.space.spaceId, principalId: guest.me.id, signSecret: guest.me.signSecret });
      this.patch(gen, { step: "done" });
      this.column.afterGuest?.();
      return true;
    });
  }

  cancel(): void {
    const host = this.host;
    this.fresh();
    this.set(null);
    void host?.pairing.cancel();
  }
}
