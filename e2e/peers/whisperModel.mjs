// A whisper model written by the tests, in the layout whisper.cpp's loader reads: one encoder and
// one decoder layer with states of 64, an audio context of 150 frames, an English-only
// vocabulary of the 256 single bytes and " hello". The decoder's last layer norm gives the same
// vector whatever comes in, so the logits are fixed: the end token first and " hello" second;
// the first step bans the end token, so the real decoder says "hello" and stops.
//
// The download checks a file's size against the model table, so one more vocabulary word (never
// produced) fills the file to the size asked for. The bytes are the same on every run: a test
// build names their digest (`node e2e/peers/whisperModel.mjs --sha256 [SIZE]`).
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";

const VOCAB = 51_864, AUDIO_CTX = 150, STATE = 64, TEXT_CTX = 448, MELS = 80, FFT = 201;
const END_TOKEN = 50_256, HELLO = 256;

// base.en's size in the model table.
export const BASE_EN_SIZE = 147_964_211;

// Truncated to half precision; the weights here are far from its limits.
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
function half(f) {
  f32[0] = f;
  const x = u32[0];
  const sign = (x >>> 16) & 0x8000;
  const exponent = ((x >>> 23) & 0xff) - 127 + 15;
  if (exponent <= 0) return sign;
  if (exponent >= 31) return sign | 0x7c00;
  return sign | (exponent << 10) | ((x & 0x7fffff) >>> 13);
}

class Writer {
  parts = [];
  length = 0;
  push(buf) {
    this.parts.push(buf);
    this.length += buf.length;
  }
  i32(...values) {
    this.push(Buffer.from(new Int32Array(values).buffer));
  }
  f32s(values) {
    this.push(Buffer.from(new Float32Array(values).buffer));
  }
  raw(text) {
    this.push(Buffer.from(text, "latin1"));
  }
  // One tensor: its extents as ggml counts them (fastest first), values from `fill`. Matrices are
  // f16 as in whisper's own files, vectors and position tables f32.
  tensor(name, ne, fill) {
    const f16 = name.endsWith(".weight") && ne.length > 1;
    this.i32(ne.length, name.length, f16 ? 1 : 0, ...ne);
    this.raw(name);
    const n = ne.reduce((a, b) => a * b, 1);
    if (f16) {
      const out = new Uint16Array(n);
      for (let i = 0; i < n; i++) out[i] = half(fill(i));
      this.push(Buffer.from(out.buffer));
    } else {
      const out = new Float32Array(n);
      for (let i = 0; i < n; i++) out[i] = fill(i);
      this.push(Buffer.from(out.buffer));
    }
  }
}

// mulberry32: small weights in [-0.05, 0.05), the same on every run.
function smallRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((((t ^ (t >>> 14)) >>> 0) / 4294967296) - 0.5) * 0.1;
  };
}

function tensors(w) {
  const random = smallRandom(105);
  const ones = () => 1;
  const zeros = () => 0;
  // The layers both stacks share, then the decoder's cross-attention.
  const attn = [["attn.query.weight", [STATE, STATE]], ["attn.query.bias", [STATE]], ["attn.key.weight", [STATE, STATE]],
    ["attn.value.weight", [STATE, STATE]], ["attn.value.bias", [STATE]], ["attn.out.weight", [STATE, STATE]], ["attn.out.bias", [STATE]]];
  const block = (p, cross) => {
    w.tensor(p + "mlp_ln.weight", [STATE], ones);
    w.tensor(p + "mlp_ln.bias", [STATE], zeros);
    w.tensor(p + "mlp.0.weight", [STATE, 4 * STATE], random);
    w.tensor(p + "mlp.0.bias", [4 * STATE], zeros);
    w.tensor(p + "mlp.2.weight", [4 * STATE, STATE], random);
    w.tensor(p + "mlp.2.bias", [STATE], zeros);
    w.tensor(p + "attn_ln.weight", [STATE], ones);
    w.tensor(p + "attn_ln.bias", [STATE], zeros);
    for (const [name, ne] of attn) w.tensor(p + name, ne, random);
    if (!cross) return;
    w.tensor(p + "cross_attn_ln.weight", [STATE], ones);
    w.tensor(p + "cross_attn_ln.bias", [STATE], zeros);
    for (const [name, ne] of attn) w.tensor(p + "cross_" + name, ne, random);
  };
  w.tensor("encoder.positional_embedding", [STATE, AUDIO_CTX], random);
  w.tensor("encoder.conv1.weight", [3, MELS, STATE], random);
  w.tensor("encoder.conv1.bias", [1, STATE], zeros);
  w.tensor("encoder.conv2.weight", [3, STATE, STATE], random);
  w.tensor("encoder.conv2.bias", [1, STATE], zeros);
  w.tensor("encoder.ln_post.weight", [STATE], ones);
  w.tensor("encoder.ln_post.bias", [STATE], zeros);
  block("encoder.blocks.0.", false);
  w.tensor("decoder.positional_embedding", [STATE, TEXT_CTX], random);
  // Row t is token t's embedding; only its first value counts against the bias below.
  w.tensor("decoder.token_embedding.weight", [STATE, VOCAB], (i) => {
    if (i % STATE !== 0) return 0;
    const token = i / STATE;
    return token === END_TOKEN ? 40 : token === HELLO ? 30 : 0;
  });
  w.tensor("decoder.ln.weight", [STATE], zeros);
  w.tensor("decoder.ln.bias", [STATE], (i) => (i === 0 ? 1 : 0));
  block("decoder.blocks.0.", true);
}

// The model's bytes, `size` long.
export function tinyWhisperModel(size = BASE_EN_SIZE) {
  const head = new Writer();
  head.i32(0x67676d6c, VOCAB, AUDIO_CTX, STATE, 1, 1, TEXT_CTX, STATE, 1, 1, MELS, 1);
  head.i32(MELS, FFT);
  head.f32s(Array.from({ length: MELS * FFT }, (_, i) => (i % 7 === 0 ? 0.01 : 0)));
  head.i32(258);
  for (let i = 0; i < 256; i++) {
    head.i32(1);
    head.push(Buffer.from([i]));
  }
  head.i32(6);
  head.raw(" hello");
  const body = new Writer();
  tensors(body);
  const filler = size - head.length - 4 - body.length;
  if (filler < 1) throw new Error(`a model of ${size} bytes is too small for its tensors`);
  head.i32(filler);
  head.push(Buffer.alloc(filler, "~"));
  return Buffer.concat([...head.parts, ...body.parts]);
}

const digest = (size = BASE_EN_SIZE) => createHash("sha256").update(tinyWhisperModel(size)).digest("hex");

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [mode, arg] = process.argv.slice(2);
  if (mode === "--sha256") process.stdout.write(digest(arg === undefined ? undefined : Number(arg)));
  // The test program's table (tests/CMakeLists.txt): base.en is this model.
  else if (mode === "--header") {
    mkdirSync(dirname(arg), { recursive: true });
    writeFileSync(arg, `#define QUENVEL_WHISPER_SHA256_BASE_EN "${digest()}"\n`);
  } else throw new Error("usage: whisperModel.mjs --sha256 [SIZE] | --header FILE");
}
