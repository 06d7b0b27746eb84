// Raw bytes travel inside output text as U+FDD0, one character per byte, U+FDD1. A frame may
// span events, so the reader remembers whether it is inside one.
export const FRAME_START = "\uFDD0";
export const FRAME_END = "\uFDD1";

export type OutputPiece = string | Uint8Array;

export class RawFrameReader {
  inFrame = false;

  worthSplitting(text: string): boolean {
    return this.inFrame || text.includes(FRAME_START);
  }

  split(text: string): OutputPiece[] {
    const pieces: OutputPiece[] = [];
    let pos = 0;
    while (pos <= text.length) {
      if (!this.inFrame) {
        const at = text.indexOf(FRAME_START, pos);
        const end = at < 0 ? text.length : at;
        if (end > pos) pieces.push(text.slice(pos, end));
        if (at < 0) break;
        this.inFrame = true;
        pos = at + 1;
      } else {
        const at = text.indexOf(FRAME_END, pos);
        const end = at < 0 ? text.length : at;
        if (end > pos) {
          const bytes = new Uint8Array(end - pos);
          for (let i = pos; i < end; i++) bytes[i - pos] = text.charCodeAt(i) & 0xff;
          pieces.push(bytes);
        }
        if (at < 0) break;
        this.inFrame = false;
        pos = at + 1;
      }
    }
    return pieces;
  }
}
