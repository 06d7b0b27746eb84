// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { installVault } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { containsVaultSecret, guardCommandRisk, guardRedact, makeRedactor, updateAiGuard, vaultSecretValues } from "./guard";

let v: MemoryVault;

beforeEach(() => {
  useTerminalStore.setState({ settings: {} });
  v = new MemoryVault(false);
  v.hosts.set("h1", { password: "host-pass-1", privateKeyPassphrase: "phrase-1", privateKey: "-----KEY-----" });
  v.apiKeys.set("openai", "api-value-1");
  v.items.push({ id: "p", kind: "password", name: "P", password: "item-pass-1" }, { id: "k", kind: "ssh_key", name: "K", privateKey: "item-key-1", passphrase: "item-phrase" });
  installVault(v);
});
afterEach(() => installVault(null));

describe("the guard's switches", () => {
  it("checks commands only while the service and the switch are on, with the stored lists", () => {
    expect(guardCommandRisk("rm -r x")?.level).toBe("caution");
    expect(guardCommandRisk("ls")).toBeNull();
    updateAiGuard({ allowlist: ["rm -r x"], denylist: ["ls"] });
    expect(guardCommandRisk("rm -r x")).toBeNull();
    expect(guardCommandRisk("ls")).toEqual({ level: "danger", reasons: ["Matches your denylist (ls)"] });
    updateAiGuard({ checkCommands: false });
    expect(guardCommandRisk("ls")).toBeNull();
    updateAiGuard({ checkCommands: true });
    setServiceEnabled("ai-guard", false);
    expect(guardCommandRisk("ls")).toBeNull();
  });

  it("writes the whole group, keeping members it does not know", () => {
    useTerminalStore.setState({ settings: { aiGuard: { later: 1, redactSecrets: false } } });
    updateAiGuard({ denylist: ["x"] });
    expect(useTerminalStore.getState().settings.aiGuard).toEqual({ later: 1, redactSecrets: false, customPatterns: [], checkCommands: true, allowlist: [], denylist: ["x"] });
  });

  it("redacts with the vault's values and the stored patterns; makeRedactor ignores the switches", () => {
    updateAiGuard({ customPatterns: [{ label: "Employee ID", pattern: "EMP-\\d{5}" }] });
    const text = "login host-pass-1 EMP-12345 ok";
    expect(guardRedact(text)).toEqual({ text: "login [REDACTED:vault-secret] [REDACTED:employee-id] ok", count: 2, kinds: { "vault-secret": 1, "employee-id": 1 } });
    const redactor = makeRedactor();
    updateAiGuard({ redactSecrets: false });
    expect(guardRedact(text)).toEqual({ text, count: 0, kinds: {} });
    setServiceEnabled("ai-guard", false);
    expect(redactor(text)).toBe("login [REDACTED:vault-secret] [REDACTED:employee-id] ok");
    // captured once: a pattern added later is not used by the earlier redactor
    updateAiGuard({ customPatterns: [] });
    expect(redactor(text)).toContain("[REDACTED:employee-id]");
    expect(makeRedactor()(text)).toBe("login [REDACTED:vault-secret] EMP-12345 ok");
  });

  it("reads every vault secret while open and none while locked", () => {
    expect(vaultSecretValues().sort()).toEqual(["-----KEY-----", "api-value-1", "host-pass-1", "item-key-1", "item-pass-1", "item-phrase", "phrase-1"].sort());
    expect(containsVaultSecret("x item-phrase y")).toBe(true);
    expect(containsVaultSecret("x [REDACTED:vault-secret] y")).toBe(false);
    v.setLocked(true);
    expect(vaultSecretValues()).toEqual([]);
    expect(containsVaultSecret("x item-phrase y")).toBe(false);
    expect(guardRedact("host-pass-1").text).toBe("host-pass-1");
  });
});
