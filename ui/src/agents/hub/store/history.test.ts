// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { installVault } from "../../../vault/store/vault";
import { MemoryVault } from "../../../vault/store/vaultForTests";
import { HISTORY_KEY } from "../model/composer";
import { promptHistory, rememberPrompt } from "./history";

beforeEach(() => {
  localStorage.clear();
  useTerminalStore.setState({ settings: {} });
  const v = new MemoryVault(false);
  v.hosts.set("h1", { password: "hunter2-for-web" });
  installVault(v);
});
afterEach(() => installVault(null));

describe("the composer's history", () => {
  it("stores a prompt holding a saved vault password as the vault-secret mark, and others redacted by the patterns", () => {
    rememberPrompt("claude", "log in with hunter2-for-web then deploy");
    rememberPrompt("claude", "use key AKIAIOSFODNN7EXAMPLE");
    rememberPrompt("codex", "plain");
    expect(promptHistory("claude")[1]).toBe("[REDACTED:vault-secret]");
    expect(promptHistory("claude")[0]).not.toContain("AKIAIOSFODNN7EXAMPLE");
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!).codex).toEqual(["plain"]);
  });
});
