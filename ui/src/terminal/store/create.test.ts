import { describe, expect, it } from "vitest";
import type { Session } from "../model/records";
import { localShellChoices, localShellOfCommand, newWindow, persistentNameFor, shellForPlatform, shellLabel } from "./create";

describe("local shells", () => {
  it.each([
    ["PowerShell", "powershell"],
    [" Zsh ", "zsh"],
    ["wsl:Ubuntu-22.04", "wsl:Ubuntu-22.04"],
    ["WSL:Debian", "wsl:Debian"],
    ["wsl:-bad", undefined],
    ["wsl:" + "a".repeat(65), undefined],
    ["htop", undefined],
    [undefined, undefined],
  ])("the startup command %j names the shell %j", (command, want) => {
    expect(localShellOfCommand(command)).toBe(want);
  });

  it.each([
    ["powershell", false, ""],
    ["wsl:Ubuntu", false, ""],
    ["cmd", true, "cmd"],
    ["zsh", false, "zsh"],
  ])("%s on Windows=%s starts %j", (id, windows, want) => {
    expect(shellForPlatform(id, windows)).toBe(want);
  });

  it.each([
    ["pwsh", "PowerShell"],
    ["cmd", "Command Prompt"],
    ["wsl:Ubuntu", "Ubuntu (WSL)"],
    ["", "Default shell"],
    ["fish", "fish"],
  ])("%j is labelled %s", (id, label) => {
    expect(shellLabel(id)).toBe(label);
  });

  it("offers the login shell elsewhere, and a missing configured shell first", () => {
    expect(localShellChoices("", false)).toEqual([{ id: "", label: "Login shell" }]);
    expect(localShellChoices("wsl:Arch", true)[0]).toEqual({ id: "wsl:Arch", label: "Arch (WSL)", detail: "Not found on this computer" });
    expect(localShellChoices("cmd", true).map((c) => c.id)).toEqual(["powershell", "cmd", "gitbash", "wsl"]);
  });
});

describe("new sessions", () => {
  it.each([
    ["a free preferred name", "host-1734-AB9z", ["quenvel-34ab9z-1"], "keep", "keep"],
    ["a taken preferred name", "host-1734-AB9z", ["keep", "quenvel-34ab9z-1"], "keep", "quenvel-34ab9z-2"],
    ["an id with nothing usable", "---", [], undefined, "quenvel-host-1"],
  ])("persistent name with %s", (_n, hostId, taken, preferred, want) => {
    expect(persistentNameFor(hostId, new Set(taken), preferred)).toBe(want);
  });

  it("places windows in six steps and above every other window", () => {
    const at = (z: number) => ({ windowPosition: { zIndex: z } }) as unknown as Session;
    expect(newWindow({}, { width: 680, height: 480 })).toEqual({ x: 40, y: 40, width: 680, height: 480, zIndex: 20, isMinimized: false, isMaximized: false });
    const seven = Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((i) => ["s" + i, at(i === 3 ? 99 : 5)]));
    expect(newWindow(seven, { width: 1, height: 1 })).toMatchObject({ x: 70, y: 70, zIndex: 100 });
  });
});
