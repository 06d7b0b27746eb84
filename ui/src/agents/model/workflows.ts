// What background workflow scripts answer, and how their output is read.

export interface WorkflowExecResult {
  code: number | null;
  stdout: string;
  stderr: string;
  truncated: boolean;
}

function lines(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

// The readable reason of a failed run: git's "fatal:" or "error:" line first, else the last
// line of standard error, else of standard output.
export function workflowErrorLine(result: WorkflowExecResult): string {
  const err = lines(result.stderr);
  const out = lines(result.stdout);
  const marked = err.find((l) => /^(fatal|error):/i.test(l));
  if (marked !== undefined) return marked;
  if (err.length > 0) return err[err.length - 1];
  if (out.length > 0) return out[out.length - 1];
  return `The command failed (exit status ${result.code ?? "unknown"})`;
}

// NAME=value lines (NAME of capital letters and "_"); a later line wins.
export function readKeyValues(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/s.exec(raw.trim());
    if (m) out[m[1]] = m[2];
  }
  return out;
}
