// A large text file of numbered lines, written for the shell to `cat`; the same lines can be
// rebuilt in a browser from `lineOf`'s source.
import { openSync, writeSync, closeSync } from "node:fs";

export const LINE_BODY =
  "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";

// Line i (from 0), newline included. Kept free of outside names but its argument and the body.
export function lineOf(i, body) {
  const k = i % 41;
  return String(i).padStart(9, "0") + " " + body.slice(k, k + 60) + "\n";
}

export function linesFor(bytes) {
  return Math.ceil(bytes / lineOf(0, LINE_BODY).length);
}

const CHUNK_LINES = 16_384;

// Writes at least `bytes` bytes of whole lines; returns the line count and the size.
export function writeTextFile(path, bytes) {
  const lines = linesFor(bytes);
  const fd = openSync(path, "w");
  let size = 0;
  try {
    for (let i = 0; i < lines; i += CHUNK_LINES) {
      let chunk = "";
      for (let j = i; j < Math.min(lines, i + CHUNK_LINES); j++) chunk += lineOf(j, LINE_BODY);
      size += writeSync(fd, chunk);
    }
  } finally {
    closeSync(fd);
  }
  return { lines, size };
}
