// Sending to a provider and making a reply: shared by the conversation's turns and the one-shot
// request of other features, each checked against the budgets and recorded in the usage rows.
import { effectiveModel, type ProviderKeys, type ZuzizProvider } from "../model/providers";
import { prepareMessages, type HistoryMessage, type ReplyTokens } from "../model/conversation";
import { playbookReply, proposedCommands, systemPrompt, type ProposedCommand, type TurnTarget } from "../model/reply";
import { usageCost } from "../model/limits";
import { guardRedact } from "./guard";
import { callFamily } from "./families";
import { modelPrice } from "./catalogue";
import { recordUsage, zuzizBudgetBlock, type UsageContext } from "./usage";

export type { UsageContext };

export interface SendOptions {
  row: ZuzizProvider;
  keys: ProviderKeys;
  system: string;
  messages: HistoryMessage[];
  signal?: AbortSignal;
  vaultLocked: boolean;
  usage: UsageContext;
}

export interface SentReply {
  text: string;
  model: string;
  tokens?: ReplyTokens;
}

export async function sendToProvider(o: SendOptions): Promise<SentReply> {
  const { row } = o;
  if (o.vaultLocked && row.requiresKey) throw new Error(`Your vault is locked. Unlock it to use your saved ${row.name} API key.`);
  if (o.usage.source === "zuziz") {
    const blocked = zuzizBudgetBlock(o.usage.host);
    if (blocked) throw new Error(blocked);
  }
  const messages = prepareMessages(o.messages, (t) => guardRedact(t).text);
  if (row.provider === "playbooks" || !row.isLLM) throw new Error(`${row.name} is not an AI model.`);
  const reply = await callFamily({ family: row.provider, keys: o.keys, system: o.system, messages, signal: o.signal });
  let tokens: ReplyTokens | undefined;
  if (reply.usage) {
    const u = reply.usage;
    recordUsage(row.provider, reply.model, u, o.usage);
    const read = u.cacheRead ?? 0;
    tokens = { input: u.input + read + (u.cacheWrite ?? 0), output: u.output };
    if (read > 0) tokens.cached = read;
    const usd = usageCost(row.provider, modelPrice(row.provider, reply.model), u);
    if (usd !== undefined) tokens.usd = usd;
  }
  return { text: reply.text, model: reply.model, tokens };
}

export interface GeneratedReply {
  content: string;
  commands: ProposedCommand[];
  tokens?: ReplyTokens;
}

export async function generateReply(
  row: ZuzizProvider,
  keys: ProviderKeys,
  history: HistoryMessage[],
  target: TurnTarget | null,
  signal: AbortSignal | undefined,
  vaultLocked: boolean,
  usage: UsageContext,
  systemNote?: string,
): Promise<GeneratedReply> {
  if (!row.isLLM) {
    const last = [...history].reverse().find((m) => m.role === "user");
    return playbookReply(last?.content ?? "", target);
  }
  const system = systemPrompt(target) + (systemNote ? "\n\n" + systemNote : "");
  const reply = await sendToProvider({ row, keys, system, messages: history, signal, vaultLocked, usage });
  if (reply.text.trim() === "") throw new Error(`${row.name} returned an empty reply.`);
  return { content: reply.text, commands: proposedCommands(reply.text), tokens: reply.tokens };
}

export const modelNameOf = (row: ZuzizProvider, keys: ProviderKeys) => effectiveModel(row, keys) ?? row.name;
