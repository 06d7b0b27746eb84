// Collects a terminal's output between animation frames and writes it into the widget once per
// frame: one parse and one draw per frame instead of one per piece that arrived. Frames stop
// in a hidden document, so a timer writes then instead: output and its acknowledgements keep
// moving and flow control sees the widget catch up.
export type Write = (text: string, done: () => void) => void;

export interface FrameClock {
  request(fn: () => void): () => void;  // returns the cancel
  backstop(fn: () => void): () => void;
}

const BACKSTOP_MS = 250;

export const browserClock: FrameClock = {
  request(fn) {
    if (typeof requestAnimationFrame !== "function") return this.backstop(fn);
    const h = requestAnimationFrame(() => fn());
    return () => cancelAnimationFrame(h);
  },
  backstop(fn) {
    const h = setTimeout(fn, BACKSTOP_MS);
    return () => clearTimeout(h);
  },
};

export class FrameWriter {
  private texts: string[] = [];
  private dones: (() => void)[] = [];
  private cancels: (() => void)[] = [];

  constructor(
    private readonly write: Write,
    private readonly clock: FrameClock = browserClock,
  ) {}

  // `done` runs once the widget has parsed this piece (with the rest of its frame).
  push(text: string, done: () => void): void {
    this.texts.push(text);
    this.dones.push(done);
    if (this.cancels.length > 0) return;
    const flush = () => this.flush();
    this.cancels = [this.clock.request(flush), this.clock.backstop(flush)];
  }

  flush(): void {
    this.cancels.forEach((c) => c());
    this.cancels = [];
    if (this.texts.length === 0) return;
    const text = this.texts.length === 1 ? this.texts[0] : this.texts.join("");
    const dones = this.dones;
    this.texts = [];
    this.dones = [];
    this.write(text, () => dones.forEach((d) => d()));
  }

  dispose(): void {
    this.cancels.forEach((c) => c());
    this.cancels = [];
    this.texts = [];
    this.dones = [];
  }
}
