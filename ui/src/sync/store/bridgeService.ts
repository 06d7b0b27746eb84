// The phone bridge: publishes the redacted agents snapshot into the personal space and acts on the
// phone's replies there, in one chain of runs with its own sync state in memory; the background
// control that follows the services, the setting, the vault and device sync; the status store.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { pageVault } from "../../vault/store/pageVault";
import { makeRedactor } from "../../copilot/store/guard";
import { updateAgentHub } from "../../agents/alerts/store/alerts";
import { agentRecord, agentRecords, controllerFor, useAgentStore } from "../../agents/store/records";
import type { AgentRecord } from "../../agents/model/records";
import type { Answer } from "../../agents/model/profiles";
import { MailboxError } from "../model/mailboxClient";
import { REMOVAL_CODES } from "../model/deviceSyncModel";
import { DELETED, EpochChangedError, newSyncState, resetForEpoch, syncRecords, type SyncAdapter, type SyncState } from "../model/recordSync";
import {
  AGENTS_DEBOUNCE_MS,
  AGENTS_PREFIX,
  BRIDGE_STATE_KEY,
  POLL_ATTENTION_MS,
  POLL_START_MS,
  REPLY_MAX_AGE_MS,
  REPLY_PREFIX,
  agentsSnapshot,
  appliedText,
  backoffMs,
  checkReply,
  dueNow,
  grownInterval,
  mergeBridgeState,
  needsAttention,
  promptSummary,
  prunedHandled,
  publishPlan,
  readBridgeState,
  withLog,
  type AgentsSnapshot,
  type BridgeLogEntry,
  type BridgeState,
  type Published,
  type Redact,
} from "../model/phoneBridge";
import { bridgeSyncContext, syncNow, useDeviceSync, type BridgeSyncContext } from "./deviceSyncService";

export const NO_SYNC_TEXT = "Sync between devices is not available";
export const NEW_IDENTITY_TEXT = "This device has a new sync identity";
export const NETWORK_TEXT = "Could not reach the mailbox. Trying again shortly.";
export const LOCKED_TEXT = "Unlock the vault to show agents on your phone.";
export const UNPAIRED_TEXT = "Pair your phone under Devices in Cloud sync and backup first.";
export const TERMINAL_ONLY_TEXT = "this agent can only be answered in its terminal";
export const APPLY_FAILED = "Could not apply a reply from your phone: ";
const CLEANUP_SYNCS = 3;

// Replies go only to controllers that hand them to the agent itself: one that types into a
// terminal could land a phone message at a shell prompt once the agent has quit.
const ANSWERING_SOURCES: ReadonlySet<string> = new Set(["acp"]);

export interface Responder {
  sendMessage(sessionId: string, text: string): Promise<void>;
  respond(sessionId: string, promptId: string, answer: Answer): Promise<void>;
}

export interface BridgeDeps {
  enabled(): boolean;
  context(): BridgeSyncContext | null;
  // The vault, or device sync's keys in it, are locked.
  locked(): boolean;
  deviceSyncRun(): Promise<void>;
  agents(): AgentRecord[];
  responder(sessionId: string): Responder | undefined;
  redactor(): Redact;
  // Calls back when the services, the setting, the vault or device sync change.
  watch(changed: () => void): () => void;
  watchAgents(changed: () => void): () => void;
  storage: Pick<Storage, "getItem" | "setItem">;
  now(): number;
}

// ---- the status store ----

export type BridgeStatusName = "off" | "on" | "error" | "waiting";

export interface AgentBridgeState {
  status: BridgeStatusName;
  detail: string;
  lastPublishAt?: number;
  log: BridgeLogEntry[];
}

export const useAgentBridge = create<AgentBridgeState>(() => ({ status: "off", detail: "", log: [] }));

// ---- one bridge: a device in a space ----

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export class PhoneBridge {
  readonly deviceId: string;
  spaceId: string;
  readonly agentsKey: string;
  state: SyncState;
  readonly held = new Map<string, unknown>();
  publishing = false;
  // What the adapter hands the engine, and what went out last.
  put: AgentsSnapshot | null = null;
  last: Published | null = null;

  constructor(ctx: BridgeSyncContext) {
    this.deviceId = ctx.deviceId;
    this.spaceId = ctx.session.state.spaceId;
    this.agentsKey = AGENTS_PREFIX + ctx.deviceId;
    this.state = newSyncState(ctx.session.state.epoch);
  }

  adapter(): SyncAdapter {
    return {
      includes: (k) => k === this.agentsKey || k.startsWith(REPLY_PREFIX),
      collect: () => ({ ...Object.fromEntries(this.held), ...(this.put ? { [this.agentsKey]: this.put } : {}) }),
      apply: (changes) => {
        for (const { key, value } of changes) {
          if (key === this.agentsKey) continue;
          if (value === null || value === undefined) this.held.delete(key);
          else this.held.set(key, value);
        }
      },
    };
  }

  // The space holds the agents key as deleted (or never had it).
  snapshotGone(): boolean {
    return (this.state.base[this.agentsKey]?.h ?? DELETED) === DELETED && (this.state.meta[this.agentsKey]?.h ?? DELETED) === DELETED;
  }

  async sync(d: BridgeDeps): Promise<BridgeSyncContext> {
    for (let attempt = 0; ; attempt++) {
      const ctx = d.context();
      if (!ctx) throw new Error(NO_SYNC_TEXT);
      if (ctx.deviceId !== this.deviceId) throw new Error(NEW_IDENTITY_TEXT);
      const { spaceId, epoch } = ctx.session.state;
      if (spaceId !== this.spaceId) {
        this.spaceId = spaceId;
        this.state = newSyncState(epoch);
        this.held.clear();
      } else if (this.state.epoch !== epoch) resetForEpoch(this.state, epoch);
      try {
        await syncRecords({
          client: ctx.session.client,
          keys: ctx.session.keys(),
          me: ctx.deviceId,
          adapter: this.adapter(),
          state: this.state,
          hash: ctx.hash,
          now: d.now,
          reportConflict: () => false,
        });
        return ctx;
      } catch (e) {
        // Another device changed the space's key: device sync takes the new one, then once more.
        if (!(e instanceof EpochChangedError) || attempt > 0) throw e;
        await d.deviceSyncRun();
      }
    }
  }

  snapshot(d: BridgeDeps, deviceName: string): AgentsSnapshot {
    return agentsSnapshot(d.agents(), deviceName, d.now(), d.redactor());
  }

  async run(d: BridgeDeps, log: BridgeLog): Promise<{ published: boolean; handled: number }> {
    let published = false;
    if (this.publishing) {
      const ctx = d.context();
      const snap = this.snapshot(d, ctx?.deviceName ?? "");
      if (dueNow(publishPlan(this.last, snap), snap.updatedAt)) {
        this.put = snap;
        this.last = { snapshot: snap, at: snap.updatedAt };
        published = true;
      }
    }
    const ctx = await this.sync(d);
    const handled = await this.handleReplies(d, ctx, log);
    if (handled) await this.sync(d);
    return { published, handled };
  }

  private async handleReplies(d: BridgeDeps, ctx: BridgeSyncContext, log: BridgeLog): Promise<number> {
    const keys = [...this.held.keys()].filter((k) => k.startsWith(REPLY_PREFIX)).sort();
    if (!keys.length) return 0;
    const now = d.now();
    const redact = d.redactor();
    let handled = prunedHandled(log.read().handled, now);
    let count = 0;
    for (const key of keys) {
      const reply = this.held.get(key);
      const created = isObject(reply) ? reply.createdAt : undefined;
      const mine = isObject(reply) && reply.desktopDeviceId === this.deviceId;
      if (mine && typeof created === "number" && handled[key] === created) {
        this.held.delete(key);
        count++;
        continue;
      }
      const verdict = checkReply(reply, {
        deviceId: this.deviceId,
        now,
        isActiveDevice: ctx.isActiveDevice,
        agent: (id) => d.agents().find((a) => a.sessionId === id),
        summaryOf: (p) => promptSummary(p, redact),
      });
      if (verdict.action === "ignore") continue;
      this.held.delete(key);
      count++;
      // Marked before it is applied: a crash in between must not apply it twice.
      if (mine && typeof created === "number" && Number.isFinite(created) && now - created <= REPLY_MAX_AGE_MS) {
        handled = { ...handled, [key]: created };
      }
      log.write({ handled });
      if (verdict.action === "drop") {
        log.add("dropped", verdict.text);
        continue;
      }
      const agent = d.agents().find((a) => a.sessionId === verdict.sessionId)!;
      try {
        const responder = d.responder(verdict.sessionId);
        if (!responder) throw new Error(TERMINAL_ONLY_TEXT);
        if (verdict.action === "message") await responder.sendMessage(verdict.sessionId, verdict.text);
        else await responder.respond(verdict.sessionId, verdict.promptId, verdict.answer);
        log.add("applied", appliedText(verdict.action, agent));
      } catch (e) {
        log.add("error", APPLY_FAILED + (e instanceof Error ? e.message : String(e)));
      }
    }
    log.write({ handled: prunedHandled(handled, now) });
    return count;
  }
}

// ---- the bridge's record in local storage and the log ----

export class BridgeLog {
  constructor(
    private readonly storage: BridgeDeps["storage"],
    private readonly now: () => number,
  ) {}

  read(): BridgeState {
    return readBridgeState(this.storage.getItem(BRIDGE_STATE_KEY));
  }

  write(patch: Partial<BridgeState>): BridgeState {
    const next = mergeBridgeState(this.read(), patch);
    this.storage.setItem(BRIDGE_STATE_KEY, JSON.stringify(next));
    if ("log" in patch) useAgentBridge.setState({ log: next.log });
    return next;
  }

  add(kind: BridgeLogEntry["kind"], text: string): void {
    this.write({ log: withLog(this.read().log, { at: this.now(), kind, text }) });
  }
}

// ---- the background control ----

export class BridgeControl {
  private bridge: PhoneBridge | null = null;
  private chain: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private due = Infinity;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private interval = POLL_START_MS;
  private failures = 0;
  private stopped = false;
  private unwatch: (() => void)[] = [];
  readonly log: BridgeLog;

  // `after`: a previous control's stop, so its removal of the record runs before this one publishes.
  constructor(
    private readonly d: BridgeDeps,
    after: Promise<void> = Promise.resolve(),
  ) {
    this.log = new BridgeLog(d.storage, d.now);
    this.chain = after;
  }

  start(): () => void {
    useAgentBridge.setState({ log: this.log.read().log });
    this.unwatch = [this.d.watch(() => this.evaluate()), this.d.watchAgents(() => this.agentsChanged())];
    this.evaluate();
    return () => this.stop();
  }

  // Resolves once everything enqueued so far has run.
  idle(): Promise<void> {
    return this.chain;
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(work).catch((e) => console.warn("The phone bridge failed:", e));
    return this.chain;
  }

  evaluate(): Promise<void> {
    return this.enqueue(() => this.evaluateNow());
  }

  private async evaluateNow(): Promise<void> {
    if (this.stopped) return;
    const enabled = this.d.enabled();
    const ctx = this.d.context();
    const spaceId = ctx?.session.state.spaceId;
    const pending = this.log.read().pendingCleanup;
    if (pending && spaceId && pending !== spaceId) this.log.write({ pendingCleanup: undefined });
    if (enabled && ctx && spaceId) {
      if (!this.bridge || this.bridge.deviceId !== ctx.deviceId || this.bridge.spaceId !== spaceId) this.bridge = new PhoneBridge(ctx);
      this.bridge.publishing = true;
      this.log.write({ pendingCleanup: spaceId });
      this.interval = POLL_START_MS;
      this.failures = 0;
      useAgentBridge.setState({ status: "on", detail: "" });
      this.clearTimers();
      await this.runNow();
      return;
    }
    this.clearTimers();
    if (ctx && spaceId && (this.bridge?.publishing || this.log.read().pendingCleanup === spaceId)) await this.removeSnapshot();
    useAgentBridge.setState(enabled ? { status: "waiting", detail: this.d.locked() ? LOCKED_TEXT : UNPAIRED_TEXT } : { status: "off", detail: "" });
  }

  private async removeSnapshot(): Promise<void> {
    const ctx = this.d.context();
    if (!ctx) return;
    const b = this.bridge && this.bridge.deviceId === ctx.deviceId ? this.bridge : new PhoneBridge(ctx);
    b.publishing = false;
    b.put = null;
    b.last = null;
    try {
      for (let i = 0; i < CLEANUP_SYNCS; i++) {
        await b.sync(this.d);
        if (b.snapshotGone()) {
          this.log.write({ pendingCleanup: undefined });
          this.bridge = null;
          return;
        }
      }
      console.warn("The agents record is still in the space; removing it again later.");
    } catch (e) {
      console.warn("Could not remove the agents record from the space:", e);
    }
  }

  private async runNow(): Promise<void> {
    const b = this.bridge;
    if (this.stopped || !b || !b.publishing) return;
    try {
      const r = await b.run(this.d, this.log);
      if (this.bridge !== b) return;
      this.failures = 0;
      if (r.handled) this.interval = POLL_START_MS;
      useAgentBridge.setState((s) => ({ status: "on", detail: "", lastPublishAt: r.published ? b.last?.at : s.lastPublishAt }));
      this.scheduleNext(r.handled > 0);
    } catch (e) {
      if (this.bridge !== b) return;
      this.failures++;
      const network = e instanceof MailboxError && e.code === "network";
      useAgentBridge.setState({ status: "error", detail: network ? NETWORK_TEXT : e instanceof Error ? e.message : String(e) });
      if (e instanceof MailboxError && REMOVAL_CODES.has(e.code)) void this.d.deviceSyncRun();
      this.schedule(backoffMs(this.failures));
    }
  }

  // Where the next run falls: the publish plan, or polling for replies while agents exist.
  private nextDelay(quiet: boolean | null): number {
    const b = this.bridge;
    if (!b) return Infinity;
    const snap = b.snapshot(this.d, this.d.context()?.deviceName ?? "");
    const plan = publishPlan(b.last, snap);
    const now = this.d.now();
    let delay = plan.kind === "now" ? 0 : plan.kind === "at" ? Math.max(0, plan.at - now) : Infinity;
    if (snap.agents.some(needsAttention)) delay = Math.min(delay, POLL_ATTENTION_MS);
    else if (snap.agents.length && (quiet !== null || !this.timer)) {
      delay = Math.min(delay, this.interval);
      if (quiet) this.interval = grownInterval(this.interval);
    }
    return delay;
  }

  private scheduleNext(handled: boolean): void {
    this.schedule(this.nextDelay(!handled));
  }

  private agentsChanged(): void {
    if (this.debounce) clearTimeout(this.debounce);
    this.debounce = setTimeout(() => {
      this.debounce = null;
      // A back-off stands until its run.
      if (this.stopped || !this.bridge?.publishing || this.failures > 0) return;
      this.schedule(this.nextDelay(null));
    }, AGENTS_DEBOUNCE_MS);
  }

  // Timers only enqueue; the earliest due time wins.
  private schedule(ms: number): void {
    if (!Number.isFinite(ms) || this.stopped) return;
    const due = this.d.now() + ms;
    if (this.timer && this.due <= due) return;
    if (this.timer) clearTimeout(this.timer);
    this.due = due;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.due = Infinity;
      void this.enqueue(() => this.runNow());
    }, ms);
  }

  private clearTimers(): void {
    if (this.timer) clearTimeout(this.timer);
    if (this.debounce) clearTimeout(this.debounce);
    this.timer = null;
    this.debounce = null;
    this.due = Infinity;
  }

  stop(): Promise<void> {
    for (const u of this.unwatch) u();
    this.unwatch = [];
    this.clearTimers();
    const work = this.enqueue(async () => {
      const ctx = this.d.context();
      const spaceId = ctx?.session.state.spaceId;
      if (ctx && spaceId && (this.bridge?.publishing || this.log.read().pendingCleanup === spaceId)) await this.removeSnapshot();
      this.stopped = true;
      this.bridge = null;
      useAgentBridge.setState({ status: "off", detail: "" });
    });
    this.stopped = true;
    return work;
  }
}

// ---- the page's bridge ----

export function showOnPhone(): boolean {
  const hub = useTerminalStore.getState().settings.agentHub;
  return isObject(hub) && hub.showOnPhone === true;
}

export function setShowOnPhone(on: boolean): void {
  updateAgentHub({ showOnPhone: on });
}

export function clearBridgeLog(): void {
  new BridgeLog(localStorage, Date.now).write({ log: [] });
}

export const pageResponder = (sessionId: string): Responder | undefined =>
  ANSWERING_SOURCES.has(agentRecord(sessionId)?.source ?? "") ? controllerFor(sessionId) : undefined;

function pageDeps(): BridgeDeps {
  const triggers = () => {
    const ds = useDeviceSync.getState();
    return [isServiceOn("device-sync"), isServiceOn("agent-hub"), showOnPhone(), pageVault().isLocked(), ds.status, ds.deviceId ?? ""].join("|");
  };
  return {
    enabled: () => isServiceOn("device-sync") && isServiceOn("agent-hub") && showOnPhone(),
    context: bridgeSyncContext,
    locked: () => pageVault().isLocked() || useDeviceSync.getState().status === "locked",
    deviceSyncRun: syncNow,
    agents: agentRecords,
    responder: pageResponder,
    redactor: makeRedactor,
    watch: (changed) => {
      let seen = triggers();
      const check = () => {
        const now = triggers();
        if (now === seen) return;
        seen = now;
        changed();
      };
      const stops = [useTerminalStore.subscribe(check), useDeviceSync.subscribe(check), pageVault().subscribe(check)];
      return () => stops.forEach((s) => s());
    },
    watchAgents: (changed) => useAgentStore.subscribe((s, prev) => s.records !== prev.records && changed()),
    storage: localStorage,
    now: Date.now,
  };
}

let stopping: Promise<void> = Promise.resolve();

export function startAgentBridgeBackground(): () => void {
  const control = new BridgeControl(pageDeps(), stopping);
  control.start();
  return () => {
    stopping = control.stop();
  };
}
