// Keeps the core's output flow paused while the terminal widget is behind. The core holds a
// pause only for a short lease, so a lost resume cannot stall a session.
export const FLOW_HIGH_WATER = 524_288;
export const FLOW_LOW_WATER = 65_536;
export const FLOW_RENEW_MS = 1_000;

export type WriteWithCallback<T = string> = (piece: T, done: () => void) => void;

export class FlowControl {
  pending = 0;
  paused = false;
  private pausedAt = -Infinity;
  private disposed = false;

  constructor(
    private readonly sendPause: (paused: boolean) => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Hands one piece (text, or bytes for a consumer of its own) to the widget and accounts for
  // it until the widget has drawn it.
  write<T extends { length: number }>(piece: T, writeToWidget: WriteWithCallback<T>): void {
    const size = piece.length;
    this.pending += size;
    if (this.pending > FLOW_HIGH_WATER) {
      const t = this.now();
      if (t - this.pausedAt >= FLOW_RENEW_MS) {
        this.paused = true;
        this.pausedAt = t;
        this.sendPause(true);
      }
    }
    writeToWidget(piece, () => this.processed(size));
  }

  private processed(size: number): void {
    if (this.disposed) return;
    this.pending = Math.max(0, this.pending - size);
    if (this.paused && this.pending <= FLOW_LOW_WATER) {
      this.paused = false;
      this.sendPause(false);
    }
  }

  dispose(): void {
    if (this.paused) this.sendPause(false);
    this.paused = false;
    this.pending = 0;
    this.disposed = true;
  }
}
