// The status engine: one tracker per terminal widget reads the agent's screen, its hooks'
// status messages and its notifications, and keeps one record per session up to date. The
// "terminal" controller answers those records by typing into the session.
import { classifyScreen, DECISIVE_RULES, type AgentStatus, type Classification, type ScreenRule } from "../model/classify";
import { ActivityFeed, detectCommand } from "../model/feed";
import { launcherKind } from "../model/launch";
import { AGENT_NAMES, answerSteps, detectBySignature, messageSteps, normaliseMessage, profileFor, type AgentKind, type Answer, type KeyStep } from "../model/profiles";
import { firstLine, hostLabel, promptId, type AgentPrompt, type AgentRecord } from "../model/records";
import { parseStatusMessage, type StatusMessage } from "../model/statusMessage";
import { captureScreen, type MarkerLike, type TerminalLike } from "./screen";
import {
  agentRecord, agentRecords, appendEvent, dropConversation, patchAgent, publishFeed, publishScreen, removeAgent, startConversation,
  updateEvent, upsertAgent, useAgentStore, type AgentController,
} from "./records";

interface Disposable {
  dispose(): void;
}

export interface EngineTerminal extends TerminalLike {
  onData(fn: (data: string) => void): Disposable;
  onBell(fn: () => void): Disposable;
  parser: { registerOscHandler(ident: number, fn: (data: string) => boolean | Promise<boolean>): Disposable };
  modes: { bracketedPasteMode: boolean };
}

export interface EngineSession {
  name: string;
  customName?: string;
  isLocalFolder?: boolean;
  protocol?: string;
  host?: string;
  username?: string;
  history?: string[];
  activeAgent?: unknown;
  projectPath?: string;
  currentWorkingDirectory?: string;
}

// What the engine needs of the page; the page passes its terminal registry, output channel and
// store, the tests a headless terminal.
export interface EngineHost {
  onTerminal(fn: (id: string, term: EngineTerminal) => (() => void) | void): () => void;
  onOutput(id: string, fn: (text: string) => void): () => void;
  session(id: string): EngineSession | undefined;
  subscribeSessions(fn: () => void): () => void;
  send(id: string, data: string): Promise<void>;
}

// The dashboard's say in starting: whether a new run opens in the focus view.
export interface FocusViewChoice {
  byDefault(): boolean;
  hasChoice(sessionId: string): boolean;
  show(sessionId: string): void;
}

interface Signal {
  status: AgentStatus;
  at: number;
  source: "hook" | "notify";
}

interface Tracker {
  id: string;
  term: EngineTerminal;
  kind: AgentKind | null;
  confirmed: boolean;
  startedAt: number;
  lastOutputAt: number;
  lastInputAt: number;
  firstPendingAt: number;
  status: AgentStatus;
  hadWork: boolean;
  prompt?: AgentPrompt;
  promptKey?: string;
  inputText?: string;
  signal?: Signal;
  exact: boolean;
  hookCwd?: string;
  title?: string;
  feed: ActivityFeed;
  copied: Set<number>;
  lastScreen: string;
  screenDetectBlocked: boolean;
  history: readonly string[];
  launcherAgentId?: string;
  timer?: ReturnType<typeof setTimeout>;
  due: number;
  marker?: MarkerLike;
  disposers: (() => void)[];
  messagesAt: number;
  messages: number;
}

export const NO_LONGER_ASKING = "The agent is no longer asking that";
export const NO_AGENT = "No agent is running in this session";

const BATCH_MS = 1000;
const OUTPUT_DELAY_MS = 250;
const SCREEN_DETECT_MS = 1200;
const FIRST_LOOK_MS = 300;
const START_LOOK_MS = 250;
const EXITED_AFTER_MS = 3000;
const STARTING_FOR_MS = 20_000;
const WORKING_SIGNAL_RECHECK_MS = 4200;
const SETTLE_MS = 1200;
const RECENT_OUTPUT_RECHECK_MS = 1600;
const AFTER_SEND_MS = 600;
const MESSAGES_PER_SECOND = 50;
const HOOK_BEATS_NOTIFY_MS = 2000;
const OSC_LIMIT = 4096;
const PROMPT_RULES: ReadonlySet<ScreenRule> = new Set(["numbered-prompt", "key-prompt", "inline-prompt"]);
const FOCUS_OR_MOUSE = /^(?:\x1b\[[IO]|\x1b\[M[\s\S]{3}|\x1b\[<\d+;\d+;\d+[Mm])+$/;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const cleanNotice = (text: string) => text.replace(/[\u0000-\u001F\u007F-\u009F]/g, "").replace(/\s+/g, " ").trim().slice(0, 200);

export function classifyNotification(kind: AgentKind, text: string): AgentStatus | null {
  const t = text.toLowerCase();
  if (kind === "codex") {
    if (t.startsWith("approval requested") || t.startsWith("codex wants to")) return "needs-approval";
    if (t.startsWith("question") || t.startsWith("codex has a question") || t.startsWith("input requested")) return "needs-input";
    return "done";
  }
  if (/\b(?:permission|approv\w*|allow)\b/.test(t)) return "needs-approval";
  if (/waiting for (?:your )?input/.test(t)) return "idle";
  if (/\bquestion\b|needs your input|needs input|\banswer\b/.test(t)) return "needs-input";
  if (/\b(?:complete|completed|finished|done)\b/.test(t)) return "done";
  return null;
}

// The commands a history gained; it keeps only its latest entries, so a full one shifts.
export function addedCommands(old: readonly string[], now: readonly string[]): readonly string[] {
  for (let k = 0; k <= old.length; k++) {
    const kept = old.length - k;
    if (kept <= now.length && old.slice(k).every((c, i) => now[i] === c)) return now.slice(kept);
  }
  return now;
}

export class AgentEngine {
  private readonly trackers = new Map<string, Tracker>();
  private offs: (() => void)[] = [];
  private enabled = false;
  focusView: FocusViewChoice | null = null;

  constructor(private readonly host: EngineHost) {}

  get running(): boolean {
    return this.enabled;
  }

  enable(): void {
    if (this.enabled) return;
    this.enabled = true;
    this.offs.push(this.host.onTerminal((id, term) => this.track(id, term)));
    this.offs.push(this.host.subscribeSessions(() => this.onSessions()));
  }

  disable(): void {
    if (!this.enabled) return;
    this.enabled = false;
    this.offs.forEach((off) => off());
    this.offs = [];
    for (const t of [...this.trackers.values()]) this.dispose(t);
    for (const r of agentRecords()) {
      if (r.source !== "terminal") continue;
      removeAgent(r.sessionId);
      dropConversation(r.sessionId);
    }
    useAgentStore.setState({ screens: {}, feeds: {} });
  }

  refresh(sessionId: string): void {
    const t = this.trackers.get(sessionId);
    if (t) this.evaluate(t);
  }

  // --- trackers ---

  private track(id: string, term: EngineTerminal): () => void {
    const old = this.trackers.get(id);
    if (old) this.dispose(old);
    const s = this.host.session(id);
    const t: Tracker = {
      id, term, kind: null, confirmed: false, startedAt: 0, lastOutputAt: 0, lastInputAt: 0, firstPendingAt: 0, status: "idle",
      hadWork: false, exact: false, feed: new ActivityFeed("other"), copied: new Set(), lastScreen: "", screenDetectBlocked: false,
      history: s?.history ?? [], due: 0, disposers: [], messagesAt: 0, messages: 0,
    };
    this.trackers.set(id, t);
    t.disposers.push(this.host.onOutput(id, () => this.onOutput(t)));
    const data = term.onData((d) => this.onKeys(t, d));
    const bell = term.onBell(() => t.kind && this.evaluateNow(t));
    const osc777 = term.parser.registerOscHandler(777, (payload) => this.onOsc777(t, payload));
    const osc9 = term.parser.registerOscHandler(9, (payload) => this.onOsc9(t, payload));
    t.disposers.push(() => [data, bell, osc777, osc9].forEach((d) => d.dispose()));
    if (!this.followLauncher(t, s)) this.schedule(t, FIRST_LOOK_MS);
    return () => {
      if (this.trackers.get(id) === t) this.dispose(t);
    };
  }

  private dispose(t: Tracker): void {
    if (t.timer) clearTimeout(t.timer);
    t.timer = undefined;
    t.marker?.dispose();
    t.disposers.forEach((d) => d());
    t.disposers = [];
    if (this.trackers.get(t.id) === t) this.trackers.delete(t.id);
  }

  private onSessions(): void {
    for (const t of this.trackers.values()) {
      const s = this.host.session(t.id);
      if (!s) continue;
      this.followLauncher(t, s);
      const history = s.history ?? [];
      if (history === t.history) continue;
      const added = addedCommands(t.history, history);
      t.history = history;
      if (added.length === 0) continue;
      t.screenDetectBlocked = false;
      if (t.kind) continue;
      for (const command of added) {
        const d = detectCommand(command);
        if (!d) continue;
        this.start(t, d.kind, { confirmed: false, title: d.title });
        break;
      }
    }
    for (const r of agentRecords()) {
      if (r.source === "terminal" && !this.host.session(r.sessionId)) {
        removeAgent(r.sessionId);
        dropConversation(r.sessionId);
        publishScreen(r.sessionId, null);
        publishFeed(r.sessionId, null);
      }
    }
  }

  private followLauncher(t: Tracker, s: EngineSession | undefined): boolean {
    const a = s?.activeAgent as { id?: unknown; name?: unknown; displayName?: unknown } | undefined;
    if (!a || typeof a.id !== "string" || a.id === t.launcherAgentId) return false;
    t.launcherAgentId = a.id;
    const kind = launcherKind(a.name);
    if (!kind) return false;
    t.screenDetectBlocked = false;
    this.start(t, kind, { confirmed: false, name: typeof a.displayName === "string" && a.displayName ? a.displayName : undefined });
    return true;
  }

  private start(t: Tracker, kind: AgentKind, o: { confirmed: boolean; name?: string; title?: string }): void {
    const now = Date.now();
    Object.assign(t, { kind, confirmed: o.confirmed, title: o.title, startedAt: now, hadWork: false, status: "starting", exact: false });
    t.prompt = t.promptKey = t.inputText = t.signal = t.hookCwd = undefined;
    t.feed = new ActivityFeed(kind);
    t.copied = new Set();
    const s = this.host.session(t.id);
    const cwd = this.cwdOf(t, s);
    const record: AgentRecord = {
      sessionId: t.id, kind, name: o.name ?? AGENT_NAMES[kind], hostLabel: hostLabel(s), status: "starting", startedAt: now, lastActivityAt: now, source: "terminal",
    };
    if (o.title) record.title = o.title;
    if (cwd) record.cwd = cwd;
    upsertAgent(record);
    startConversation(t.id, { kind, name: record.name, hostLabel: record.hostLabel, title: o.title, cwd, startedAt: now }, now);
    publishFeed(t.id, []);
    const fv = this.focusView;
    if (fv && fv.byDefault() && !fv.hasChoice(t.id)) fv.show(t.id);
    this.schedule(t, START_LOOK_MS);
  }

  private cwdOf(t: Tracker, s: EngineSession | undefined): string | undefined {
    const folder = s?.projectPath || (s?.currentWorkingDirectory && s.currentWorkingDirectory !== "." ? s.currentWorkingDirectory : undefined);
    return folder || t.hookCwd;
  }

  // --- timing ---

  private schedule(t: Tracker, delay: number): void {
    const due = Date.now() + delay;
    if (t.timer && t.due <= due) return;
    this.setTimer(t, delay);
  }

  private setTimer(t: Tracker, delay: number): void {
    if (t.timer) clearTimeout(t.timer);
    t.due = Date.now() + delay;
    t.timer = setTimeout(() => {
      t.timer = undefined;
      t.firstPendingAt = 0;
      this.evaluate(t);
    }, delay);
  }

  private evaluateNow(t: Tracker): void {
    if (t.timer) clearTimeout(t.timer);
    t.timer = undefined;
    this.evaluate(t);
  }

  private onOutput(t: Tracker): void {
    const now = Date.now();
    t.lastOutputAt = now;
    if (!t.firstPendingAt) t.firstPendingAt = now;
    if (t.kind) {
      const pending = now - t.firstPendingAt;
      this.setTimer(t, pending >= BATCH_MS ? 0 : Math.min(OUTPUT_DELAY_MS, BATCH_MS - pending));
    } else if (!t.screenDetectBlocked) this.schedule(t, SCREEN_DETECT_MS);
  }

  private onKeys(t: Tracker, data: string): void {
    if (FOCUS_OR_MOUSE.test(data)) return;
    t.lastInputAt = Date.now();
    if (!data.includes("\r") || !t.kind || profileFor(t.kind).userLine || !t.inputText) return;
    if (t.status !== "idle" && t.status !== "done" && t.status !== "working") return;
    const text = t.inputText;
    t.inputText = undefined;
    this.userEntry(t, text);
  }

  // --- outside signals ---

  private admitMessage(t: Tracker): boolean {
    const now = Date.now();
    if (now - t.messagesAt >= 1000) {
      t.messagesAt = now;
      t.messages = 0;
    }
    return ++t.messages <= MESSAGES_PER_SECOND;
  }

  private onOsc777(t: Tracker, payload: string): boolean {
    if (payload.startsWith("notify;")) {
      if (payload.length <= OSC_LIMIT) {
        const [, title = "", body = ""] = payload.split(";");
        this.onNotification(t, [title, body].map(cleanNotice).filter((p) => p !== "").join(": "));
      }
      return false;
    }
    const m = parseStatusMessage(payload);
    if (!m) return false;
    this.onStatusMessage(t, m);
    return true;
  }

  private onOsc9(t: Tracker, payload: string): boolean {
    if (payload.length > OSC_LIMIT || !t.kind) return false;
    if (/^4;[0-4](?:;\d{0,3})?$/.test(payload)) {
      if (this.admitMessage(t)) this.evaluateNow(t);
    } else if (!/^\s*[+-]?\d/.test(payload)) this.onNotification(t, cleanNotice(payload));
    return false;
  }

  private onStatusMessage(t: Tracker, m: StatusMessage): void {
    if (!this.admitMessage(t)) return;
    const r = agentRecord(t.id);
    if (r && r.source !== "terminal") return;
    if (!t.kind) {
      if (!["prompt", "tool", "approval", "input"].includes(m.event)) return;
      this.start(t, m.agent, { confirmed: true });
    }
    const now = Date.now();
    t.confirmed = true;
    t.signal = { status: m.status, at: now, source: "hook" };
    if (m.status === "working") t.hadWork = true;
    if (m.cwd) t.hookCwd = m.cwd;
    t.exact = true;
    this.evaluateNow(t);
  }

  private onNotification(t: Tracker, text: string): void {
    if (!t.kind || !this.admitMessage(t)) return;
    const status = text ? classifyNotification(t.kind, text) : null;
    const now = Date.now();
    if (status && !(t.signal?.source === "hook" && now - t.signal.at < HOOK_BEATS_NOTIFY_MS)) t.signal = { status, at: now, source: "notify" };
    this.evaluateNow(t);
  }

  // --- evaluation ---

  private evaluate(t: Tracker): void {
    if (!this.enabled || this.trackers.get(t.id) !== t) return;
    const record = agentRecord(t.id);
    if (record && record.source !== "terminal") return;
    const now = Date.now();
    const shot = captureScreen(t.term, t.marker, !!t.kind);
    t.marker = shot.marker;
    const quietMs = t.lastOutputAt ? now - t.lastOutputAt : Number.MAX_SAFE_INTEGER;
    const joined = shot.lines.join("\n");
    if (joined !== t.lastScreen) {
      t.lastScreen = joined;
      if (t.kind || record) publishScreen(t.id, shot.lines);
    }
    const screen = { lines: shot.lines, cursorRow: shot.cursorRow, quietMs, altScreen: shot.altScreen, now };
    if (!t.kind) {
      if (t.screenDetectBlocked) return;
      const kind = detectBySignature(shot.lines);
      if (!kind || !DECISIVE_RULES.has(classifyScreen(kind, screen).rule)) return;
      this.start(t, kind, { confirmed: true });
    }
    const kind = t.kind!;
    const c = classifyScreen(kind, screen);
    if (!t.confirmed && (DECISIVE_RULES.has(c.rule) || detectBySignature(shot.lines))) t.confirmed = true;

    let status = c.status;
    if (!t.confirmed) {
      const age = now - t.startedAt;
      const holdFor = status === "exited" ? EXITED_AFTER_MS : STARTING_FOR_MS;
      if (age <= holdFor) {
        status = "starting";
        // Nothing else may come to look again once the screen is still.
        this.schedule(t, holdFor - age + 1);
      }
    }
    if (status === "exited") {
      this.updateFeed(t, shot.scrolled, shot.lines, c, now, true);
      this.end(t);
      return;
    }
    let fromSignal = false;
    if (status !== "starting") {
      const combined = this.combine(t, c, status, quietMs, now);
      fromSignal = combined !== status;
      status = combined;
      if (t.signal?.status === "working") this.schedule(t, WORKING_SIGNAL_RECHECK_MS);
      // Output still being drawn is not work: an agent that has only drawn its banner waits.
      if (status === "working" && (fromSignal || c.rule !== "recent-output")) t.hadWork = true;
      if (!fromSignal && (status === "idle" || status === "rate-limited") && t.status === "working" && quietMs < SETTLE_MS) {
        status = "working";
        this.schedule(t, SETTLE_MS - quietMs + 50);
      }
      if (status === "idle" && t.hadWork) status = "done";
    }
    if (c.rule === "recent-output") this.schedule(t, RECENT_OUTPUT_RECHECK_MS);

    if (c.prompt) {
      const p = c.prompt;
      const key = JSON.stringify([p.kind, p.text, p.options.map((o) => o.label), p.detail ?? "", !!p.detailIncomplete]);
      if (key !== t.promptKey || !t.prompt) {
        t.prompt = { ...p, id: promptId(now), createdAt: now };
        t.promptKey = key;
      }
    } else t.prompt = t.promptKey = undefined;

    if (c.inputText) t.inputText = c.inputText;
    else if (status === "idle" || status === "done") t.inputText = undefined;

    this.updateFeed(t, shot.scrolled, shot.lines, c, now, status !== "working");

    let activity = c.activity;
    if (status === "idle" || status === "done") {
      const last = [...t.feed.entries].reverse().find((e) => e.role !== "user");
      activity = last ? firstLine(last.text) : undefined;
    }
    if (!t.title) {
      const first = t.feed.entries.find((e) => e.role === "user" && e.id > 0);
      if (first) t.title = first.text.split("\n")[0].slice(0, 120);
    }
    t.status = status;
    this.patch(t, { status, activity, prompt: t.prompt, exact: t.exact || undefined, title: t.title, cwd: this.cwdOf(t, this.host.session(t.id)) }, now);
  }

  private combine(t: Tracker, c: Classification, screen: AgentStatus, quietMs: number, now: number): AgentStatus {
    const sig = t.signal;
    if (!sig) return screen;
    const age = now - sig.at;
    const prompt = PROMPT_RULES.has(c.rule);
    let drop: boolean;
    if (sig.status === "working") {
      drop = prompt || screen === "error" || screen === "rate-limited" || ((screen === "idle" || screen === "done") && quietMs >= 4000 && age >= 4000);
    } else {
      drop = t.lastInputAt > sig.at || (c.rule === "working-indicator" && age >= 1500) || (sig.source === "notify" && prompt && sig.status !== screen);
    }
    if (drop) {
      t.signal = undefined;
      return screen;
    }
    return sig.status;
  }

  private updateFeed(t: Tracker, scrolled: string[], lines: string[], c: Classification, now: number, settled: boolean): void {
    const { added, changed } = t.feed.update([...scrolled, ...lines.slice(0, c.contentEnd)], now, settled);
    for (const e of added) {
      t.copied.add(e.id);
      appendEvent(t.id, { id: "f" + e.id, role: e.role, text: e.text, detail: e.detail, source: "terminal", at: e.at }, now);
    }
    for (const e of changed) if (t.copied.has(e.id)) updateEvent(t.id, "f" + e.id, { text: e.text, detail: e.detail }, now);
    if (added.length > 0 || changed.length > 0) publishFeed(t.id, t.feed.entries);
  }

  private patch(t: Tracker, want: Partial<AgentRecord>, now: number): void {
    const r = agentRecord(t.id);
    if (!r || r.source !== "terminal") return;
    const changes: Partial<AgentRecord> = {};
    for (const k of ["status", "activity", "exact", "cwd"] as const) if (r[k] !== want[k]) (changes as Record<string, unknown>)[k] = want[k];
    if (want.title && r.title !== want.title) changes.title = want.title;
    if ((r.prompt?.id ?? null) !== (want.prompt?.id ?? null)) changes.prompt = want.prompt;
    const statusChanged = "status" in changes;
    let last = r.lastActivityAt;
    if (statusChanged || "activity" in changes) last = now;
    else if (now - t.lastOutputAt < 2000) last = t.lastOutputAt;
    if (last !== r.lastActivityAt && (statusChanged || Math.abs(last - r.lastActivityAt) >= 1000)) changes.lastActivityAt = last;
    if (Object.keys(changes).length > 0) patchAgent(t.id, changes);
  }

  private end(t: Tracker): void {
    Object.assign(t, { kind: null, confirmed: false, status: "exited", exact: false, screenDetectBlocked: true });
    t.prompt = t.promptKey = t.signal = undefined;
    const r = agentRecord(t.id);
    if (r?.source === "terminal") patchAgent(t.id, { status: "exited", prompt: undefined, activity: "Exited", lastActivityAt: Date.now() });
    dropConversation(t.id);
  }

  // --- the terminal controller ---

  private trackerWithRecord(sessionId: string): { t: Tracker; r: AgentRecord } {
    const t = this.trackers.get(sessionId);
    const r = agentRecord(sessionId);
    if (!t || !r || r.source !== "terminal") throw new Error(NO_AGENT);
    return { t, r };
  }

  private pasteOn(t: Tracker, kind: AgentKind): boolean {
    return profileFor(kind).bracketedPaste && t.term.modes.bracketedPasteMode;
  }

  private async write(id: string, steps: KeyStep[]): Promise<void> {
    for (const s of steps) {
      if (s.delayMs > 0) await sleep(s.delayMs);
      await this.host.send(id, s.data);
    }
  }

  private userEntry(t: Tracker, text: string, detail?: string): void {
    const now = Date.now();
    const e = t.feed.pushTyped(text, detail, now);
    publishFeed(t.id, t.feed.entries);
    appendEvent(t.id, { id: "f" + e.id, role: "user", text, detail, source: "terminal", at: now }, now);
    if (!t.title && !detail) {
      t.title = text.trim().split("\n")[0].slice(0, 120);
      patchAgent(t.id, { title: t.title });
    }
  }

  private afterSend(t: Tracker, activity: string): void {
    const now = Date.now();
    patchAgent(t.id, { status: "working", prompt: undefined, activity, lastActivityAt: now });
    Object.assign(t, { status: "working", hadWork: true, lastOutputAt: now, lastInputAt: now });
    t.prompt = t.promptKey = undefined;
    this.setTimer(t, AFTER_SEND_MS);
  }

  readonly controller: AgentController = {
    respond: async (sessionId: string, id: string, answer: Answer) => {
      const found = this.trackers.get(sessionId);
      if (found) this.evaluateNow(found);
      const { t, r } = this.trackerWithRecord(sessionId);
      if (!r.prompt || r.prompt.id !== id) throw new Error(NO_LONGER_ASKING);
      const prompt = r.prompt;
      await this.write(sessionId, answerSteps(prompt, answer, this.pasteOn(t, r.kind)));
      if ("optionId" in answer) {
        const label = prompt.options.find((o) => o.id === answer.optionId)!.label;
        this.userEntry(t, label, prompt.text);
        this.afterSend(t, "Answered: " + label);
      } else {
        this.userEntry(t, normaliseMessage(answer.text), prompt.text);
        this.afterSend(t, "Sent your reply");
      }
    },
    sendMessage: async (sessionId: string, text: string) => {
      const { t, r } = this.trackerWithRecord(sessionId);
      await this.write(sessionId, messageSteps(text, this.pasteOn(t, r.kind)));
      this.userEntry(t, normaliseMessage(text));
      t.inputText = undefined;
      this.afterSend(t, "Sent your message");
    },
    interrupt: async (sessionId: string) => {
      const r = agentRecord(sessionId);
      const t = this.trackers.get(sessionId);
      if (!r || !t) return;
      const keys = profileFor(r.kind).interruptKeys;
      if (keys) await this.host.send(sessionId, keys);
      this.setTimer(t, AFTER_SEND_MS);
    },
  };
}
