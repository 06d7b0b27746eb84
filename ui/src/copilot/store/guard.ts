// The AI guardrails as the rest of the page calls them: the command check and the redaction,
// each answering only while the "ai-guard" service and its own switch are on, and the redactor
// that alerts and the phone bridge use whatever the switch says. Vault values are read at the
// moment of the call; a locked vault gives none.
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { getHostCredentials, listApiKeyNames, getApiKey, listHostCredentialIds, listItems } from "../../vault/store/vault";
import { assessCommandRisk, type RiskAssessment } from "../model/commandRisk";
import { readAiGuard, type AiGuardSettings } from "../model/guardSettings";
import { containsExactSecret, redactText, type RedactionResult } from "../model/redaction";

export const AI_GUARD_SERVICE = "ai-guard";

export function storedAiGuard(): AiGuardSettings {
  return readAiGuard(useTerminalStore.getState().settings.aiGuard);
}

// Writes the whole group: an update replaces a top-level key whole.
export function updateAiGuard(patch: Partial<AiGuardSettings>): void {
  const store = useTerminalStore.getState();
  const current = store.settings.aiGuard;
  const base = typeof current === "object" && current !== null && !Array.isArray(current) ? current : {};
  store.updateSettings({ aiGuard: { ...base, ...readAiGuard(current), ...patch } });
}

export function vaultSecretValues(): string[] {
  const values: string[] = [];
  const push = (v: unknown) => {
    if (typeof v === "string" && v) values.push(v);
  };
  for (const id of listHostCredentialIds()) {
    const c = getHostCredentials(id);
    push(c?.password);
    push(c?.privateKeyPassphrase);
    push(c?.privateKey);
  }
  for (const name of listApiKeyNames()) push(getApiKey(name));
  for (const item of listItems()) {
    if (item.kind === "password") push(item.password);
    else {
      push(item.privateKey);
      push(item.passphrase);
    }
  }
  return values;
}

// The check of an AI-proposed command: an assessment only when it is not "safe".
export function guardCommandRisk(command: string): RiskAssessment | null {
  if (!isServiceOn(AI_GUARD_SERVICE)) return null;
  const g = storedAiGuard();
  if (!g.checkCommands) return null;
  const risk = assessCommandRisk(command, g.allowlist, g.denylist);
  return risk.level === "safe" ? null : risk;
}

// The redaction of everything sent to a model.
export function guardRedact(text: string): RedactionResult {
  const g = storedAiGuard();
  if (!isServiceOn(AI_GUARD_SERVICE) || !g.redactSecrets) return { text, count: 0, kinds: {} };
  return redactText(text, { exactSecrets: vaultSecretValues(), customPatterns: g.customPatterns });
}

// Captures the vault's values and the patterns now; ignores the service switch. Without the
// vault's values only the patterns apply, for callers that hide a whole text holding one.
export function makeRedactor(o: { vaultValues?: boolean } = {}): (text: string) => string {
  const options = { exactSecrets: o.vaultValues === false ? [] : vaultSecretValues(), customPatterns: storedAiGuard().customPatterns };
  return (text: string) => redactText(text, options).text;
}

export function containsVaultSecret(text: string): boolean {
  return containsExactSecret(text, vaultSecretValues());
}
