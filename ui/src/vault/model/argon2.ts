// Argon2id (version 0x13): the BLAKE2b parts in plain TypeScript, the memory fill in
// WebAssembly (argon2fill.c), which runs it several times faster than a script engine can,
// WebKitGTK's most of all. The fill gives the event loop a turn whenever it has run for
// `yieldEveryMs`, so a 64 MiB derivation never freezes the page.
import { ARGON2_FILL_WASM } from "./argon2fill.wasm";

const IV = new Uint32Array([
  0xf3bcc908, 0x6a09e667, 0x84caa73b, 0xbb67ae85, 0xfe94f82b, 0x3c6ef372, 0x5f1d36f1, 0xa54ff53a,
  0xade682d1, 0x510e527f, 0x2b3e6c1f, 0x9b05688c, 0xfb41bd6b, 0x1f83d9ab, 0x137e2179, 0x5be0cd19,
]);

const SIGMA = [
  [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
  [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
  [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
  [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
  [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
  [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
  [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
  [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
  [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
  [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
];

// BLAKE2b's mixing step on the 64-bit words a, b, c, d of v with message words x and y.
function mix(v: Uint32Array, m: Uint32Array, a: number, b: number, c: number, d: number, x: number, y: number): void {
  let al = v[2 * a], ah = v[2 * a + 1], bl = v[2 * b], bh = v[2 * b + 1];
  let cl = v[2 * c], ch = v[2 * c + 1], dl = v[2 * d], dh = v[2 * d + 1];
  let s = al + bl + m[2 * x];
  ah = (ah + bh + m[2 * x + 1] + ((s / 0x100000000) | 0)) | 0;
  al = s | 0;
  let tl = dl ^ al, th = dh ^ ah;
  dl = th; dh = tl;
  s = (cl >>> 0) + (dl >>> 0);
  ch = (ch + dh + ((s / 0x100000000) | 0)) | 0;
  cl = s | 0;
  tl = bl ^ cl; th = bh ^ ch;
  bl = (tl >>> 24) | (th << 8); bh = (th >>> 24) | (tl << 8);
  s = (al >>> 0) + (bl >>> 0) + m[2 * y];
  ah = (ah + bh + m[2 * y + 1] + ((s / 0x100000000) | 0)) | 0;
  al = s | 0;
  tl = dl ^ al; th = dh ^ ah;
  dl = (tl >>> 16) | (th << 16); dh = (th >>> 16) | (tl << 16);
  s = (cl >>> 0) + (dl >>> 0);
  ch = (ch + dh + ((s / 0x100000000) | 0)) | 0;
  cl = s | 0;
  tl = bl ^ cl; th = bh ^ ch;
  bl = (th >>> 31) | (tl << 1); bh = (tl >>> 31) | (th << 1);
  v[2 * a] = al; v[2 * a + 1] = ah; v[2 * b] = bl; v[2 * b + 1] = bh;
  v[2 * c] = cl; v[2 * c + 1] = ch; v[2 * d] = dl; v[2 * d + 1] = dh;
}

class Blake2b {
  private h = new Uint32Array(16);
  private v = new Uint32Array(32);
  private m = new Uint32Array(32);
  private buf = new Uint8Array(128);
  private fill = 0;
  private count = 0;

  constructor(private outLen: number) {
    this.h.set(IV);
    this.h[0] ^= 0x01010000 ^ outLen;
  }

  private compress(last: boolean): void {
    const { v, m, h, buf } = this;
    for (let i = 0; i < 32; i++) m[i] = buf[4 * i] | (buf[4 * i + 1] << 8) | (buf[4 * i + 2] << 16) | (buf[4 * i + 3] << 24);
    v.set(h);
    v.set(IV, 16);
    v[24] ^= this.count % 0x100000000;
    v[25] ^= Math.floor(this.count / 0x100000000);
    if (last) {
      v[28] = ~v[28];
      v[29] = ~v[29];
    }
    for (let r = 0; r < 12; r++) {
      const s = SIGMA[r % 10];
      mix(v, m, 0, 4, 8, 12, s[0], s[1]);
      mix(v, m, 1, 5, 9, 13, s[2], s[3]);
      mix(v, m, 2, 6, 10, 14, s[4], s[5]);
      mix(v, m, 3, 7, 11, 15, s[6], s[7]);
      mix(v, m, 0, 5, 10, 15, s[8], s[9]);
      mix(v, m, 1, 6, 11, 12, s[10], s[11]);
      mix(v, m, 2, 7, 8, 13, s[12], s[13]);
      mix(v, m, 3, 4, 9, 14, s[14], s[15]);
    }
    for (let i = 0; i < 16; i++) h[i] ^= v[i] ^ v[i + 16];
  }

  update(data: Uint8Array): this {
    for (let i = 0; i < data.length; i++) {
      if (this.fill === 128) {
        this.count += 128;
        this.compress(false);
        this.fill = 0;
      }
      this.buf[this.fill++] = data[i];
    }
    return this;
  }

  digest(): Uint8Array {
    this.count += this.fill;
    this.buf.fill(0, this.fill);
    this.compress(true);
    const out = new Uint8Array(this.outLen);
    for (let i = 0; i < this.outLen; i++) out[i] = this.h[i >> 2] >>> (8 * (i & 3));
    this.h.fill(0);
    this.m.fill(0);
    this.v.fill(0);
    this.buf.fill(0);
    return out;
  }
}

export function blake2b(data: Uint8Array, outLen = 64): Uint8Array {
  return new Blake2b(outLen).update(data).digest();
}

function le32(n: number): Uint8Array {
  return new Uint8Array([n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff]);
}

// Argon2's variable-length hash H'.
function hashLong(outLen: number, parts: Uint8Array[]): Uint8Array {
  const first = new Blake2b(Math.min(outLen, 64)).update(le32(outLen));
  for (const p of parts) first.update(p);
  let v = first.digest();
  if (outLen <= 64) return v;
  const out = new Uint8Array(outLen);
  let at = 0;
  while (outLen - at > 64) {
    out.set(v.subarray(0, 32), at);
    at += 32;
    const next = blake2b(v, Math.min(64, outLen - at > 64 ? 64 : outLen - at));
    v.fill(0);
    v = next;
  }
  out.set(v, at);
  v.fill(0);
  return out;
}

export interface Argon2Params {
  password: Uint8Array;
  salt: Uint8Array;
  memoryKiB: number;
  passes: number;
  lanes: number;
  tagLength?: number;
  secret?: Uint8Array;
  associatedData?: Uint8Array;
  yieldEveryMs?: number;
  // Called with the share of the work done (0 to 1) after each segment.
  onProgress?: (done: number) => void;
}

const SYNC_POINTS = 4;
const ARGON2ID = 2;
const VERSION = 0x13;

export function yieldTurn(): Promise<void> {
  // A message port answers without the clamping of nested timers.
  if (typeof MessageChannel === "function") {
    return new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        resolve();
      };
      ch.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}


const BLOCK_BYTES = 1024;
// Blocks filled per call into the module: short enough to look at the clock often.
const RUN_BLOCKS = 128;

interface FillModule {
  memory: WebAssembly.Memory;
  reserve(blocks: number): number;
  fill(pass: number, slice: number, lane: number, from: number, to: number, lanes: number, laneLength: number, passes: number): void;
}

let compiled: Promise<WebAssembly.Module> | null = null;

// A fresh instance per derivation, so its memory goes with it once wiped.
async function fillModule(): Promise<FillModule> {
  compiled ??= WebAssembly.compile(Uint8Array.from(atob(ARGON2_FILL_WASM), (c) => c.charCodeAt(0)));
  const instance = await WebAssembly.instantiate(await compiled);
  return instance.exports as unknown as FillModule;
}

export async function argon2id(params: Argon2Params): Promise<Uint8Array> {
  const { password, salt, passes, lanes } = params;
  const tagLength = params.tagLength ?? 32;
  const secret = params.secret ?? new Uint8Array(0);
  const ad = params.associatedData ?? new Uint8Array(0);
  const yieldEvery = params.yieldEveryMs ?? 10;
  const blocks = Math.max(params.memoryKiB, 8 * lanes);
  const segment = Math.floor(blocks / (SYNC_POINTS * lanes));
  const laneLength = segment * SYNC_POINTS;
  const total = laneLength * lanes;

  const h0 = new Blake2b(64)
    .update(le32(lanes))
    .update(le32(tagLength))
    .update(le32(params.memoryKiB))
    .update(le32(passes))
    .update(le32(VERSION))
    .update(le32(ARGON2ID))
    .update(le32(password.length))
    .update(password)
    .update(le32(salt.length))
    .update(salt)
    .update(le32(secret.length))
    .update(secret)
    .update(le32(ad.length))
    .update(ad)
    .digest();

  const m = await fillModule();
  try {
    const base = m.reserve(total);
    if (base === 0) throw new RangeError("Not enough memory for the key derivation.");
    // Both sides are little-endian: the block bytes go in as they are.
    const mem = new Uint8Array(m.memory.buffer, base, total * BLOCK_BYTES);
    const loadBlock = (bytes: Uint8Array, block: number) => {
      mem.set(bytes, block * BLOCK_BYTES);
      bytes.fill(0);
    };
    for (let l = 0; l < lanes; l++) {
      loadBlock(hashLong(BLOCK_BYTES, [h0, le32(0), le32(l)]), l * laneLength);
      loadBlock(hashLong(BLOCK_BYTES, [h0, le32(1), le32(l)]), l * laneLength + 1);
    }
    let lastTurn = performance.now();
    for (let pass = 0; pass < passes; pass++) {
      for (let slice = 0; slice < SYNC_POINTS; slice++) {
        params.onProgress?.((pass * SYNC_POINTS + slice) / (passes * SYNC_POINTS));
        for (let lane = 0; lane < lanes; lane++) {
          for (let from = 0; from < segment; from += RUN_BLOCKS) {
            m.fill(pass, slice, lane, from, Math.min(segment, from + RUN_BLOCKS), lanes, laneLength, passes);
            if (performance.now() - lastTurn >= yieldEvery) {
              await yieldTurn();
              lastTurn = performance.now();
            }
          }
        }
      }
    }
    params.onProgress?.(1);
    const last = new Uint8Array(BLOCK_BYTES);
    for (let l = 0; l < lanes; l++) {
      const at = (l * laneLength + laneLength - 1) * BLOCK_BYTES;
      for (let i = 0; i < BLOCK_BYTES; i++) last[i] ^= mem[at + i];
    }
    const tag = hashLong(tagLength, [last]);
    last.fill(0);
    return tag;
  } finally {
    new Uint8Array(m.memory.buffer).fill(0);
    h0.fill(0);
  }
}
