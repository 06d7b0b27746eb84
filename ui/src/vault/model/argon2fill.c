// Argon2id's memory fill (version 0x13), built to WebAssembly for the page by
// ui/scripts/argon2-wasm.sh, which writes argon2fill.wasm.ts. The page does the BLAKE2b
// parts and calls `fill` for a run of blocks at a time, so it can give the event loop a turn
// between runs. No libc: the block memory lies past the module's own data and grows on demand.
#include <stdint.h>

typedef uint64_t u64;
typedef uint32_t u32;

#define QWORDS 128  // one block: 1024 bytes
#define SYNC_POINTS 4
#define ARGON2ID 2

extern unsigned char __heap_base;

static u64 *mem;
static u64 input[QWORDS], address[QWORDS], zero[QWORDS], r[QWORDS], t[QWORDS];

static inline u64 rotr(u64 x, int n) { return (x >> n) | (x << (64 - n)); }
static inline u64 blamka(u64 x, u64 y) { return x + y + 2 * (u64)(u32)x * (u32)y; }

#define G(a, b, c, d)              \
  a = blamka(a, b);                \
  d = rotr(d ^ a, 32);             \
  c = blamka(c, d);                \
  b = rotr(b ^ c, 24);             \
  a = blamka(a, b);                \
  d = rotr(d ^ a, 16);             \
  c = blamka(c, d);                \
  b = rotr(b ^ c, 63);

// BLAKE2b's round on sixteen words of the block, BlaMka's multiply in each step.
#define P(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15) \
  do {                                                                         \
    G(v0, v4, v8, v12);                                                        \
    G(v1, v5, v9, v13);                                                        \
    G(v2, v6, v10, v14);                                                       \
    G(v3, v7, v11, v15);                                                       \
    G(v0, v5, v10, v15);                                                       \
    G(v1, v6, v11, v12);                                                       \
    G(v2, v7, v8, v13);                                                        \
    G(v3, v4, v9, v14);                                                        \
  } while (0)

static void permute_block(u64 *b) {
  for (int i = 0; i < 8; i++) {
    u64 *v = b + 16 * i;
    P(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
  }
  for (int i = 0; i < 8; i++) {
    u64 *v = b + 2 * i;
    P(v[0], v[1], v[16], v[17], v[32], v[33], v[48], v[49], v[64], v[65], v[80], v[81], v[96], v[97], v[112], v[113]);
  }
}

// out = G(x, y), xored into out when `with_xor` (the passes after the first).
static void compress(const u64 *x, const u64 *y, u64 *out, int with_xor) {
  for (int i = 0; i < QWORDS; i++) r[i] = x[i] ^ y[i];
  if (with_xor)
    for (int i = 0; i < QWORDS; i++) t[i] = r[i] ^ out[i];
  else
    for (int i = 0; i < QWORDS; i++) t[i] = r[i];
  permute_block(r);
  for (int i = 0; i < QWORDS; i++) out[i] = t[i] ^ r[i];
}

static void next_addresses(void) {
  input[6]++;
  compress(zero, input, address, 0);
  compress(zero, address, address, 0);
}

// Room for `blocks` blocks; answers where block 0 starts, or 0 when the memory cannot grow.
__attribute__((export_name("reserve"))) u32 reserve(u32 blocks) {
  u32 base = ((u32)(uintptr_t)&__heap_base + 1023u) & ~1023u;
  u64 end = (u64)base + (u64)blocks * 1024u;
  u64 have = (u64)__builtin_wasm_memory_size(0) * 65536u;
  if (end > have && __builtin_wasm_memory_grow(0, (u32)((end - have + 65535u) / 65536u)) == (unsigned long)-1) return 0;
  mem = (u64 *)(uintptr_t)base;
  return base;
}

// Blocks `from` to `to` (exclusive) of one segment. A segment's runs come in order, the
// first from 0, since the data-independent addresses carry over from one run to the next.
__attribute__((export_name("fill"))) void fill(u32 pass, u32 slice, u32 lane, u32 from, u32 to, u32 lanes,
                                               u32 lane_length, u32 passes) {
  u32 segment = lane_length / SYNC_POINTS;
  u32 total = lane_length * lanes;
  int independent = pass == 0 && slice < SYNC_POINTS / 2;
  u32 start = pass == 0 && slice == 0 ? 2 : 0;
  if (from == 0 && independent) {
    for (int i = 0; i < QWORDS; i++) input[i] = 0;
    input[0] = pass;
    input[1] = lane;
    input[2] = slice;
    input[3] = total;
    input[4] = passes;
    input[5] = ARGON2ID;
    if (start) next_addresses();
  }
  if (from < start) from = start;
  u32 cur = lane * lane_length + slice * segment + from;
  for (u32 i = from; i < to; i++, cur++) {
    u32 prev = cur % lane_length == 0 ? cur + lane_length - 1 : cur - 1;
    u64 pseudo;
    if (independent) {
      if (i % QWORDS == 0) next_addresses();
      pseudo = address[i % QWORDS];
    } else {
      pseudo = mem[(u64)prev * QWORDS];
    }
    u32 j1 = (u32)pseudo, j2 = (u32)(pseudo >> 32);
    u32 ref_lane = pass == 0 && slice == 0 ? lane : j2 % lanes;
    int same = ref_lane == lane;
    u32 area;
    if (pass == 0)
      area = slice == 0 ? i - 1 : same ? slice * segment + i - 1 : slice * segment - (i == 0 ? 1 : 0);
    else
      area = same ? lane_length - segment + i - 1 : lane_length - segment - (i == 0 ? 1 : 0);
    u64 x = ((u64)j1 * j1) >> 32;
    u32 rel = area - 1 - (u32)(((u64)area * x) >> 32);
    u32 start_pos = pass != 0 && slice != SYNC_POINTS - 1 ? (slice + 1) * segment : 0;
    u32 ref_index = (start_pos + rel) % lane_length;
    compress(mem + (u64)prev * QWORDS, mem + ((u64)ref_lane * lane_length + ref_index) * QWORDS,
             mem + (u64)cur * QWORDS, pass > 0);
  }
}
