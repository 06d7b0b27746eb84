// The preview's line diff. Lines are interned as numbers so the table compares integers, and the
// table is one typed array; past a size it would not fit in memory, so the middle is shown as all
// deletions, then all additions.
export interface DiffLine {
  kind: "context" | "add" | "del";
  text: string;
  oldNo: number | null;
  newNo: number | null;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export const DIFF_TABLE_LIMIT = 4_000_000;

export function diffLines(text: string | null | undefined): string[] {
  if (!text) return [];
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

type Op = 0 | 1 | 2; // context, deletion, addition

function middleOps(a: Int32Array, b: Int32Array, ops: Op[]): void {
  const n = a.length;
  const m = b.length;
  if (n === 0 || m === 0 || n * m > DIFF_TABLE_LIMIT) {
    for (let i = 0; i < n; i++) ops.push(1);
    for (let j = 0; j < m; j++) ops.push(2);
    return;
  }
  // lcs[i * (m + 1) + j]: longest common subsequence of a[i..] and b[j..]. It never exceeds the
  // shorter side, so 16 bits do for most files and halve the memory walked.
  const w = m + 1;
  const lcs = Math.min(n, m) < 65_536 ? new Uint16Array((n + 1) * w) : new Int32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    const row = i * w;
    const next = row + w;
    const ai = a[i];
    let right = 0;
    for (let j = m - 1; j >= 0; j--) {
      let v;
      if (ai === b[j]) v = lcs[next + j + 1] + 1;
      else {
        const down = lcs[next + j];
        v = down >= right ? down : right;
      }
      lcs[row + j] = v;
      right = v;
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      ops.push(0);
      i++;
      j++;
    } else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) {
      ops.push(1);
      i++;
    } else {
      ops.push(2);
      j++;
    }
  }
  for (; i < n; i++) ops.push(1);
  for (; j < m; j++) ops.push(2);
}

export function diffHunks(before: string | null | undefined, after: string | null | undefined, context = 3): DiffHunk[] {
  const oldLines = diffLines(before);
  const newLines = diffLines(after);
  const ids = new Map<string, number>();
  const intern = (lines: string[]) => {
    const out = new Int32Array(lines.length);
    for (let k = 0; k < lines.length; k++) {
      let id = ids.get(lines[k]);
      if (id === undefined) ids.set(lines[k], (id = ids.size));
      out[k] = id;
    }
    return out;
  };
  const a = intern(oldLines);
  const b = intern(newLines);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const ops: Op[] = [];
  for (let k = 0; k < head; k++) ops.push(0);
  middleOps(a.subarray(head, a.length - tail), b.subarray(head, b.length - tail), ops);
  for (let k = 0; k < tail; k++) ops.push(0);

  const lines: DiffLine[] = [];
  let o = 0;
  let nw = 0;
  for (const op of ops) {
    if (op === 0) lines.push({ kind: "context", text: oldLines[o], oldNo: ++o, newNo: ++nw });
    else if (op === 1) lines.push({ kind: "del", text: oldLines[o], oldNo: ++o, newNo: null });
    else lines.push({ kind: "add", text: newLines[nw], oldNo: null, newNo: ++nw });
  }

  const hunks: DiffHunk[] = [];
  let start = -1;
  let end = -1;
  const close = () => {
    const part = lines.slice(start, end + 1);
    const olds = part.filter((l) => l.kind !== "add");
    const news = part.filter((l) => l.kind !== "del");
    const oldStart = olds.length ? (olds[0].oldNo as number) : 0;
    const newStart = news.length ? (news[0].newNo as number) : 0;
    hunks.push({ header: `@@ -${oldStart},${olds.length} +${newStart},${news.length} @@`, lines: part });
  };
  for (let k = 0; k < lines.length; k++) {
    if (lines[k].kind === "context") continue;
    const from = Math.max(0, k - context);
    const to = Math.min(lines.length - 1, k + context);
    if (start >= 0 && from <= end + 1) end = Math.max(end, to);
    else {
      if (start >= 0) close();
      start = from;
      end = to;
    }
  }
  if (start >= 0) close();
  return hunks;
}

// Added and deleted line counts for a file row.
export function diffCounts(hunks: readonly DiffHunk[]): { added: number; deleted: number } {
  let added = 0;
  let deleted = 0;
  for (const h of hunks) for (const l of h.lines) l.kind === "add" ? added++ : l.kind === "del" ? deleted++ : 0;
  return { added, deleted };
}
