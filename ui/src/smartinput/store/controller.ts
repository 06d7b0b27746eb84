// The smart input of one terminal: its prompt tracker, the popup of completions, the grey
// next-command ghost, the failure chip and the plain-English field, refreshed as the user types
// and the shell answers. What it shows lives in `useSmartInputView` for the pane to draw.
import { create } from "zustand";
import { PromptTracker, type CommandDone } from "../../terminal/widget/promptTracker";
import type { getTerminal } from "../../terminal/widget/registry";
import { useTerminalStore } from "../../terminal/store";
import { describeSession, getSessionShell } from "../../terminal/store/commandRunner";
import { promptFolder } from "../../terminal/model/commandRunner";
import type { Session } from "../../terminal/model/records";
import { isServiceOn } from "../../shell/store/services";
import { SMART_INPUT_SERVICE, smartInputOf, type SmartInputSettings } from "../model/settings";
import { historySuggestions, nextCommandSuggestion, type Suggestion } from "../model/smartHistory";
import { PATH_ITEMS } from "../model/paths";
import {
  AI_NEXT_EVERY_MS,
  NO_COMMAND,
  RateGate,
  cleanModelCommand,
  nextCommandOf,
  nextCommandSystem,
  nextCommandUser,
  plainEnglishSystem,
  plainEnglishUser,
} from "../model/prompts";
import { rememberCommand, sessionCandidates } from "./history";
import type { PathSuggester } from "./paths";

type Terminal = NonNullable<ReturnType<typeof getTerminal>>;

export const REFRESH_MS = 70;
export const AFTER_OUTPUT_MS = 30;
export const TYPING_WINDOW_MS = 1_500;
export const AFTER_COMMAND_MS = 120;

export interface PopupView {
  items: Suggestion[];
  chosen: number;
  typed: string;
}

export interface ChipView {
  command: string;
  exitCode: number | null;
  output: string;
}

export interface PlainEnglishView {
  text: string;
  prefill: string;
  busy: boolean;
  error: string | null;
}

export interface SmartInputView {
  // Where the tracker is, for the pane's data attributes.
  prompt: string;
  popup: PopupView | null;
  ghost: string | null;
  chip: ChipView | null;
  nl: PlainEnglishView | null;
}

const EMPTY: SmartInputView = { prompt: "unknown", popup: null, ghost: null, chip: null, nl: null };

export const useSmartInputView = create<{ views: Record<string, SmartInputView> }>(() => ({ views: {} }));

export type AskModel = (system: string, user: string, signal?: AbortSignal) => Promise<string>;

export interface ControllerDeps {
  // Types text as the user would: through the session's input writer, never with Enter.
  write: (sessionId: string, text: string) => Promise<void>;
  ask: AskModel;
  paths: PathSuggester;
  now: () => number;
}

// One AI next-command request in 20 seconds for the whole page.
const aiGate = new RateGate(AI_NEXT_EVERY_MS);

const DEL = "\x7f";

export class SmartInputController {
  readonly tracker: PromptTracker;
  private view: SmartInputView = EMPTY;
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastTyped = -Infinity;
  private inputSeq = 0;
  // The input the user hid the popup on with Esc: later refreshes (late output, a scroll) keep
  // it hidden until the typed text changes.
  private hiddenOn: string | null = null;
  private nlAbort: AbortController | null = null;
  private disposed = false;
  private readonly subs: { dispose(): void }[] = [];
  private readonly offs: (() => void)[] = [];

  constructor(
    readonly sessionId: string,
    private readonly term: Terminal,
    private readonly deps: ControllerDeps,
  ) {
    this.tracker = new PromptTracker(sessionId, term);
    this.offs.push(
      this.tracker.onChange(() => this.schedule(REFRESH_MS)),
      this.tracker.onCommandDone((d) => this.onDone(d)),
    );
    this.subs.push(
      // Once the widget has parsed the echo, not when it arrived: output waits for the next
      // frame before it reaches the screen, and a refresh before then reads the text as it was.
      term.onWriteParsed(() => {
        if (this.deps.now() - this.lastTyped <= TYPING_WINDOW_MS) this.schedule(AFTER_OUTPUT_MS);
      }),
      term.onData((d) => this.onTyped(d)),
      term.onScroll(() => this.schedule(REFRESH_MS)),
      term.onResize(() => this.schedule(REFRESH_MS)),
    );
  }

  private session(): Session | undefined {
    return useTerminalStore.getState().sessions[this.sessionId];
  }

  private settings(): SmartInputSettings {
    return smartInputOf(useTerminalStore.getState().settings);
  }

  private set(patch: Partial<SmartInputView>): void {
    if (this.disposed) return;
    this.view = { ...this.view, ...patch };
    useSmartInputView.setState((s) => ({ views: { ...s.views, [this.sessionId]: this.view } }));
  }

  current(): SmartInputView {
    return this.view;
  }

  hasFocus(): boolean {
    const el = this.term.element;
    return !!el && typeof document !== "undefined" && el.contains(document.activeElement);
  }

  schedule(ms: number): void {
    if (this.disposed) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refresh();
    }, ms);
  }

  private onTyped(data: string): void {
    this.lastTyped = this.deps.now();
    if (data.includes("\r")) {
      this.pending = null;
      this.set({ ghost: null, chip: null, popup: null });
    }
    this.schedule(REFRESH_MS);
  }

  private working(s: Session): string | null {
    return this.tracker.cwd() ?? promptFolder(this.tracker.promptText()) ?? (typeof s.currentWorkingDirectory === "string" ? s.currentWorkingDirectory : null);
  }

  refresh(): void {
    if (this.disposed) return;
    if (this.view.prompt !== this.tracker.state) this.set({ prompt: this.tracker.state });
    const s = this.session();
    const input = this.tracker.readInput();
    if (!isServiceOn(SMART_INPUT_SERVICE) || !s || !this.hasFocus() || this.view.nl || !input || input.right !== "" || this.tracker.isAlternateScreen()) {
      this.inputSeq++;
      if (this.view.popup || this.view.ghost) this.set({ popup: null, ghost: null });
      return;
    }
    const settings = this.settings();
    const typed = input.text;
    if (typed.trim() === "") {
      this.inputSeq++;
      this.set({ popup: null, ghost: settings.nextCommand ? this.pending : null });
      return;
    }
    if (!settings.autocomplete) {
      this.inputSeq++;
      this.set({ popup: null, ghost: null });
      return;
    }
    if (this.hiddenOn !== null) {
      if (typed === this.hiddenOn) {
        this.inputSeq++;
        if (this.view.popup) this.set({ popup: null });
        return;
      }
      this.hiddenOn = null;
    }
    const history = historySuggestions(sessionCandidates(s), useTerminalStore.getState().snippets ?? [], typed);
    // A refresh for the same text (late echo, a scroll) keeps what is shown until the listing
    // answers: shown history alone, the popup would blink out and an Esc meanwhile reach the shell.
    if (this.view.popup?.typed !== typed) this.show(history, typed, 0);
    const seq = ++this.inputSeq;
    void this.deps.paths(s, typed, this.working(s)).then((paths) => {
      if (seq !== this.inputSeq || this.disposed || paths.length === 0) return;
      this.show([...paths, ...history].slice(0, PATH_ITEMS), typed, 0);
    });
  }

  // An answer still on its way for this input is dropped too.
  private hidePopup(): void {
    this.inputSeq++;
    this.set({ popup: null });
  }

  private show(items: Suggestion[], typed: string, chosen: number): void {
    this.set({ ghost: null, popup: items.length ? { items, typed, chosen: Math.min(chosen, items.length - 1) } : null });
  }

  private async type(text: string): Promise<void> {
    this.lastTyped = this.deps.now();
    try {
      await this.deps.write(this.sessionId, text);
    } catch (e) {
      console.warn("Could not type the suggestion:", e);
    }
  }

  accept(index?: number): void {
    const p = this.view.popup;
    if (!p) return;
    const item = p.items[index ?? p.chosen];
    this.hidePopup();
    if (item) void this.type(item.insert);
  }

  // Keys the overlay takes before the terminal sees them; false keeps them from the terminal.
  onKey(e: KeyboardEvent): boolean {
    if (this.disposed || !isServiceOn(SMART_INPUT_SERVICE) || this.tracker.isAlternateScreen()) return true;
    const plain = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    const p = this.view.popup;
    let act: (() => void) | null = null;
    if (p) {
      if (plain && (e.key === "Tab" || e.key === "ArrowRight")) act = () => this.accept();
      else if (plain && e.key === "Escape")
        act = () => {
          this.hiddenOn = p.typed;
          this.hidePopup();
        };
      else if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
        const step = e.key === "ArrowDown" ? 1 : -1;
        act = () => this.set({ popup: { ...p, chosen: (p.chosen + step + p.items.length) % p.items.length } });
      }
    } else if (this.view.ghost && plain && e.key === "ArrowRight") {
      const ghost = this.view.ghost;
      act = () => {
        this.pending = null;
        this.set({ ghost: null });
        void this.type(ghost);
      };
    }
    if (!act) return true;
    e.preventDefault();
    e.stopPropagation();
    if (e.type === "keydown") act();
    return false;
  }

  private onDone(d: CommandDone): void {
    const s = this.session();
    if (!s || !isServiceOn(SMART_INPUT_SERVICE)) return;
    rememberCommand(s, d.command);
    const settings = this.settings();
    if (settings.explainFailures && d.failed) this.set({ chip: { command: d.command, exitCode: d.exitCode, output: d.output } });
    this.pending = d.failed ? null : nextCommandSuggestion(sessionCandidates(s), d.command);
    if (!this.pending && !d.failed && settings.aiNextCommand && settings.nextCommand && aiGate.take()) {
      const tracker = this.tracker;
      const shell = getSessionShell(s);
      this.deps.ask(nextCommandSystem(shell), nextCommandUser(sessionCandidates(s), d.exitCode)).then(
        (reply) => {
          const next = nextCommandOf(reply);
          if (this.disposed || tracker !== this.tracker || !next) return;
          this.pending = next;
          this.schedule(0);
        },
        (e) => console.warn("The next-command suggestion failed:", e),
      );
    }
    this.schedule(AFTER_COMMAND_MS);
  }

  dismissChip(): void {
    this.set({ chip: null });
  }

  // ---- plain English to command ----

  openPlainEnglish(): boolean {
    if (this.disposed || !isServiceOn(SMART_INPUT_SERVICE) || !this.hasFocus() || this.tracker.isAlternateScreen()) return false;
    const input = this.tracker.readInput();
    const prefill = input && input.right === "" ? input.text : "";
    this.inputSeq++;
    this.set({ popup: null, ghost: null, nl: { text: prefill, prefill, busy: false, error: null } });
    return true;
  }

  editPlainEnglish(text: string): void {
    if (this.view.nl) this.set({ nl: { ...this.view.nl, text, error: null } });
  }

  closePlainEnglish(): void {
    this.nlAbort?.abort();
    this.nlAbort = null;
    this.set({ nl: null });
  }

  // Losing the focus closes the field unless a request is on its way.
  blurPlainEnglish(): void {
    if (this.view.nl && !this.view.nl.busy) this.set({ nl: null });
  }

  async submitPlainEnglish(): Promise<void> {
    const nl = this.view.nl;
    const s = this.session();
    if (!nl || nl.busy || !s || nl.text.trim() === "") return;
    const abort = new AbortController();
    this.nlAbort = abort;
    this.set({ nl: { ...nl, busy: true, error: null } });
    const shell = getSessionShell(s);
    try {
      const reply = await this.deps.ask(plainEnglishSystem(shell), plainEnglishUser(describeSession(s), this.working(s), nl.text.trim()), abort.signal);
      if (abort.signal.aborted || this.disposed) return;
      const command = cleanModelCommand(reply);
      if (command === "") throw new Error(NO_COMMAND);
      this.nlAbort = null;
      this.set({ nl: null });
      const erase = DEL.repeat([...nl.prefill].length);
      await this.type(erase + command);
    } catch (e) {
      if (abort.signal.aborted || this.disposed) return;
      this.nlAbort = null;
      const now = this.view.nl;
      if (now) this.set({ nl: { ...now, busy: false, error: e instanceof Error ? e.message : String(e) } });
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
    this.nlAbort?.abort();
    this.offs.forEach((f) => f());
    this.subs.forEach((s) => s.dispose());
    this.tracker.dispose();
    useSmartInputView.setState((s) => {
      const { [this.sessionId]: _gone, ...rest } = s.views;
      return { views: rest };
    });
  }
}
