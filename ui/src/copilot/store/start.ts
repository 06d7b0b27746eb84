// The copilot's start at page load, and its one-shot request for other features (the editor's
// review asks through it).
import { COPILOT_NOT_READY, setAiProvider } from "../../editor/store/aiProvider";
import { persistence } from "../../state/store/persistence";
import { pageVaultReady } from "../../vault/store/pageVault";
import { providerRow } from "../model/providers";
import { sendToProvider, type UsageContext } from "./engine";
import { loadSavedChats, resendAfterLimit } from "./conversation";
import { followUsageService, registerRetryHook } from "./usageLimits";
import { followAgentScanServices } from "./agentScan";
import { isZuzizStarted, startZuzizSettings, zuzizPanel } from "./zuzizStore";

export const NO_MODEL_SELECTED =
  "No AI model is selected. Open Viruz settings and choose an AI provider (Claude, Gemini, OpenAI, Grok, Ollama or a custom endpoint).";

export interface AskOptions {
  signal?: AbortSignal;
  usage?: UsageContext;
}

export async function askZuzizModel(system: string, userText: string, options: AskOptions = {}): Promise<string> {
  if (!isZuzizStarted()) throw new Error(COPILOT_NOT_READY);
  const s = zuzizPanel.getState();
  const row = providerRow(s.selectedModel);
  if (!row.isLLM) throw new Error(NO_MODEL_SELECTED);
  const reply = await sendToProvider({
    row,
    keys: s.providerKeys,
    system,
    messages: [{ role: "user", content: userText }],
    signal: options.signal,
    vaultLocked: s.isVaultLocked,
    usage: options.usage ?? { source: "other" },
  });
  if (reply.text.trim() === "") throw new Error(`${row.name} returned an empty reply.`);
  return reply.text;
}

let installed = false;

export function installCopilot(): void {
  if (installed) return;
  installed = true;
  startZuzizSettings(pageVaultReady);
  setAiProvider((instruction, userText) => askZuzizModel(instruction, userText));
  registerRetryHook(resendAfterLimit);
  followUsageService();
  followAgentScanServices();
  void persistence
    .loadState()
    .then((state) => loadSavedChats(state?.copilotHistory))
    .catch((e) => console.warn("Could not read the saved Viruz chats:", e));
}
