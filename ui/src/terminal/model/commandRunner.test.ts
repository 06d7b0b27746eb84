import { describe, expect, it } from "vitest";
import {
  commandFailed,
  describeSession,
  exitPattern,
  extractOutput,
  makeMarker,
  promptFolder,
  reportedOutput,
  resolveSessionIn,
  sessionShellOf,
  wrapCommand,
  type RunnerSession,
  type SessionShell,
} from "./commandRunner";

const M = "__QV_DONE_abc123_";

describe("the command runner's rules", () => {
  it.each<[string, SessionShell, string]>([
    ["echo hi", "posix", `echo hi; printf '\\n${M}%s__\\n' "$?"`],
    ["ls;; \t", "posix", `ls; printf '\\n${M}%s__\\n' "$?"`],
    ["sleep 200 &", "posix", `{ sleep 200 &\r}; printf '\\n${M}%s__\\n' "$?"`],
    ["a\nb", "posix", `{ a\rb\r}; printf '\\n${M}%s__\\n' "$?"`],
    ["echo x # note", "posix", `{ echo x # note\r}; printf '\\n${M}%s__\\n' "$?"`],
    [
      "Get-Item x\nls",
      "powershell",
      `$global:LASTEXITCODE = 0; Get-Item x\rls; $__qvOk = $?; Write-Output ("${M}" + $(if ($__qvOk -and $LASTEXITCODE -eq 0) { 0 } elseif ($LASTEXITCODE) { $LASTEXITCODE } else { 1 }))`,
    ],
  ])("wraps %j for %s", (command, shell, want) => {
    expect(wrapCommand(command, shell, M)).toBe(want);
  });

  it("makes markers of up to 8 base-36 characters, found with their status", () => {
    expect(makeMarker(0.5)).toBe("__QV_DONE_i_");
    expect(makeMarker()).toMatch(/^__QV_DONE_[0-9a-z]{1,8}_$/);
    const m = exitPattern(M).exec(`echo; printf '\\n${M}%s__\\n'\nhi\n${M}42__\n`);
    expect(m?.[1]).toBe("42");
  });

  it.each([
    ["after the echoed line", `$ echo hi; printf '${M}%s__'\nhi\n\n${M}0__\n`, true, "hi"],
    ["echo without a line end", `$ x; printf '${M}%s__'`, false, ""],
    ["no echo at all", "\n\nsome output  \n", false, "some output"],
    ["an echo redrawn at the edge", `$ ls; printf '__QV_DONE_abcc123_%s__'\nx\n${M}0__`, true, "x"],
  ])("takes the output %s", (_n, buffer, matched, want) => {
    const at = matched ? buffer.lastIndexOf(M + "0") : null;
    expect(extractOutput(buffer, M, at)).toBe(want);
  });

  it("keeps the last 20,000 characters of a long output", () => {
    const body = Array.from({ length: 3_000 }, (_, i) => String(i).padStart(9, "0")).join("\n");
    const out = extractOutput(`$ seq; printf '${M}%s__'\n` + body + "\n", M, null);
    expect(out.split("\n")[0]).toBe("[… " + (body.length - 20_000) + " earlier characters omitted]");
    expect(out.endsWith("000002999")).toBe(true);
    expect(out.length).toBe(20_000 + out.split("\n")[0].length + 1);
  });

  const session = (p: Partial<RunnerSession>): RunnerSession => ({ id: "s", name: "n", host: "h", username: "u", status: "connected", ...p });

  it.each<[string, Partial<RunnerSession>, Parameters<typeof sessionShellOf>[1], SessionShell]>([
    ["a remote session", { host: "srv" }, { windows: true, defaultLocalShell: "cmd" }, "posix"],
    ["a local session off Windows", { host: "localhost", username: "" }, { windows: false, defaultLocalShell: "cmd" }, "posix"],
    ["local cmd.exe", { host: "", username: "" }, { windows: true, defaultLocalShell: "C:\\Windows\\System32\\cmd.exe" }, "cmd"],
    ["local WSL", { host: "127.0.0.1", username: "" }, { windows: true, defaultLocalShell: "wsl:Ubuntu" }, "posix"],
    ["local PowerShell", { host: "", username: "" }, { windows: true, defaultLocalShell: "" }, "powershell"],
    ["a host's known shell id", { host: "", username: "" }, { windows: true, defaultLocalShell: "cmd", startupCommand: "gitbash" }, "posix"],
    ["a host's other startup command", { host: "", username: "" }, { windows: true, defaultLocalShell: "cmd", startupCommand: "htop" }, "cmd"],
    ["a project folder", { host: "", isLocalFolder: true }, { windows: true, defaultLocalShell: "pwsh", startupCommand: "cmd" }, "powershell"],
  ])("%s runs %s", (_n, s, page, want) => {
    expect(sessionShellOf(session(s), page)).toBe(want);
  });

  it("finds and describes sessions", () => {
    const sessions = {
      a: session({ id: "a", name: "web", host: "Web.example", username: "deploy" }),
      b: session({ id: "b", name: "zsh", host: "localhost", hostId: "local-terminal", username: "local", customName: "mine" }),
    };
    const find = (ref: string, active: string | null = "b") => resolveSessionIn(ref, sessions, active)?.id ?? null;
    expect([find(" a "), find("ACTIVE"), find("Current", null), find("web.EXAMPLE"), find("WEB"), find("deploy@web.example"), find(""), find("nope")]).toEqual([
      "a", "b", null, "a", "a", "a", null, null,
    ]);
    expect(describeSession(sessions.a)).toBe("deploy@Web.example");
    expect(describeSession(sessions.b)).toBe("local terminal (mine)");
  });
});

describe("the prompt tracker's rules", () => {
  it.each([
    [null, "bash: foo: command not found", true],
    [null, "sh: 1: foo: not found", true],
    [null, "cat: x: No such file or directory", true],
    [null, "E: Unable to locate package x", true],
    [null, "error[E0425]: cannot find value", true],
    [null, "Error: boom", true],
    [null, "fatal: not a git repository", true],
    [null, "Traceback (most recent call last):", true],
    [null, "curl: (6) could not resolve host", true],
    [null, "all good\n0 errors: fine", false],
    [null, "Errors: none", false],
    [0, "command not found", false],
    [130, "", false],
    [1, "", true],
  ])("status %j and %j fail: %j", (status, output, want) => {
    expect(commandFailed(status, output)).toBe(want);
  });

  it("reports the end of the output without the echoed line", () => {
    expect(reportedOutput("ls\r\na\nb\n")).toBe("a\nb");
    expect(reportedOutput("x".repeat(9_000) + "\ntail")).toBe("tail");
  });

  it.each([
    ["user@h:~/src$ ", "~/src"],
    ["root@h /etc # ", "/etc"],
    ["u@h /var/log % ", "/var/log"],
    ["/opt>", "/opt"],
    ["~$", "~"],
    ["user@h:~ $ echo", null],
    ["user@h:a b$ ", null],
    ["$ ", null],
  ])("folder of %j", (prompt, want) => {
    expect(promptFolder(prompt)).toBe(want);
  });
});
