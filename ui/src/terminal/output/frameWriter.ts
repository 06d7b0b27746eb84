// Writes a terminal's output into the widget at most once per animation frame, with what came
// since the last write: one parse and one draw per frame instead of one per piece that arrived. Frames stop
// in a hidden document, so a timer writes then instead: output and its acknowledgements keep
// moving and flow control sees the widget catch up.
//
// Only small pieces are gathered. A flood arrives in large pieces: each goes to the widget as it
// comes and on its own, since the widget parses its queue in short slices between which the page
// draws and takes input; one string joined from a frame's worth of a flood would be copied once
// more and parsed in one long task, and the widget would sit idle until the next frame.
export type Write = (text: string, done: () => void) => void;

export interface FrameClock {
  request(fn: () => void): () => void;  // returns the cancel
  backstop(fn: () => void): () => void;
}

const BACKSTOP_MS = 250;
// A piece this long is written at once; gathered pieces are joined up to this length.
export const WRITE_ALONE = 16_384;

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
  private waiting = 0;  // length of the texts
  private cancels: (() => void)[] = [];
  private wrote = false;  // in the current frame

  constructor(
    private readonly write: Write,
    private readonly clock: FrameClock = browserClock,
  ) {}

  // `done` runs once the widget has parsed this piece (with the rest of its write). The first
  // piece of a frame is written at once, so an echo waits for no frame; what follows it in the
  // same frame waits for the next one.
  push(text: string, done: () => void): void {
    if (text.length >= WRITE_ALONE) {
      this.flush();
      this.wrote = true;
      this.arm();
      this.write(text, done);
      return;
    }
    this.texts.push(text);
    this.dones.push(done);
    this.waiting += text.length;
    if (!this.wrote || this.waiting >= WRITE_ALONE) this.writeNow();
    else this.arm();
  }

  // Writes what waits now, before something written around the output.
  flush(): void {
    if (this.texts.length > 0) this.writeNow();
  }

  dispose(): void {
    this.cancels.forEach((c) => c());
    this.cancels = [];
    this.texts = [];
    this.dones = [];
    this.waiting = 0;
  }

  private writeNow(): void {
    const text = this.texts.length === 1 ? this.texts[0] : this.texts.join("");
    const dones = this.dones;
    this.texts = [];
    this.dones = [];
    this.waiting = 0;
    this.wrote = true;
    this.arm();
    this.write(text, () => dones.forEach((d) => d()));
  }

  private arm(): void {
    if (this.cancels.length > 0) return;
    const next = () => this.nextFrame();
    this.cancels = [this.clock.request(next), this.clock.backstop(next)];
  }

  private nextFrame(): void {
    this.cancels.forEach((c) => c());
    this.cancels = [];
    this.wrote = false;
    if (this.texts.length > 0) this.writeNow();
  }
}
