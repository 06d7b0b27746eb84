// Argon2id (version 0x13) and the BLAKE2b it is built on, in plain TypeScript. 64-bit words are
// kept as pairs of 32-bit halves (low half at the even index). The memory fill gives the event
// loop a turn whenever it has run for `yieldEveryMs`, so a 64 MiB derivation never freezes the
// page.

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

// P on the eight 128-bit pairs at u32 offsets o0..o7 (pair k holds words 2k and 2k+1), the 16
// words held in locals and the eight mixing steps written out (BlaMka's multiply-add in each).
function permute(r: Uint32Array, o0: number, o1: number, o2: number, o3: number, o4: number, o5: number, o6: number, o7: number): void {
  let v0l = r[o0], v0h = r[o0 + 1];
  let v1l = r[o0 + 2], v1h = r[o0 + 2 + 1];
  let v2l = r[o1], v2h = r[o1 + 1];
  let v3l = r[o1 + 2], v3h = r[o1 + 2 + 1];
  let v4l = r[o2], v4h = r[o2 + 1];
  let v5l = r[o2 + 2], v5h = r[o2 + 2 + 1];
  let v6l = r[o3], v6h = r[o3 + 1];
  let v7l = r[o3 + 2], v7h = r[o3 + 2 + 1];
  let v8l = r[o4], v8h = r[o4 + 1];
  let v9l = r[o4 + 2], v9h = r[o4 + 2 + 1];
  let v10l = r[o5], v10h = r[o5 + 1];
  let v11l = r[o5 + 2], v11h = r[o5 + 2 + 1];
  let v12l = r[o6], v12h = r[o6 + 1];
  let v13l = r[o6 + 2], v13h = r[o6 + 2 + 1];
  let v14l = r[o7], v14h = r[o7 + 1];
  let v15l = r[o7 + 2], v15h = r[o7 + 2 + 1];
  let xl: number, xh: number, yl: number, pl: number, ph: number, s: number;
  {
    xl = v0l >>> 0; yl = v4l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v0h = (v0h + v4h + ph + ((s / 0x100000000) | 0)) | 0; v0l = s | 0;
    xl = v12l ^ v0l; v12l = v12h ^ v0h; v12h = xl;
    xl = v8l >>> 0; yl = v12l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v8h = (v8h + v12h + ph + ((s / 0x100000000) | 0)) | 0; v8l = s | 0;
    xl = v4l ^ v8l; xh = v4h ^ v8h; v4l = (xl >>> 24) | (xh << 8); v4h = (xh >>> 24) | (xl << 8);
    xl = v0l >>> 0; yl = v4l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v0h = (v0h + v4h + ph + ((s / 0x100000000) | 0)) | 0; v0l = s | 0;
    xl = v12l ^ v0l; xh = v12h ^ v0h; v12l = (xl >>> 16) | (xh << 16); v12h = (xh >>> 16) | (xl << 16);
    xl = v8l >>> 0; yl = v12l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v8h = (v8h + v12h + ph + ((s / 0x100000000) | 0)) | 0; v8l = s | 0;
    xl = v4l ^ v8l; xh = v4h ^ v8h; v4l = (xh >>> 31) | (xl << 1); v4h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v1l >>> 0; yl = v5l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v1h = (v1h + v5h + ph + ((s / 0x100000000) | 0)) | 0; v1l = s | 0;
    xl = v13l ^ v1l; v13l = v13h ^ v1h; v13h = xl;
    xl = v9l >>> 0; yl = v13l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v9h = (v9h + v13h + ph + ((s / 0x100000000) | 0)) | 0; v9l = s | 0;
    xl = v5l ^ v9l; xh = v5h ^ v9h; v5l = (xl >>> 24) | (xh << 8); v5h = (xh >>> 24) | (xl << 8);
    xl = v1l >>> 0; yl = v5l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v1h = (v1h + v5h + ph + ((s / 0x100000000) | 0)) | 0; v1l = s | 0;
    xl = v13l ^ v1l; xh = v13h ^ v1h; v13l = (xl >>> 16) | (xh << 16); v13h = (xh >>> 16) | (xl << 16);
    xl = v9l >>> 0; yl = v13l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v9h = (v9h + v13h + ph + ((s / 0x100000000) | 0)) | 0; v9l = s | 0;
    xl = v5l ^ v9l; xh = v5h ^ v9h; v5l = (xh >>> 31) | (xl << 1); v5h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v2l >>> 0; yl = v6l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v2h = (v2h + v6h + ph + ((s / 0x100000000) | 0)) | 0; v2l = s | 0;
    xl = v14l ^ v2l; v14l = v14h ^ v2h; v14h = xl;
    xl = v10l >>> 0; yl = v14l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v10h = (v10h + v14h + ph + ((s / 0x100000000) | 0)) | 0; v10l = s | 0;
    xl = v6l ^ v10l; xh = v6h ^ v10h; v6l = (xl >>> 24) | (xh << 8); v6h = (xh >>> 24) | (xl << 8);
    xl = v2l >>> 0; yl = v6l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v2h = (v2h + v6h + ph + ((s / 0x100000000) | 0)) | 0; v2l = s | 0;
    xl = v14l ^ v2l; xh = v14h ^ v2h; v14l = (xl >>> 16) | (xh << 16); v14h = (xh >>> 16) | (xl << 16);
    xl = v10l >>> 0; yl = v14l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v10h = (v10h + v14h + ph + ((s / 0x100000000) | 0)) | 0; v10l = s | 0;
    xl = v6l ^ v10l; xh = v6h ^ v10h; v6l = (xh >>> 31) | (xl << 1); v6h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v3l >>> 0; yl = v7l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v3h = (v3h + v7h + ph + ((s / 0x100000000) | 0)) | 0; v3l = s | 0;
    xl = v15l ^ v3l; v15l = v15h ^ v3h; v15h = xl;
    xl = v11l >>> 0; yl = v15l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v11h = (v11h + v15h + ph + ((s / 0x100000000) | 0)) | 0; v11l = s | 0;
    xl = v7l ^ v11l; xh = v7h ^ v11h; v7l = (xl >>> 24) | (xh << 8); v7h = (xh >>> 24) | (xl << 8);
    xl = v3l >>> 0; yl = v7l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v3h = (v3h + v7h + ph + ((s / 0x100000000) | 0)) | 0; v3l = s | 0;
    xl = v15l ^ v3l; xh = v15h ^ v3h; v15l = (xl >>> 16) | (xh << 16); v15h = (xh >>> 16) | (xl << 16);
    xl = v11l >>> 0; yl = v15l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v11h = (v11h + v15h + ph + ((s / 0x100000000) | 0)) | 0; v11l = s | 0;
    xl = v7l ^ v11l; xh = v7h ^ v11h; v7l = (xh >>> 31) | (xl << 1); v7h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v0l >>> 0; yl = v5l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v0h = (v0h + v5h + ph + ((s / 0x100000000) | 0)) | 0; v0l = s | 0;
    xl = v15l ^ v0l; v15l = v15h ^ v0h; v15h = xl;
    xl = v10l >>> 0; yl = v15l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v10h = (v10h + v15h + ph + ((s / 0x100000000) | 0)) | 0; v10l = s | 0;
    xl = v5l ^ v10l; xh = v5h ^ v10h; v5l = (xl >>> 24) | (xh << 8); v5h = (xh >>> 24) | (xl << 8);
    xl = v0l >>> 0; yl = v5l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v0h = (v0h + v5h + ph + ((s / 0x100000000) | 0)) | 0; v0l = s | 0;
    xl = v15l ^ v0l; xh = v15h ^ v0h; v15l = (xl >>> 16) | (xh << 16); v15h = (xh >>> 16) | (xl << 16);
    xl = v10l >>> 0; yl = v15l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v10h = (v10h + v15h + ph + ((s / 0x100000000) | 0)) | 0; v10l = s | 0;
    xl = v5l ^ v10l; xh = v5h ^ v10h; v5l = (xh >>> 31) | (xl << 1); v5h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v1l >>> 0; yl = v6l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v1h = (v1h + v6h + ph + ((s / 0x100000000) | 0)) | 0; v1l = s | 0;
    xl = v12l ^ v1l; v12l = v12h ^ v1h; v12h = xl;
    xl = v11l >>> 0; yl = v12l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v11h = (v11h + v12h + ph + ((s / 0x100000000) | 0)) | 0; v11l = s | 0;
    xl = v6l ^ v11l; xh = v6h ^ v11h; v6l = (xl >>> 24) | (xh << 8); v6h = (xh >>> 24) | (xl << 8);
    xl = v1l >>> 0; yl = v6l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v1h = (v1h + v6h + ph + ((s / 0x100000000) | 0)) | 0; v1l = s | 0;
    xl = v12l ^ v1l; xh = v12h ^ v1h; v12l = (xl >>> 16) | (xh << 16); v12h = (xh >>> 16) | (xl << 16);
    xl = v11l >>> 0; yl = v12l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v11h = (v11h + v12h + ph + ((s / 0x100000000) | 0)) | 0; v11l = s | 0;
    xl = v6l ^ v11l; xh = v6h ^ v11h; v6l = (xh >>> 31) | (xl << 1); v6h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v2l >>> 0; yl = v7l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v2h = (v2h + v7h + ph + ((s / 0x100000000) | 0)) | 0; v2l = s | 0;
    xl = v13l ^ v2l; v13l = v13h ^ v2h; v13h = xl;
    xl = v8l >>> 0; yl = v13l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v8h = (v8h + v13h + ph + ((s / 0x100000000) | 0)) | 0; v8l = s | 0;
    xl = v7l ^ v8l; xh = v7h ^ v8h; v7l = (xl >>> 24) | (xh << 8); v7h = (xh >>> 24) | (xl << 8);
    xl = v2l >>> 0; yl = v7l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v2h = (v2h + v7h + ph + ((s / 0x100000000) | 0)) | 0; v2l = s | 0;
    xl = v13l ^ v2l; xh = v13h ^ v2h; v13l = (xl >>> 16) | (xh << 16); v13h = (xh >>> 16) | (xl << 16);
    xl = v8l >>> 0; yl = v13l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v8h = (v8h + v13h + ph + ((s / 0x100000000) | 0)) | 0; v8l = s | 0;
    xl = v7l ^ v8l; xh = v7h ^ v8h; v7l = (xh >>> 31) | (xl << 1); v7h = (xl >>> 31) | (xh << 1);
  }
  {
    xl = v3l >>> 0; yl = v4l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v3h = (v3h + v4h + ph + ((s / 0x100000000) | 0)) | 0; v3l = s | 0;
    xl = v14l ^ v3l; v14l = v14h ^ v3h; v14h = xl;
    xl = v9l >>> 0; yl = v14l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v9h = (v9h + v14h + ph + ((s / 0x100000000) | 0)) | 0; v9l = s | 0;
    xl = v4l ^ v9l; xh = v4h ^ v9h; v4l = (xl >>> 24) | (xh << 8); v4h = (xh >>> 24) | (xl << 8);
    xl = v3l >>> 0; yl = v4l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v3h = (v3h + v4h + ph + ((s / 0x100000000) | 0)) | 0; v3l = s | 0;
    xl = v14l ^ v3l; xh = v14h ^ v3h; v14l = (xl >>> 16) | (xh << 16); v14h = (xh >>> 16) | (xl << 16);
    xl = v9l >>> 0; yl = v14l >>> 0;
    pl = Math.imul(xl, yl) << 1;
    ph = Math.floor((xl * (yl >>> 16) + Math.floor((xl * (yl & 0xffff)) / 65536)) / 32768);
    s = xl + yl + (pl >>> 0);
    v9h = (v9h + v14h + ph + ((s / 0x100000000) | 0)) | 0; v9l = s | 0;
    xl = v4l ^ v9l; xh = v4h ^ v9h; v4l = (xh >>> 31) | (xl << 1); v4h = (xl >>> 31) | (xh << 1);
  }
  r[o0] = v0l; r[o0 + 1] = v0h;
  r[o0 + 2] = v1l; r[o0 + 2 + 1] = v1h;
  r[o1] = v2l; r[o1 + 1] = v2h;
  r[o1 + 2] = v3l; r[o1 + 2 + 1] = v3h;
  r[o2] = v4l; r[o2 + 1] = v4h;
  r[o2 + 2] = v5l; r[o2 + 2 + 1] = v5h;
  r[o3] = v6l; r[o3 + 1] = v6h;
  r[o3 + 2] = v7l; r[o3 + 2 + 1] = v7h;
  r[o4] = v8l; r[o4 + 1] = v8h;
  r[o4 + 2] = v9l; r[o4 + 2 + 1] = v9h;
  r[o5] = v10l; r[o5 + 1] = v10h;
  r[o5 + 2] = v11l; r[o5 + 2 + 1] = v11h;
  r[o6] = v12l; r[o6 + 1] = v12h;
  r[o6 + 2] = v13l; r[o6 + 2 + 1] = v13h;
  r[o7] = v14l; r[o7 + 1] = v14h;
  r[o7 + 2] = v15l; r[o7 + 2 + 1] = v15h;
}

const BLOCK_WORDS = 256; // 1024 bytes as 32-bit words

// P over the rows (16 consecutive 64-bit words) and then the columns (the 64-bit words 2i, 2i+1,
// 2i+16, 2i+17, ...) of a block.
function permuteBlock(r: Uint32Array): void {
  for (let i = 0; i < 8; i++) {
    const o = 32 * i;
    permute(r, o, o + 4, o + 8, o + 12, o + 16, o + 20, o + 24, o + 28);
  }
  for (let i = 0; i < 8; i++) {
    const o = 4 * i;
    permute(r, o, o + 32, o + 64, o + 96, o + 128, o + 160, o + 192, o + 224);
  }
}

// next = G(prev, ref), xored into next when `xor` (passes after the first).
function fillBlock(mem: Uint32Array, prev: number, ref: number, next: number, xor: boolean, r: Uint32Array, t: Uint32Array): void {
  for (let i = 0; i < BLOCK_WORDS; i++) r[i] = mem[prev + i] ^ mem[ref + i];
  if (xor) for (let i = 0; i < BLOCK_WORDS; i++) t[i] = r[i] ^ mem[next + i];
  else t.set(r);
  permuteBlock(r);
  for (let i = 0; i < BLOCK_WORDS; i++) mem[next + i] = t[i] ^ r[i];
}

// The compression of two blocks held outside the memory (address generation).
function compressInto(x: Uint32Array, y: Uint32Array, out: Uint32Array, r: Uint32Array): void {
  for (let i = 0; i < BLOCK_WORDS; i++) r[i] = x[i] ^ y[i];
  const t = r.slice();
  permuteBlock(r);
  for (let i = 0; i < BLOCK_WORDS; i++) out[i] = t[i] ^ r[i];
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

  const mem = new Uint32Array(total * BLOCK_WORDS);
  const r = new Uint32Array(BLOCK_WORDS);
  const t = new Uint32Array(BLOCK_WORDS);
  const zero = new Uint32Array(BLOCK_WORDS);
  const input = new Uint32Array(BLOCK_WORDS);
  const address = new Uint32Array(BLOCK_WORDS);
  const loadBlock = (bytes: Uint8Array, at: number) => {
    for (let i = 0; i < BLOCK_WORDS; i++)
      mem[at + i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (bytes[4 * i + 3] << 24);
    bytes.fill(0);
  };
  try {
    for (let l = 0; l < lanes; l++) {
      const base = l * laneLength * BLOCK_WORDS;
      loadBlock(hashLong(1024, [h0, le32(0), le32(l)]), base);
      loadBlock(hashLong(1024, [h0, le32(1), le32(l)]), base + BLOCK_WORDS);
    }
    let lastTurn = performance.now();
    for (let pass = 0; pass < passes; pass++) {
      for (let slice = 0; slice < SYNC_POINTS; slice++) {
        params.onProgress?.((pass * SYNC_POINTS + slice) / (passes * SYNC_POINTS));
        for (let lane = 0; lane < lanes; lane++) {
          const independent = pass === 0 && slice < SYNC_POINTS / 2;
          if (independent) {
            input.fill(0);
            input[0] = pass;
            input[2] = lane;
            input[4] = slice;
            input[6] = total;
            input[8] = passes;
            input[10] = ARGON2ID;
          }
          const nextAddresses = () => {
            input[12]++;
            compressInto(zero, input, address, r);
            compressInto(zero, address, address, r);
          };
          let start = 0;
          if (pass === 0 && slice === 0) {
            start = 2;
            if (independent) nextAddresses();
          }
          let cur = lane * laneLength + slice * segment + start;
          let prev = cur % laneLength === 0 ? cur + laneLength - 1 : cur - 1;
          for (let i = start; i < segment; i++, cur++, prev++) {
            if (cur % laneLength === 1) prev = cur - 1;
            let j1: number, j2: number;
            if (independent) {
              if (i % 128 === 0) nextAddresses();
              j1 = address[2 * (i % 128)];
              j2 = address[2 * (i % 128) + 1];
            } else {
              j1 = mem[prev * BLOCK_WORDS];
              j2 = mem[prev * BLOCK_WORDS + 1];
            }
            const refLane = pass === 0 && slice === 0 ? lane : j2 % lanes;
            const sameLane = refLane === lane;
            let area: number;
            if (pass === 0) {
              if (slice === 0) area = i - 1;
              else area = sameLane ? slice * segment + i - 1 : slice * segment + (i === 0 ? -1 : 0);
            } else {
              area = sameLane ? laneLength - segment + i - 1 : laneLength - segment + (i === 0 ? -1 : 0);
            }
            // relative = area - 1 - (area * (j1² >> 32) >> 32), in exact integer steps.
            const x = mulHigh(j1, j1);
            const rel = area - 1 - mulHigh(area, x);
            const startPos = pass !== 0 && slice !== SYNC_POINTS - 1 ? (slice + 1) * segment : 0;
            const refIndex = (startPos + rel) % laneLength;
            fillBlock(mem, prev * BLOCK_WORDS, (refLane * laneLength + refIndex) * BLOCK_WORDS, cur * BLOCK_WORDS, pass > 0, r, t);
            if ((i & 7) === 0 && performance.now() - lastTurn >= yieldEvery) {
              await yieldTurn();
              lastTurn = performance.now();
            }
          }
        }
      }
    }
    params.onProgress?.(1);
    const last = new Uint32Array(BLOCK_WORDS);
    for (let l = 0; l < lanes; l++) {
      const at = (l * laneLength + laneLength - 1) * BLOCK_WORDS;
      for (let i = 0; i < BLOCK_WORDS; i++) last[i] ^= mem[at + i];
    }
    const bytes = new Uint8Array(1024);
    for (let i = 0; i < BLOCK_WORDS; i++) {
      bytes[4 * i] = last[i];
      bytes[4 * i + 1] = last[i] >>> 8;
      bytes[4 * i + 2] = last[i] >>> 16;
      bytes[4 * i + 3] = last[i] >>> 24;
    }
    last.fill(0);
    const tag = hashLong(tagLength, [bytes]);
    bytes.fill(0);
    return tag;
  } finally {
    mem.fill(0);
    r.fill(0);
    t.fill(0);
    address.fill(0);
    h0.fill(0);
  }
}

// The high 32 bits of the 64-bit product of two 32-bit numbers.
function mulHigh(a: number, b: number): number {
  const al = a & 0xffff, ah = a >>> 16, bl = b & 0xffff, bh = b >>> 16;
  const ll = al * bl, lh = al * bh, hl = ah * bl;
  const mid = (ll >>> 16) + (lh & 0xffff) + (hl & 0xffff);
  return ah * bh + (lh >>> 16) + (hl >>> 16) + Math.floor(mid / 0x10000);
}
