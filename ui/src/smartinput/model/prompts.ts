// What smart input asks the Viruz model and how its answers become a command to type, and the
// texts the failure chip sends.

export type ShellKind = "posix" | "powershell" | "cmd";

export const AI_NEXT_EVERY_MS = 20_000;
export const AI_NEXT_MAX = 200;
export const AI_NEXT_RECENT = 8;
export const NO_COMMAND = "The model returned no command.";
export const OUTPUT_SENT = 4_000;

export function shellName(shell: ShellKind): string {
  return shell === "powershell" ? "PowerShell" : shell === "cmd" ? "cmd.exe" : "a POSIX shell (bash or zsh)";
}

export function nextCommandSystem(shell: ShellKind): string {
  return (
    "You predict the next shell command a user will type in " +
    shellName(shell) +
    ". Reply with only that command on one line, or NONE if there is no obvious next step. Never suggest destructive commands."
  );
}

export function nextCommandUser(candidates: readonly string[], exitCode: number | null): string {
  const recent = candidates.slice(-AI_NEXT_RECENT).join("\n");
  return "Recent commands (oldest first):\n" + recent + (exitCode === null ? "" : "\nThe last one exited with status " + exitCode + ".");
}

export function plainEnglishSystem(shell: ShellKind): string {
  return (
    "You turn plain-English requests into one shell command for " +
    shellName(shell) +
    ". Reply with only the command on a single line: no explanation, no code fences, no leading $. Prefer safe, read-only forms when the request allows it."
  );
}

export function plainEnglishUser(host: string, folder: string | null, request: string): string {
  return "Host: " + host + "\nWorking directory: " + (folder ?? "") + "\n\nRequest: " + request;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f-\x9f]/;

// A reply as a command to type. Lines end at CR as well as LF: a CR left inside would press
// Enter, so a command that still holds any control character counts as none.
export function cleanModelCommand(reply: string): string {
  const fence = /```[^\n]*\n([\s\S]*?)```/.exec(reply);
  const body = fence ? fence[1] : reply;
  const lines = body
    .split(/\r\n|\r|\n/)
    .map((l) => l.replace(/^\s*\$\s?/, "").trim())
    .filter((l) => l !== "" && !l.startsWith("#"));
  const command = lines
    .join(" && ")
    .replace(/^`+|`+$/g, "")
    .trim();
  return CONTROL.test(command) ? "" : command;
}

export function nextCommandOf(reply: string): string | null {
  const c = cleanModelCommand(reply);
  return c === "" || c.toUpperCase() === "NONE" || c.length > AI_NEXT_MAX ? null : c;
}

// One request at a time for the whole page, at most one in 20 seconds.
export class RateGate {
  private last = -Infinity;
  constructor(
    private readonly every: number,
    private readonly now: () => number = Date.now,
  ) {}
  take(): boolean {
    const t = this.now();
    if (t - this.last < this.every) return false;
    this.last = t;
    return true;
  }
}

export type ChipAsk = "explain" | "fix";

export function chipLabel(exitCode: number | null): string {
  return exitCode === null ? "Command failed" : "Exit " + exitCode;
}

export function chipMessage(ask: ChipAsk, session: string, command: string, exitCode: number | null): string {
  const status = exitCode === null ? "an error" : "exit status " + exitCode;
  const request = ask === "explain" ? "Explain what went wrong in plain language." : "Suggest a fix. Put the corrected command in its own code block.";
  return "This command failed in " + session + " with " + status + ":\n\n" + command + "\n\n" + request;
}

export function chipAttachment(command: string, output: string): { label: string; text: string } {
  return { label: "Output of " + command.slice(0, 60), text: output === "" ? "(no output)" : output.slice(-OUTPUT_SENT) };
}
