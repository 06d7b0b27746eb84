import { describe, expect, it } from "vitest";
import {
  IDLE_MACHINE,
  baseLanguage,
  buildDictationPrompt,
  cleanComposerText,
  cleanTerminalText,
  dictationReducer,
  formatElapsed,
  insertAtSelection,
  noticeFromError,
  normaliseError,
  type MachineEvent,
  type MachineState,
} from "./dictation";

const rec = (pressedAt: number | null = null): MachineState => ({ phase: "recording", pressedAt });
const trans: MachineState = { phase: "transcribing", pressedAt: null };

describe("dictationReducer", () => {
  const rows: [string, MachineState, MachineEvent, boolean, MachineState, string[]][] = [
    ["idle shortcut-down starts", IDLE_MACHINE, { type: "shortcut-down", time: 5 }, true, rec(5), ["start"]],
    ["idle mic starts", IDLE_MACHINE, { type: "mic" }, true, rec(), ["start"]],
    ["idle enter does nothing", IDLE_MACHINE, { type: "enter" }, true, IDLE_MACHINE, []],
    ["recording shortcut-down transcribes", rec(1), { type: "shortcut-down", time: 9 }, true, trans, ["transcribe"]],
    ["shortcut-up without a press", rec(), { type: "shortcut-up", time: 9 }, true, rec(), []],
    ["hold of 400 ms transcribes on release", rec(0), { type: "shortcut-up", time: 400 }, true, trans, ["transcribe"]],
    ["399 ms is a tap", rec(0), { type: "shortcut-up", time: 399 }, true, rec(), []],
    ["a long hold without hold-to-talk is a tap", rec(0), { type: "shortcut-up", time: 5000 }, false, rec(), []],
    ["mic stops", rec(), { type: "mic" }, true, trans, ["transcribe"]],
    ["limit stops", rec(), { type: "limit" }, true, trans, ["transcribe"]],
    ["enter stops and is swallowed", rec(), { type: "enter" }, true, trans, ["transcribe", "swallow"]],
    ["escape cancels", rec(), { type: "escape" }, true, IDLE_MACHINE, ["cancel", "swallow"]],
    ["start-failed", rec(3), { type: "start-failed" }, true, IDLE_MACHINE, []],
    ["recording finished is ignored", rec(), { type: "finished" }, true, rec(), []],
    ["a second enter is swallowed", trans, { type: "enter" }, true, trans, ["swallow"]],
    ["escape while transcribing", trans, { type: "escape" }, true, IDLE_MACHINE, ["cancel", "swallow"]],
    ["finished", trans, { type: "finished" }, true, IDLE_MACHINE, []],
    ["transcribing mic is ignored", trans, { type: "mic" }, true, trans, []],
  ];
  it.each(rows)("%s", (_name, state, event, holdToTalk, next, effects) => {
    const out = dictationReducer(state, event, { holdToTalk });
    expect(out.state).toEqual(next);
    expect(out.effects).toEqual(effects);
  });
});

describe("text", () => {
  it.each([
    ["List the files.", "List the files"],
    ["Wait...", "Wait..."],
    ["  a\r\n\tb   c  ", "a b c"],
    ["Straße 5.", "Straße 5"],
    ["end.)", "end.)"],
    ["rm x\u001b[201~; echo\u000f hi\u007f\u009b", "rm x[201~; echo hi"],
    ["", ""],
  ])("terminal %j → %j", (raw, want) => expect(cleanTerminalText(raw)).toBe(want));

  it("composer text keeps line feeds only", () => {
    expect(cleanComposerText("  one\r\ntwo\rthree\u001b\u0007\n ")).toBe("one\ntwo\nthree");
  });

  it.each([
    ["ls", 2, 2, "x", "ls x", 4],
    ["ab", 1, 1, "x", "a x b", 3],
    ["a ", 9, 9, "x", "a x", 3],
    ["", 0, 0, "x", "x", 1],
    ["abcd", 1, 3, "x", "a x d", 3],
  ])("insertAtSelection(%j, %i, %i)", (value, start, end, text, want, caret) => {
    expect(insertAtSelection(value, start, end, text)).toEqual({ value: want, caret });
  });

  it.each([
    ["pt-BR", "pt"],
    [" EN_us ", "en"],
    ["auto", null],
    ["", null],
    [undefined, null],
  ])("base language of %j", (v, want) => expect(baseLanguage(v)).toBe(want));

  it.each([
    [7_900, "0:07"],
    [83_000, "1:23"],
    [0, "0:00"],
  ])("elapsed %i", (ms, want) => expect(formatElapsed(ms)).toBe(want));
});

describe("errors", () => {
  it.each([
    ["missing_key", "open-keys"],
    ["unauthorized", "open-keys"],
    ["no_model", "download-model"],
    ["no_microphone", "open-settings"],
    ["silent", "open-settings"],
    ["cpu", "open-settings"],
    ["too_short", undefined],
  ])("%s → %s", (code, action) => {
    expect(noticeFromError(null, { code, message: "m" }).action).toBe(action);
  });

  it("normalises what a call throws", () => {
    expect(normaliseError({ code: "silent", message: "quiet" })).toEqual({ code: "silent", message: "quiet" });
    expect(normaliseError({ code: 4, message: "x" })).toEqual({ code: "error", message: "x" });
    expect(normaliseError("boom")).toEqual({ code: "error", message: "boom" });
    expect(normaliseError(undefined)).toEqual({ code: "error", message: "Something went wrong" });
  });
});

describe("buildDictationPrompt", () => {
  it("puts the session first, then hosts, history and the fixed words, without duplicates", () => {
    const { prompt, terms } = buildDictationPrompt({
      session: { name: "web", host: "web.example.net", history: ["ls -la", "git status --short", "-x y", "Docker ps"] },
      openHosts: ["localhost", "web.example.net", "db.internal"],
      savedHostNames: ["127.0.0.1", "DB.internal", ...Array.from({ length: 12 }, (_, i) => "h" + i)],
    });
    expect(terms.slice(0, 4)).toEqual(["web", "web.example.net", "db.internal", "h0"]);
    expect(terms).toContain("h7");
    expect(terms).not.toContain("h8");
    expect(terms.slice(11, 15)).toEqual(["Docker ps", "y", "git status", "ls"]);
    expect(terms.filter((t) => t.toLowerCase() === "docker")).toEqual(["docker"]);
    expect(terms.at(-1)).toBe("apt");
    expect(prompt).toBe(terms.join(", ") + ".");
  });

  it("stops at 400 characters and skips long candidates", () => {
    const names = Array.from({ length: 10 }, (_, i) => String(i).repeat(45));
    const { prompt, terms } = buildDictationPrompt({ session: { name: "x".repeat(51) }, openHosts: [], savedHostNames: names });
    expect(terms[0]).toBe(names[0]);
    expect(terms.join(", ").length).toBeLessThanOrEqual(400);
    expect(terms.length).toBe(8);
    expect(prompt.endsWith(".")).toBe(true);
    expect(buildDictationPrompt({ session: null, openHosts: [], savedHostNames: [] }).terms.length).toBe(13);
  });
});
