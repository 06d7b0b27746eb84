// The five request families over plain fetch: whole replies, no streaming. Each returns the
// reply text, the model that answered and the token counts; failures carry the texts users see.
import { errorBodyMessage, ProviderLimitError, resetFromBody, resetFromHeaders, type TokenUsage } from "../model/limits";
import { API_BASES, FAMILY_FIELDS, FAMILY_LABELS, trimSlashes, type ProviderFamily, type ProviderKeys } from "../model/providers";
import type { HistoryMessage } from "../model/conversation";

export const ANTHROPIC_VERSION = "2023-06-01";
export const ANTHROPIC_MAX_TOKENS = 16000;
export const FALLBACK_BETA = "server-side-fallback-2026-07-01";
export const CUT_OFF_NOTE = "*(The reply was cut off because it reached the length limit.)*";

export interface FamilyReply {
  text: string;
  model: string;
  usage?: TokenUsage;
}

export interface FamilyCall {
  family: Exclude<ProviderFamily, "playbooks">;
  keys: ProviderKeys;
  system: string;
  messages: HistoryMessage[];
  signal?: AbortSignal;
  now?: () => number;
}

export const isAbort = (e: unknown) => e instanceof Error && e.name === "AbortError";

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

async function failure(res: Response): Promise<{ message: string; body: string }> {
  const body = await res.text().catch(() => "");
  return { message: errorBodyMessage(body, res.statusText), body };
}

function limitError(res: Response, body: string, message: string, label: string, now: number): ProviderLimitError {
  const reset = resetFromHeaders((h) => res.headers.get(h), now) ?? resetFromBody(body, now);
  return new ProviderLimitError(message, label, reset);
}

// fetch, with a network failure (not an abort) turned into the family's text.
async function post(url: string, headers: Record<string, string>, body: unknown, signal: AbortSignal | undefined, unreachable?: (e: unknown) => string): Promise<Response> {
  try {
    return await fetch(url, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body), signal });
  } catch (e) {
    if (signal?.aborted || isAbort(e) || !unreachable) throw e;
    throw new Error(unreachable(e));
  }
}

export function callFamily(call: FamilyCall): Promise<FamilyReply> {
  switch (call.family) {
    case "ollama":
      return callOllama(call);
    case "gemini":
      return callGemini(call);
    case "anthropic":
      return callAnthropic(call);
    default:
      return callOpenAiCompatible(call);
  }
}

async function callOllama({ keys, system, messages, signal }: FamilyCall): Promise<FamilyReply> {
  const f = FAMILY_FIELDS.ollama;
  const base = trimSlashes(keys.ollamaBaseUrl || f.defaultUrl!);
  const model = keys.ollamaModel || f.defaultModel;
  const body = {
    model,
    messages: [{ role: "system", content: system }, ...messages.map((m) => ({ role: m.role, content: m.content, ...(m.images?.length ? { images: m.images.map((i) => i.data) } : {}) }))],
    stream: false,
  };
  const res = await post(base + "/api/chat", {}, body, signal, () => `Could not reach Ollama at ${base}. Make sure Ollama is running (\`ollama serve\`) and the URL in Viruz settings is correct.`);
  if (!res.ok) {
    const { message } = await failure(res);
    if (res.status === 404) throw new Error(`Ollama doesn't have the model "${model}". Run \`ollama pull ${model}\` or change the model in Viruz settings. (${message})`);
    throw new Error(`Ollama returned ${res.status}: ${message}`);
  }
  const data = await res.json();
  const content = typeof data?.message?.content === "string" ? data.message.content : "";
  const usage = typeof data?.prompt_eval_count === "number" || typeof data?.eval_count === "number" ? { input: num(data.prompt_eval_count), output: num(data.eval_count) } : undefined;
  return { text: content, model, usage };
}

async function callGemini({ keys, system, messages, signal, now = Date.now }: FamilyCall): Promise<FamilyReply> {
  const key = keys.geminiApiKey;
  if (!key) throw new Error("No Google Gemini API key is set. Add one in Viruz settings.");
  const model = keys.geminiModel || FAMILY_FIELDS.gemini.defaultModel;
  const url = API_BASES.gemini + "/v1beta/models/" + encodeURIComponent(model) + ":generateContent";
  const body = {
    contents: messages.map((m) => ({
      role: m.role === "assistant" ? "model" : "user",
      parts: [{ text: m.content }, ...(m.images ?? []).map((i) => ({ inline_data: { mime_type: i.mimeType, data: i.data } }))],
    })),
    systemInstruction: { parts: [{ text: system }] },
  };
  const res = await post(url, { "x-goog-api-key": key }, body, signal);
  if (!res.ok) {
    const { message, body: raw } = await failure(res);
    if (res.status === 429) throw limitError(res, raw, `Gemini usage limit reached: ${message}`, "Gemini", now());
    if (res.status === 400 || res.status === 403)
      throw new Error(`Gemini rejected the request (${res.status}): ${message}. Check the API key and model name in Viruz settings.`);
    throw new Error(`Gemini API error ${res.status}: ${message}`);
  }
  const data = await res.json();
  const blocked = data?.promptFeedback?.blockReason;
  if (blocked) throw new Error(`Gemini blocked this request (${blocked}).`);
  const candidate = data?.candidates?.[0];
  const parts: unknown[] = Array.isArray(candidate?.content?.parts) ? candidate.content.parts : [];
  const reply = parts.map((p) => (typeof (p as { text?: unknown }).text === "string" ? (p as { text: string }).text : "")).join("");
  const reason = candidate?.finishReason;
  if (reply === "" && reason && reason !== "STOP") throw new Error(`Gemini returned no text (finish reason: ${reason}).`);
  const u = data?.usageMetadata;
  const usage = u ? { input: num(u.promptTokenCount), output: num(u.candidatesTokenCount) + num(u.thoughtsTokenCount) } : undefined;
  return { text: reply, model, usage };
}

// The opus model alone or as a dated release goes through the fallback beta.
export const usesFallbackBeta = (model: string) => /^claude-opus-5(?:-\d{8})?$/.test(model);

async function callAnthropic({ keys, system, messages, signal, now = Date.now }: FamilyCall): Promise<FamilyReply> {
  const key = keys.anthropicApiKey;
  if (!key) throw new Error("No Anthropic API key is set. Add one in Viruz settings.");
  const model = keys.anthropicModel || FAMILY_FIELDS.anthropic.defaultModel;
  const beta = usesFallbackBeta(model);
  const body: Record<string, unknown> = {
    model,
    max_tokens: ANTHROPIC_MAX_TOKENS,
    system,
    messages: messages.map((m) => ({
      role: m.role,
      content: m.images?.length
        ? [...m.images.map((i) => ({ type: "image", source: { type: "base64", media_type: i.mimeType, data: i.data } })), { type: "text", text: m.content }]
        : m.content,
    })),
  };
  if (beta) body.fallbacks = "default";
  const headers: Record<string, string> = {
    "x-api-key": key,
    "anthropic-version": ANTHROPIC_VERSION,
    // The API's permission for a call made from a web page.
    "anthropic-dangerous-direct-browser-access": "true",
  };
  if (beta) headers["anthropic-beta"] = FALLBACK_BETA;
  const res = await post(API_BASES.anthropic + "/v1/messages", headers, body, signal, (e) => `Could not reach the Anthropic API: ${text(e)}`);
  if (!res.ok) {
    const { message, body: raw } = await failure(res);
    if (res.status === 401) throw new Error("Anthropic rejected the API key. Check it in Viruz settings.");
    if (res.status === 429) throw limitError(res, raw, "Anthropic rate limit reached. Wait a moment and try again.", "Anthropic", now());
    throw new Error(`Anthropic API error ${res.status}: ${message}`);
  }
  const data = await res.json();
  if (data?.stop_reason === "refusal") throw new Error("The model declined this request.");
  const blocks: unknown[] = Array.isArray(data?.content) ? data.content : [];
  let reply = blocks
    .filter((b): b is { type: string; text: string } => (b as { type?: unknown }).type === "text" && typeof (b as { text?: unknown }).text === "string")
    .map((b) => b.text)
    .join("");
  if (data?.stop_reason === "max_tokens") reply += "\n\n" + CUT_OFF_NOTE;
  const u = data?.usage ?? {};
  return {
    text: reply,
    model: typeof data?.model === "string" ? data.model : model,
    usage: { input: num(u.input_tokens), output: num(u.output_tokens), cacheRead: num(u.cache_read_input_tokens), cacheWrite: num(u.cache_creation_input_tokens) },
  };
}

interface CompatibleSetup {
  label: string;
  base: string;
  model: string;
  key?: string;
}

export function compatibleSetup(family: "openai" | "xai" | "custom", keys: ProviderKeys): CompatibleSetup {
  if (family === "custom")
    return { label: FAMILY_LABELS.custom, base: trimSlashes(keys.customBaseUrl || FAMILY_FIELDS.custom.defaultUrl!), model: keys.customModel || FAMILY_FIELDS.custom.defaultModel, key: keys.customApiKey };
  const f = FAMILY_FIELDS[family];
  return { label: FAMILY_LABELS[family], base: API_BASES[family] + "/v1", model: keys[f.model] || f.defaultModel, key: keys[f.key!] };
}

async function callOpenAiCompatible({ family, keys, system, messages, signal, now = Date.now }: FamilyCall): Promise<FamilyReply> {
  const { label, base, model, key } = compatibleSetup(family as "openai" | "xai" | "custom", keys);
  if (!key && family !== "custom") throw new Error(`No ${label} API key is set. Add one in Viruz settings.`);
  const body = {
    model,
    messages: [
      { role: "system", content: system },
      ...messages.map((m) => ({
        role: m.role,
        content: m.images?.length
          ? [{ type: "text", text: m.content }, ...m.images.map((i) => ({ type: "image_url", image_url: { url: "data:" + i.mimeType + ";base64," + i.data } }))]
          : m.content,
      })),
    ],
  };
  const res = await post(base + "/chat/completions", key ? { Authorization: "Bearer " + key } : {}, body, signal, () => `Could not reach ${base}. Check the URL and your network connection.`);
  if (!res.ok) {
    const { message, body: raw } = await failure(res);
    if (res.status === 429) throw limitError(res, raw, `${label} usage limit reached: ${message}`, label, now());
    if (res.status === 401) throw new Error(`${label} rejected the API key (401). Check it in Viruz settings.`);
    throw new Error(`${label} error ${res.status}: ${message}`);
  }
  const data = await res.json();
  const content = data?.choices?.[0]?.message?.content;
  const u = data?.usage;
  const usage = u ? { input: num(u.prompt_tokens ?? u.input_tokens), output: num(u.completion_tokens ?? u.output_tokens) } : undefined;
  return { text: typeof content === "string" ? content : "", model: typeof data?.model === "string" && data.model ? data.model : model, usage };
}
