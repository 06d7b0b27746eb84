// What every transfer gives the watcher: it takes the session's output while it runs and may
// take its typing; `ended` settles once the transfer is over.
import type { OutputPiece } from "../../output/rawFrames";

export interface RunningTransfer {
  output(piece: OutputPiece): OutputPiece;
  input(text: string): boolean;
  cancel(): void;
  ended: Promise<void>;
}

export const CTRL_C = "\u0003";

// Progress is drawn at most this often; the record gets the last figures when a file ends.
export const PROGRESS_MS = 100;

export function throttled(fn: () => void, ms = PROGRESS_MS): { poke: () => void; flush: () => void } {
  let last = 0;
  return {
    poke: () => {
      const now = Date.now();
      if (now - last < ms) return;
      last = now;
      fn();
    },
    flush: fn,
  };
}
