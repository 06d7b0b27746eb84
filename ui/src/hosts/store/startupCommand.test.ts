// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../../shell/store/dialogs";
import type { SavedHost } from "../model/normalise";
import {
  CONFIRMED_STARTUP_COMMANDS_KEY,
  confirmStartupCommand,
  mergeSyncedHost,
  needsStartupConfirmation,
  normalizeIncomingHost,
  readConfirmedCommands,
  resetStartupAnswersForTests,
} from "./startupCommand";

const shared = (extra: Partial<SavedHost> = {}): SavedHost => ({
  id: "host-1",
  name: "web",
  host: "web.example",
  username: "deploy",
  startupCommand: "uptime",
  sharedStartupCommand: "uptime",
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  resetStartupAnswersForTests();
  useDialogStore.setState({ currentDialog: null, dialogQueue: [] });
});

const answer = (yes: boolean) => useDialogStore.getState().resolveDialog(yes);

describe("hosts from outside", () => {
  it.each([
    ["a remote command is trimmed and kept as the shared one", { host: "h", startupCommand: "  ls  " }, { startupCommand: "ls", sharedStartupCommand: "ls" }],
    ["a blank command leaves neither", { host: "h", startupCommand: "  ", sharedStartupCommand: "x" }, {}],
    ["a local SSH host loses command, folder and shared command", { host: " localhost ", startupCommand: "ls", defaultDirectory: "/tmp", sharedStartupCommand: "ls" }, {}],
    ["a serial host on an empty address keeps its command", { host: "", protocol: "serial", startupCommand: "ls" }, { startupCommand: "ls", sharedStartupCommand: "ls" }],
  ])("%s", (_n, input, expected) => {
    const out = normalizeIncomingHost({ id: "h", ...input } as SavedHost);
    for (const f of ["startupCommand", "sharedStartupCommand", "defaultDirectory"] as const)
      expect(out[f], f).toBe((expected as Record<string, unknown>)[f]);
  });

  it("a synced copy keeps this device's key file path, or none, and always has tags", () => {
    const synced: SavedHost = { id: "a", name: "new", privateKeyPath: "C:/other/id" };
    expect(mergeSyncedHost(synced, { id: "a", privateKeyPath: "/home/me/.ssh/id" })).toEqual({
      id: "a",
      name: "new",
      privateKeyPath: "/home/me/.ssh/id",
      tags: [],
    });
    expect(mergeSyncedHost(synced, { id: "a" })).not.toHaveProperty("privateKeyPath");
    expect(mergeSyncedHost(synced, undefined)).not.toHaveProperty("privateKeyPath");
  });
});

describe("confirming a shared startup command", () => {
  it.each([
    ["an own command", { sharedStartupCommand: undefined }, false],
    ["an edited command", { startupCommand: "uptime -p" }, false],
    ["a local host", { host: "127.0.0.1", username: "" }, false],
    ["a user on this computer's address", { host: "127.0.0.1" }, true],
    ["a telnet host", { protocol: "telnet" }, false],
    ["a shared command with blanks", { startupCommand: " uptime " }, true],
  ])("%s", (_n, extra, asks) => {
    expect(needsStartupConfirmation(shared(extra as Partial<SavedHost>))).toBe(asks);
  });

  it("asks with the host's wording, records the yes and does not ask again for the same command", async () => {
    const yes = confirmStartupCommand(shared());
    const d = useDialogStore.getState().currentDialog!;
    expect(d).toMatchObject({ title: "Run this startup command?", items: ["uptime"], confirmText: "Run and connect", cancelText: "Don’t connect" });
    expect(d.message).toBe(
      "web was imported or shared with you and runs this command on deploy@web.example each time you connect. Only continue if you trust it. You can change it in the host editor.",
    );
    answer(true);
    expect(await yes).toBe(true);
    expect(readConfirmedCommands()).toEqual({ "host-1": "uptime" });
    expect(await confirmStartupCommand(shared())).toBe(true);
    expect(useDialogStore.getState().currentDialog).toBeNull();
    expect(needsStartupConfirmation(shared({ startupCommand: "reboot", sharedStartupCommand: "reboot" }))).toBe(true);
  });

  it("team hosts say so; a no is remembered only for callers asking once", async () => {
    const team = shared({ id: "team-host-9", name: "" });
    const first = confirmStartupCommand(team, { once: true });
    const again = confirmStartupCommand(team, { once: true });
    expect(useDialogStore.getState().dialogQueue).toHaveLength(0);
    expect(useDialogStore.getState().currentDialog!.message).toMatch(/^web\.example was shared with you by a team and runs/);
    answer(false);
    expect([await first, await again]).toEqual([false, false]);
    expect(readConfirmedCommands()).toEqual({});
    void confirmStartupCommand(team);
    expect(useDialogStore.getState().currentDialog).not.toBeNull();
  });

  it.each(["not json", "[1]", '"x"', '{"host-1": 5, "b": "ls"}'])("stored %s reads without the bad entries", (raw) => {
    localStorage.setItem(CONFIRMED_STARTUP_COMMANDS_KEY, raw);
    const got = readConfirmedCommands();
    expect(got["host-1"]).toBeUndefined();
    expect(needsStartupConfirmation(shared())).toBe(true);
  });
});
