// The page's terminal widgets, one per session id, alive independently of the pane showing
// them: moving a session between panes only moves its container element.
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import type { WebglAddon } from "@xterm/addon-webgl";
import type { ImageAddon } from "@xterm/addon-image";
import "@xterm/xterm/css/xterm.css";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { addOutputListener, pauseOutput, resizeTerminal, sendInput } from "../output/channel";
import { FlowControl } from "../output/flowControl";
import { FrameWriter } from "../output/frameWriter";
import { noticeText } from "../model/notice";
import { planWebgl } from "./webglBudget";
import { lazyModule } from "./lazyModule";
import { registerLookTarget } from "./look";
import type { Settings } from "../../shell/model/settings";
import { isServiceEnabled } from "../../shell/model/services";
import { applyImageService, imageMemoryMb, IMAGE_SERVICE } from "./images";
import { dropGoneSessions } from "../model/profiles";
import { getZoomState, optionsForSession, optionsSettings, setOptionsSettings, setZoomState } from "./sessionOptions";
import { loadWebLinks } from "./webLinks";
import { driveCursorBlink } from "./cursorBlink";
import { widgetOptionsFromSettings } from "./widgetOptions";
import { focusIsNowhere, refocusIfLost } from "../../kit/ui";

export const DEFAULT_SCROLLBACK = 5_000;
const MIN_FIT_PX = 10;
const REFIT_RETRY_MS = 50;
const REFIT_MAX_ATTEMPTS = 10;
const GPU_RELEASE_MS = 3_000;
const GPU_RELOAD_MS = 1_000;

export type TerminalOptions = ITerminalOptions;
type Cleanup = (() => void) | void;
type Initializer = (id: string, term: Terminal) => Cleanup;

interface Entry {
  id: string;
  terminal: Terminal;
  fit: FitAddon;
  container: HTMLDivElement;
  opened: boolean;
  lastSize: { cols: number; rows: number } | null;
  disposers: (() => void)[];
  refitAttempts: number;
  themeKey: string;
  gpu: WebglAddon | null;
  losses: number;
  visible: boolean;
  shownAt: number;
  refitTimer: ReturnType<typeof setTimeout> | null;
  releaseTimer: ReturnType<typeof setTimeout> | null;
  flow: FlowControl;
  writer: FrameWriter;
  image: ImageAddon | null;
}

const entries = new Map<string, Entry>();
let webglFailed = false;
let lastOptions: TerminalOptions = {};

const creationInits = new Set<Initializer>();
const openInits = new Set<Initializer>();
const keyHandlers: ((id: string, e: KeyboardEvent) => boolean | void)[] = [];

export type ScreenKind = "alternate" | "normal";
// What the user types or pastes goes to the one input hook (the store routes it); without one
// it goes straight to the session.
let inputHook: (id: string, data: string) => void = (id, data) => void sendInput(id, data).catch(() => {});
let screenHook: ((id: string, screen: ScreenKind) => void) | null = null;
// The last word on what the widget draws of each output chunk (the session's own output,
// logs and listeners see it unchanged).
let outputTransformer: ((id: string, text: string) => string) | null = null;

export const terminalHooks = {
  onCreate(fn: Initializer): () => void {
    creationInits.add(fn);
    const cleanups = [...entries.values()].map((e) => fn(e.id, e.terminal));
    return () => {
      creationInits.delete(fn);
      cleanups.forEach((c) => c?.());
    };
  },
  onOpen(fn: Initializer): () => void {
    openInits.add(fn);
    for (const e of entries.values()) {
      if (!e.opened) continue;
      const c = fn(e.id, e.terminal);
      if (c) e.disposers.push(c);
    }
    return () => openInits.delete(fn);
  },
  setInputHook(fn: (id: string, data: string) => void): void {
    inputHook = fn;
  },
  setScreenHook(fn: ((id: string, screen: ScreenKind) => void) | null): void {
    screenHook = fn;
  },
  setOutputTransformer(fn: ((id: string, text: string) => string) | null): void {
    outputTransformer = fn;
  },
  addKeyHandler(fn: (id: string, e: KeyboardEvent) => boolean | void): () => void {
    keyHandlers.push(fn);
    return () => {
      const i = keyHandlers.indexOf(fn);
      if (i >= 0) keyHandlers.splice(i, 1);
    };
  },
};

// Page-wide hooks that have the last word on every terminal's options, in the order they were
// added; adding or removing one re-applies the options to the open terminals.
export type OptionsInterceptor = (id: string, options: TerminalOptions) => TerminalOptions;
const optionsInterceptors: OptionsInterceptor[] = [];

export function addOptionsInterceptor(fn: OptionsInterceptor): () => void {
  optionsInterceptors.push(fn);
  reapplyLastOptions();
  return () => {
    const i = optionsInterceptors.indexOf(fn);
    if (i >= 0) optionsInterceptors.splice(i, 1);
    reapplyLastOptions();
  };
}

function widgetOptions(id: string, base: TerminalOptions): TerminalOptions {
  return optionsInterceptors.reduce((o, fn) => fn(id, o), optionsForSession(id, base));
}

function setCssColors(options: TerminalOptions) {
  const root = document.documentElement.style;
  if (options.theme?.background) root.setProperty("--color-terminal", options.theme.background);
  if (options.theme?.foreground) root.setProperty("--color-terminal-fg", options.theme.foreground);
}

function inDocument(el: HTMLElement): boolean {
  return el.isConnected;
}

export function createTerminal(id: string, options: TerminalOptions): Terminal {
  const existing = entries.get(id);
  if (existing) return existing.terminal;
  setCssColors(options);
  lastOptions = options;
  // Terminal profiles, zoom and the page-wide hooks apply to each session's options.
  const opts = widgetOptions(id, options);
  const terminal = new Terminal({
    ...opts,
    allowTransparency: true,
    allowProposedApi: true,
    scrollback: opts.scrollback ?? DEFAULT_SCROLLBACK,
  });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  const container = document.createElement("div");
  container.style.width = "100%";
  container.style.height = "100%";
  // What the terminal draws never moves the page around it: a frame restyles and lays out
  // the terminal alone.
  container.style.contain = "strict";
  container.dataset.sessionId = id;
  const flow = new FlowControl((paused) => pauseOutput(id, paused));
  const writer = new FrameWriter((t, done) => terminal.write(t, done));
  const entry: Entry = {
    id,
    terminal,
    fit,
    container,
    opened: false,
    lastSize: null,
    disposers: [],
    refitAttempts: 0,
    themeKey: JSON.stringify(opts.theme ?? null),
    gpu: null,
    losses: 0,
    visible: false,
    shownAt: 0,
    refitTimer: null,
    releaseTimer: null,
    flow,
    writer,
    image: null,
  };
  entry.disposers.push(loadWebLinks(terminal, (url) => openLink(id, url)));
  entry.disposers.push(
    addOutputListener(id, (text) =>
      flow.write(outputTransformer ? outputTransformer(id, text) : text, (t, done) => writer.push(t, done)),
    ),
    () => writer.dispose(),
  );
  if (typeof IntersectionObserver !== "undefined") {
    const io = new IntersectionObserver((records) => {
      const r = records[records.length - 1];
      setVisible(entry, !!r && r.isIntersecting && inDocument(container));
    });
    io.observe(container);
    entry.disposers.push(() => io.disconnect());
  }
  const typed = (d: string) => inputHook(id, d);
  const subs = [
    terminal.onData(typed),
    terminal.onBinary(typed),
    terminal.buffer.onBufferChange((b) => screenHook?.(id, b.type === "alternate" ? "alternate" : "normal")),
  ];
  entry.disposers.push(() => subs.forEach((s) => s.dispose()));
  terminal.attachCustomKeyEventHandler((e) => keyHandlers.every((h) => h(id, e) !== false));
  entries.set(id, entry);
  for (const init of creationInits) {
    const c = init(id, terminal);
    if (c) entry.disposers.push(c);
  }
  return terminal;
}

export function attachTerminal(id: string, element: HTMLElement, options: TerminalOptions = lastOptions): void {
  if (!entries.has(id)) createTerminal(id, options);
  const e = entries.get(id)!;
  if (e.container.parentElement !== element) element.appendChild(e.container);
  if (!e.opened) {
    e.terminal.open(e.container);
    e.opened = true;
    e.disposers.push(driveCursorBlink(e.terminal, e.container, () => e.gpu === null));
    for (const init of openInits) {
      const c = init(id, e.terminal);
      if (c) e.disposers.push(c);
    }
    applyServices(e);
  }
  if (e.container.clientWidth > 0 && e.container.clientHeight > 0) setVisible(e, true);
  refitTerminal(id);
}

export function detachTerminal(id: string, element: HTMLElement): void {
  const e = entries.get(id);
  if (!e || e.container.parentElement !== element) return;
  element.removeChild(e.container);
  setVisible(e, false);
  refocusIfLost();
}

export function recheckVisibility(id: string): void {
  const e = entries.get(id);
  if (!e) return;
  const c = e.container;
  setVisible(e, e.opened && inDocument(c) && c.clientWidth > 0 && c.clientHeight > 0);
}

export function isTerminalVisible(id: string): boolean {
  return entries.get(id)?.visible ?? false;
}

export function terminalSize(id: string): { cols: number; rows: number } | null {
  const e = entries.get(id);
  return e?.opened ? { cols: e.terminal.cols, rows: e.terminal.rows } : null;
}

export function focusTerminal(id: string): void {
  entries.get(id)?.terminal.focus();
}

// Frames a pane may take to be shown after the change that shows it.
const FOCUS_FRAMES = 10;

// Puts the keyboard in the session's terminal once its pane is shown (the render that shows it
// may still be ahead); with `onlyIfLost`, only while the focus is nowhere.
export function focusTerminalWhenShown(id: string, onlyIfLost = false): void {
  let frames = 0;
  const attempt = () => {
    if (onlyIfLost && !focusIsNowhere()) return;
    const e = entries.get(id);
    if (e && inDocument(e.container) && e.container.getClientRects().length > 0) {
      e.terminal.focus();
      return;
    }
    if (++frames < FOCUS_FRAMES && typeof requestAnimationFrame !== "undefined") requestAnimationFrame(attempt);
  };
  attempt();
}

export function isAlternateScreen(id: string): boolean {
  return entries.get(id)?.terminal.buffer.active.type === "alternate";
}

export function bracketedPasteOn(id: string): boolean {
  return entries.get(id)?.terminal.modes.bracketedPasteMode ?? false;
}

export function getTerminal(id: string): Terminal | undefined {
  return entries.get(id)?.terminal;
}

export function refitTerminal(id: string): void {
  const e = entries.get(id);
  if (!e || !e.opened || !inDocument(e.container)) return;
  if (e.container.clientWidth < MIN_FIT_PX || e.container.clientHeight < MIN_FIT_PX) return;
  const proposed = e.fit.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) {
    if (e.refitTimer || e.refitAttempts >= REFIT_MAX_ATTEMPTS) return;
    e.refitAttempts++;
    e.refitTimer = setTimeout(() => {
      e.refitTimer = null;
      refitTerminal(id);
    }, REFIT_RETRY_MS);
    return;
  }
  e.refitAttempts = 0;
  e.fit.fit();
  const cols = e.terminal.cols;
  const rows = e.terminal.rows;
  if (e.lastSize && e.lastSize.cols === cols && e.lastSize.rows === rows) return;
  e.lastSize = { cols, rows };
  resizeTerminal(id, cols, rows);
}

function setVisible(e: Entry, visible: boolean) {
  if (visible === e.visible) return;
  e.visible = visible;
  if (visible) {
    if (e.releaseTimer) clearTimeout(e.releaseTimer);
    e.releaseTimer = null;
    e.shownAt = Date.now();
    loadGpu(e);
  } else if (e.gpu) {
    e.releaseTimer = setTimeout(() => {
      e.releaseTimer = null;
      if (!e.visible) releaseGpu(e, true);
    }, GPU_RELEASE_MS);
  }
}

// The GPU renderer's code loads when a terminal first asks for it: the first screen draws
// without it.
const webgl = lazyModule(
  () => import("@xterm/addon-webgl"),
  "WebGL renderer unavailable; using the default renderer",
  () => {
    webglFailed = true;
  },
);

function loadGpu(e: Entry) {
  if (webglFailed) return;
  const gl = webgl.get();
  if (!gl) {
    void webgl.load().then((m) => {
      if (m && entries.get(e.id) === e && e.visible) loadGpu(e);
    });
    return;
  }
  const all = [...entries.values()].map((x) => ({
    id: x.id,
    opened: x.opened,
    hasRenderer: x.gpu !== null,
    visible: x.visible,
    shownAt: x.shownAt,
    losses: x.losses,
  }));
  const plan = planWebgl(all.find((c) => c.id === e.id)!, all, webglFailed);
  if (!plan.load) return;
  if (plan.evict) {
    const victim = entries.get(plan.evict);
    if (victim) releaseGpu(victim, false);
  }
  try {
    const gpu = new gl.WebglAddon();
    gpu.onContextLoss(() => {
      e.losses++;
      releaseGpu(e, true);
      setTimeout(() => {
        if (entries.get(e.id) === e && e.visible) loadGpu(e);
      }, GPU_RELOAD_MS);
    });
    e.terminal.loadAddon(gpu);
    e.gpu = gpu;
  } catch (err) {
    webglFailed = true;
    console.warn("WebGL renderer unavailable; using the default renderer", err);
  }
}

// Releasing disposes the renderer; unless it made room for another terminal, it is offered on.
function releaseGpu(e: Entry, handOn: boolean) {
  if (!e.gpu) return;
  const gpu = e.gpu;
  e.gpu = null;
  try {
    gpu.dispose();
  } catch {
    /* a lost context may already be gone */
  }
  if (e.visible) refitTerminal(e.id);
  if (!handOn) return;
  for (const other of entries.values()) {
    if (other !== e && other.visible && !other.gpu) {
      loadGpu(other);
      break;
    }
  }
}

export function resetGpuRenderer(id: string): void {
  const e = entries.get(id);
  if (!e) return;
  releaseGpu(e, false);
  if (e.visible) loadGpu(e);
}

export function applyOptionsToAll(options: TerminalOptions): void {
  setCssColors(options);
  lastOptions = options;
  for (const e of entries.values()) {
    const o = widgetOptions(e.id, options);
    const t = e.terminal;
    const themeKey = JSON.stringify(o.theme ?? null);
    if (themeKey !== e.themeKey && o.theme) {
      t.options.theme = o.theme;
      e.themeKey = themeKey;
    }
    if (o.fontFamily !== undefined) t.options.fontFamily = o.fontFamily;
    if (o.fontSize !== undefined) t.options.fontSize = o.fontSize;
    if (o.lineHeight !== undefined) t.options.lineHeight = o.lineHeight;
    if (o.fontWeight !== undefined) t.options.fontWeight = o.fontWeight;
    if (o.fontWeightBold !== undefined) t.options.fontWeightBold = o.fontWeightBold;
    if (o.letterSpacing !== undefined) t.options.letterSpacing = o.letterSpacing;
    if (o.cursorStyle !== undefined) t.options.cursorStyle = o.cursorStyle;
    if (o.cursorBlink !== undefined) t.options.cursorBlink = o.cursorBlink;
    if (o.scrollback !== undefined && o.scrollback !== t.options.scrollback) t.options.scrollback = o.scrollback;
    if (o.screenReaderMode !== undefined) t.options.screenReaderMode = o.screenReaderMode;
    if (o.minimumContrastRatio !== undefined) t.options.minimumContrastRatio = o.minimumContrastRatio;
    refitTerminal(e.id);
  }
}

export function reapplyLastOptions(): void {
  applyOptionsToAll(lastOptions);
}

export function disposeTerminal(id: string): void {
  const e = entries.get(id);
  if (!e) return;
  entries.delete(id);
  setZoomState(dropGoneSessions(getZoomState(), entries.keys()));
  e.image?.dispose();
  e.image = null;
  if (e.refitTimer) clearTimeout(e.refitTimer);
  if (e.releaseTimer) clearTimeout(e.releaseTimer);
  e.flow.dispose();
  e.disposers.forEach((d) => d());
  e.container.remove();
  try {
    e.gpu?.dispose();
  } catch {
    /* already gone */
  }
  e.terminal.dispose();
  refocusIfLost();
}

// Straight to the widget, after the output that came before it.
export function writeToTerminal(id: string, data: string | Uint8Array): void {
  const e = entries.get(id);
  e?.writer.flush();
  e?.terminal.write(data);
}

export function writeNotice(id: string, text: string, tone: "info" | "error" = "info"): void {
  writeToTerminal(id, noticeText(text, tone));
}

// A web address clicked in the output: the desktop opens it in the user's browser (a refusal is
// written into the terminal); a plain browser opens a new window without opener or referrer.
function openLink(id: string, url: string): void {
  if (isDesktop()) {
    invokeCommand("open_external_url", { url }).catch((err: unknown) =>
      writeNotice(id, err instanceof Error ? err.message : String(err), "error"),
    );
  } else {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

// Redraws after a change of font features; the GPU renderer draws from a glyph atlas built
// with the old ones, so it is set up again.
export function refreshTerminalRenderer(id: string): void {
  const e = entries.get(id);
  if (!e?.opened) return;
  e.terminal.refresh(0, e.terminal.rows - 1);
  if (e.gpu) resetGpuRenderer(id);
}

export function terminalSessionIds(): string[] {
  return [...entries.keys()];
}

// The image add-on sizes pictures by the renderer's cells, so it joins once the widget is open.
function applyServices(e: Entry) {
  if (!e.opened) return;
  const s: Settings = optionsSettings() ?? {};
  const on = isServiceEnabled(s, IMAGE_SERVICE);
  try {
    e.image = applyImageService(e.terminal, e.image, on, imageMemoryMb(s.terminalIo), () => {
      if (entries.get(e.id) === e) applyServices(e);
    });
  } catch (err) {
    e.image = null;
    console.warn("Inline images are unavailable", err);
  }
}

// The settings reach every terminal through the terminal look.
registerLookTarget({
  applyLook: (look) => {
    setOptionsSettings(look.settings);
    applyOptionsToAll(widgetOptionsFromSettings(look.settings));
    for (const e of entries.values()) applyServices(e);
  },
});
