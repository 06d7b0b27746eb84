// The transfer watcher of each session while the "terminal-io" service is on: the session's
// output interceptor, passing output through until a ZMODEM or trzsz start shows in it, then
// handing every piece (and the typing) to the transfer until it ends.
import { addInputInterceptor, addOutputInterceptor } from "../../output/channel";
import type { OutputPiece } from "../../output/rawFrames";
import { terminalHooks, terminalSessionIds } from "../../widget/registry";
import { useTerminalStore } from "../../store";
import { isServiceEnabled } from "../../../shell/model/services";
import { detectTrzsz, detectZmodem } from "../model/transfer";
import type { RunningTransfer } from "./session";
import { startZmodem } from "./zmodem";
import { startTrzsz } from "./trzsz";

export const TRANSFER_SERVICE = "terminal-io";

class Watcher {
  private active: RunningTransfer | null = null;
  private releaseInput: (() => void) | null = null;
  private decoder = new TextDecoder("utf-8");
  readonly removeOutput: () => void;

  constructor(private readonly sessionId: string) {
    this.removeOutput = addOutputInterceptor(sessionId, (p) => this.piece(p));
  }

  private piece(p: OutputPiece): OutputPiece {
    if (this.active) return this.active.output(p);
    const text = typeof p === "string" ? p : this.decoder.decode(p, { stream: true });
    const z = detectZmodem(text);
    if (z?.protocol === "zmodem") {
      this.activate(startZmodem(this.sessionId, z.direction, z.header));
      return text.slice(0, z.index);
    }
    const t = detectTrzsz(text);
    if (t?.protocol === "trzsz") {
      const running = startTrzsz(this.sessionId, t.mode);
      this.activate(running);
      running.output(text);
      return "";
    }
    return text;
  }

  private activate(t: RunningTransfer): void {
    this.active = t;
    this.releaseInput = addInputInterceptor(this.sessionId, (text) => t.input(text));
    void t.ended.then(() => {
      if (this.active !== t) return;
      this.active = null;
      this.releaseInput?.();
      this.releaseInput = null;
    });
  }

  remove(): void {
    this.removeOutput();
    this.active?.cancel();
    this.releaseInput?.();
    this.active = null;
  }
}

const watchers = new Map<string, Watcher>();

function apply(id: string, on: boolean): void {
  const w = watchers.get(id);
  if (on && !w) watchers.set(id, new Watcher(id));
  if (!on && w) {
    w.remove();
    watchers.delete(id);
  }
}

const serviceOn = () => isServiceEnabled(useTerminalStore.getState().settings, TRANSFER_SERVICE);

let installed = false;

export function installTransferWatchers(): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate((id) => {
    apply(id, serviceOn());
    return () => apply(id, false);
  });
  let on = serviceOn();
  useTerminalStore.subscribe(() => {
    const now = serviceOn();
    if (now === on) return;
    on = now;
    for (const id of terminalSessionIds()) apply(id, on);
  });
}
