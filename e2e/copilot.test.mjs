// Viruz's providers against stand-ins of their APIs, from the page in Chromium on the real core:
// the cloud APIs under their real host names over HTTPS (test CA, CONNECT proxy), Ollama and a
// custom OpenAI-compatible server on http://127.0.0.1, the vault kept by a private gnome-keyring,
// and a real sshd on 127.0.0.2 whose throwaway account is the turn's target. Tried as a new user
// would through the palette, the settings dialog and the editor's review, and through the page
// hooks for each family's requests, texts, limits and the playbooks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost, KEY_HOST_ADDR } from "./peers/keyHost.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { setMasterPassword } from "./peers/vault.mjs";
import { AI_HOSTS, CATALOGUE_HOST, anthropicRefusesBrowser, anthropicReply, chatReply, geminiReply, ollamaReply, startAiProviders } from "./peers/aiProviders.mjs";

const VAULT_PASSWORD = "Host-Vault-Pass-5581";
const OPENAI_KEY = "sk-e2e-openai-7Hq2";
const REPLY = "Run this:\n\n```bash\ndf -h\n```\n\nIt lists the disks.";
const until = (fn, what) => waitFor(fn, what, 30_000);

// The cloud stand-in's answers by host and path; a test replaces one with `plan[host]`.
const plan = {};
const OPENAI_MODELS = ["gpt-6-sol", "gpt-6-luna", "gpt-6-astra", "o4-mini", "chatgpt-5o", "gpt-realtime-2", "text-embedding-4", "dall-e-4", "gpt-6-instruct", "whisper-2"];
function cloudRoute(r) {
  const planned = plan[r.host]?.(r);
  if (planned) return planned;
  if (r.host === CATALOGUE_HOST && r.path === "/config/models.json")
    return { body: { version: 7, updated: "2026-12-01", providers: { openai: [{ id: "gpt-6-luna", label: "GPT-6 Luna", tier: 1, note: "From the catalogue" }] } } };
  if (r.host === AI_HOSTS.openai && r.path === "/v1/models") return { body: { object: "list", data: OPENAI_MODELS.map((id) => ({ id, object: "model" })) } };
  if (r.host === AI_HOSTS.openai && r.path === "/v1/chat/completions") return { body: chatReply(REPLY, r.json().model) };
  if (r.host === AI_HOSTS.xai && r.path === "/v1/chat/completions") return { body: chatReply(REPLY, r.json().model) };
  if (r.host === AI_HOSTS.anthropic && r.path === "/v1/messages") return anthropicRefusesBrowser(r) ?? { body: anthropicReply(REPLY, { model: r.json().model }) };
  if (r.host === AI_HOSTS.gemini && r.path.startsWith("/v1beta/models/")) return { body: geminiReply(REPLY) };
  return null;
}
function localRoute(r) {
  if (r.path === "/api/tags") return { body: { models: [{ name: "qwen2.5-coder:7b" }, { name: "llava-image:13b" }] } };
  if (r.path === "/api/chat") return { body: ollamaReply(REPLY, r.json().model) };
  if (r.path === "/v1/chat/completions") return { body: chatReply(REPLY, r.json().model) };
  return null;
}

let keyring, api, host, page, logDir, reviewFile;
before(async () => {
  keyring = await startKeyring();
  api = await startAiProviders(cloudRoute);
  api.local.answer(localRoute);
  // The catalogue's address is a build setting of the page.
  process.env.VITE_QUENVEL_MODEL_CATALOG_URL = api.catalogueUrl;
  logDir = mkdtempSync(join(tmpdir(), "quenvel-ai-audit-"));
  host = await openKeyHost({
    env: keyring.env,
    settings: { services: { "ai-guard": true, "session-logging": true }, sessionLogging: { folder: logDir } },
    browserArgs: [...HOOKED_BROWSER_ARGS, ...api.browserArgs],
    preparePage: (p, core) => usePageHooks(p, core.origin),
  });
  page = host.page;
});
after(async () => {
  if (reviewFile) rmSync(reviewFile, { force: true });
  await host?.close();
  await Promise.all([api?.stop(), keyring?.stop()]);
  if (logDir) rmSync(logDir, { recursive: true, force: true });
});

const dialog = () => page.getByRole("dialog", { name: "Viruz settings" });
const region = (name) => dialog().getByRole("region", { name, exact: true });
const palette = () => page.getByRole("dialog", { name: "Command palette" });

async function openSettingsFromPalette() {
  await page.keyboard.press("Control+Shift+P");
  await palette().getByRole("combobox").fill("Viruz settings");
  await palette().locator('[data-command-id="tool-zuziz-settings"]').click();
  await dialog().waitFor();
}

const localItemsHolding = (secret) =>
  page.evaluate((s) => Object.keys(localStorage).filter((k) => (localStorage.getItem(k) ?? "").includes(s)), secret);

test("tried as a new user: the palette's Viruz settings, an OpenAI key, the editor's review and Ollama's connection test", async () => {
  await openSettingsFromPalette();
  const model = region("General").getByLabel("Model", { exact: true });
  assert.equal(await model.evaluate((s) => s.selectedOptions[0].textContent), "Built-in Playbooks (no AI)");
  await dialog().getByText("API keys are stored in your vault, encrypted under a key in the desktop keyring.", { exact: false }).waitFor();
  await dialog().getByText("AI guardrails", { exact: true }).waitFor();

  await model.selectOption({ label: "OpenAI" });
  await region("OpenAI").getByText("In use", { exact: true }).waitFor();
  const key = region("OpenAI").getByLabel("API key");
  assert.equal(await key.getAttribute("placeholder"), "sk-…");
  await key.fill(OPENAI_KEY);
  // Five chat models once the filter drops realtime, embedding, image, instruct and speech ids.
  await region("OpenAI").getByText("5 models available to your account", { exact: true }).waitFor();
  const listing = api.requests.find((r) => r.path === "/v1/models");
  assert.equal(listing.headers.authorization, "Bearer " + OPENAI_KEY);
  const picker = region("OpenAI").getByLabel("Model", { exact: true });
  // The catalogue fetched from the vendor's service replaces the built-in one.
  await until(async () => (await picker.locator("option").allTextContents()).includes("gpt-6-luna  ·  $  ·  From the catalogue"), "the fetched catalogue's row");
  assert.ok(api.requests.some((r) => r.host === CATALOGUE_HOST && r.path === "/config/models.json"));
  await picker.selectOption("gpt-6-luna");
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  assert.deepEqual(await localItemsHolding(OPENAI_KEY), []);
  const settings = await page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_copilot_settings_v1")));
  assert.deepEqual(settings, { selectedModel: "openai", openaiModel: "gpt-6-luna", commandTimeoutSec: 120 });

  await openSettingsFromPalette();
  const again = region("OpenAI").getByLabel("API key");
  assert.deepEqual([await again.getAttribute("type"), await again.inputValue()], ["password", OPENAI_KEY]);
  // Ollama at the stand-in's address.
  await region("Ollama").getByLabel("Server URL").fill(api.local.url);
  await region("Ollama").getByRole("button", { name: "Test connection" }).click();
  await region("Ollama").getByText("Reachable", { exact: true }).waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await dialog().waitFor({ state: "detached" });

  // A remote file in the editor, reviewed by the stand-in.
  reviewFile = join("/home", host.user.name, `review-${process.pid}.sh`);
  writeFileSync(reviewFile, "#!/bin/sh\necho hello\n");
  const { uid, gid } = statSync(join("/home", host.user.name));
  chownSync(reviewFile, uid, gid);
  plan[AI_HOSTS.openai] = (r) => (r.path === "/v1/chat/completions" ? { body: chatReply("The script prints hello; nothing to fix.", "gpt-6-luna") } : null);
  await page.locator("[data-pane-id]").getByRole("button", { name: "Files", exact: true }).click();
  const list = page.getByRole("listbox", { name: /^Files in / });
  await list.getByRole("option", { name: `review-${process.pid}.sh`, exact: true }).click();
  await page.locator("[data-files-panel] footer").getByRole("button", { name: "Edit", exact: true }).click();
  await page.getByLabel(`Contents of review-${process.pid}.sh`).waitFor();
  await page.getByRole("button", { name: "Ask AI to review" }).click();
  const review = page.getByRole("complementary", { name: "AI review" });
  await review.getByText("The script prints hello; nothing to fix.", { exact: true }).waitFor();
  const asked = api.requests.findLast((r) => r.path === "/v1/chat/completions").json();
  assert.equal(asked.model, "gpt-6-luna");
  assert.ok(asked.messages.at(-1).content.includes("echo hello"));

  plan[AI_HOSTS.openai] = () => ({ status: 429, headers: { "retry-after": "30" }, body: { error: { message: "You exceeded your current quota", type: "insufficient_quota" } } });
  await review.getByRole("button", { name: "Close review (Esc)" }).click();
  await page.getByRole("button", { name: "Ask AI to review" }).click();
  await review.getByText("OpenAI usage limit reached: You exceeded your current quota", { exact: true }).waitFor();
  delete plan[AI_HOSTS.openai];
  await page.getByRole("button", { name: "Close editor" }).click();
});

// A turn through the page's own store: the new reply once nothing is in flight.
async function turn(text, attachment) {
  return page.evaluate(
    async ({ text, attachment }) => {
      const c = window.QuenvelPage.copilot;
      await c.sendMessage(text, attachment);
      const s = c.zuzizPanel.getState();
      return { reply: s.messages.at(-1), user: s.messages.at(-2), generating: s.isGenerating };
    },
    { text, attachment },
  );
}
const configure = (id, settings, keys = {}) =>
  page.evaluate(
    async ({ id, settings, keys }) => {
      const c = window.QuenvelPage.copilot;
      await c.saveProviderConfig(settings, keys);
      c.setSelectedModel(id);
    },
    { id, settings, keys },
  );

test("each family answers with text, a proposed command and tokens, and gets the host's vault password hidden", async () => {
  await page.evaluate((pw) => window.QuenvelPage.vault.saveHostCredentials("host-key", { password: pw }), VAULT_PASSWORD);
  await until(() => page.evaluate((pw) => window.QuenvelPage.guard.vaultSecretValues().includes(pw), VAULT_PASSWORD), "the password in the vault");
  const families = [
    ["anthropic", { anthropicModel: "claude-opus-5-20260101" }, { anthropicApiKey: "sk-ant-e2e-1" }, api, "/v1/messages", { input: 12, output: 7, usd: (12 * 5 + 7 * 25) / 1e6 }],
    ["gemini", { geminiModel: "gemini-3.8-flash" }, { geminiApiKey: "AIza-e2e-1" }, api, "/v1beta/models/gemini-3.8-flash:generateContent", { input: 11, output: 7 }],
    ["openai", { openaiModel: "gpt-6-sol" }, { openaiApiKey: OPENAI_KEY }, api, "/v1/chat/completions", { input: 10, output: 4 }],
    ["grok", { xaiModel: "grok-4.7" }, { xaiApiKey: "xai-e2e-1" }, api, "/v1/chat/completions", { input: 10, output: 4 }],
    ["ollama", { ollamaBaseUrl: api.local.url + "/", ollamaModel: "qwen2.5-coder:7b" }, {}, api.local, "/api/chat", { input: 9, output: 3, usd: 0 }],
    ["custom-endpoint", { customBaseUrl: api.local.url + "/v1", customModel: "mixtral" }, { customApiKey: "" }, api.local, "/v1/chat/completions", { input: 10, output: 4 }],
  ];
  for (const [id, settings, keys, peer, path, tokens] of families) {
    await configure(id, settings, keys);
    const before = peer.requests.length;
    const { reply, user } = await turn(`login ${VAULT_PASSWORD} then check the disk`);
    assert.equal(reply.content, REPLY, id);
    assert.deepEqual(
      reply.commands.map((b) => [b.command, b.status, b.targetHost]),
      [["df -h", "pending", `${host.user.name}@${KEY_HOST_ADDR}`]],
      id,
    );
    assert.match(reply.commands[0].id, /^cmd-\d+-0-[0-9a-z]{4}$/);
    assert.deepEqual(reply.tokens, tokens, id);
    assert.equal(user.redactedCount, 1, id);
    const sent = peer.requests.slice(before).find((r) => r.path === path);
    assert.ok(sent, id + " reached " + path);
    assert.ok(!sent.body.includes(VAULT_PASSWORD), id);
    assert.ok(sent.body.includes("login [REDACTED:vault-secret] then check the disk"), id);
    const h = sent.headers;
    if (id === "anthropic") {
      assert.deepEqual([h["x-api-key"], h["anthropic-version"], h["anthropic-dangerous-direct-browser-access"], h["anthropic-beta"]], ["sk-ant-e2e-1", "2023-06-01", "true", "server-side-fallback-2026-07-01"]);
      assert.deepEqual([sent.json().max_tokens, sent.json().fallbacks], [16000, "default"]);
    }
    if (id === "gemini") {
      assert.equal(h["x-goog-api-key"], "AIza-e2e-1");
      assert.ok(!sent.path.includes("AIza"));
      assert.match(sent.json().systemInstruction.parts[0].text, /^You are Viruz/);
    }
    if (id === "openai" || id === "grok") assert.match(h.authorization, /^Bearer (sk|xai)-e2e/);
    if (id === "custom-endpoint") assert.equal(h.authorization, undefined);
    if (id === "ollama") assert.equal(sent.json().stream, false);
  }
});

test("the families' failure texts, a cut-off note, Stop while the stand-in waits, and a preview image sent as Base64", async () => {
  const cases = [
    ["ollama", () => api.local.answer((r) => (r.path === "/api/chat" ? { status: 404, body: { error: "model 'qwen9' not found" } } : localRoute(r))), { ollamaModel: "qwen9" },
      'Ollama doesn\'t have the model "qwen9". Run `ollama pull qwen9` or change the model in Viruz settings. (model \'qwen9\' not found)'],
    ["gemini", () => (plan[AI_HOSTS.gemini] = () => ({ body: geminiReply("", "SAFETY") })), {}, "Gemini returned no text (finish reason: SAFETY)."],
    ["anthropic", () => (plan[AI_HOSTS.anthropic] = () => ({ body: anthropicReply("x", { stop: "refusal" }) })), {}, "The model declined this request."],
    ["anthropic", () => (plan[AI_HOSTS.anthropic] = (r) => anthropicRefusesBrowser({ ...r, headers: { origin: "x" } })), {},
      "Anthropic rejected the API key. Check it in Viruz settings."],
  ];
  for (const [id, arrange, settings, text] of cases) {
    arrange();
    await configure(id, settings);
    const { reply } = await turn("hello");
    assert.deepEqual([reply.content, reply.isError], ["**Error:** " + text, true], text);
  }
  api.local.answer(localRoute);
  delete plan[AI_HOSTS.gemini];

  plan[AI_HOSTS.anthropic] = () => ({ body: anthropicReply("Partial answer", { stop: "max_tokens" }) });
  await configure("anthropic", {});
  assert.equal((await turn("long")).reply.content, "Partial answer\n\n*(The reply was cut off because it reached the length limit.)*");

  // Stop while the stand-in holds the request: the turn ends as stopped, and the late answer is dropped.
  let release;
  const held = new Promise((r) => (release = r));
  plan[AI_HOSTS.anthropic] = () => ({ hold: held, body: anthropicReply("late answer") });
  const count = api.requests.length;
  const pending = page.evaluate(() => window.QuenvelPage.copilot.sendMessage("wait for me"));
  await api.waitForRequests(count + 1);
  await page.evaluate(() => window.QuenvelPage.copilot.stopGeneration());
  await pending;
  release();
  const stopped = await page.evaluate(() => window.QuenvelPage.copilot.zuzizPanel.getState());
  assert.deepEqual([stopped.messages.at(-1).content, stopped.messages.at(-1).isError, stopped.isGenerating], ["*Stopped.*", undefined, false]);

  // A screenshot in the data folder's web-previews reaches the model as its Base64.
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
  const folder = join(host.core.home, "data", "com.brastonel.client", "web-previews");
  mkdirSync(folder, { recursive: true });
  const shot = join(folder, "preview-1765940000000.png");
  writeFileSync(shot, png);
  plan[AI_HOSTS.anthropic] = (r) => ({ body: anthropicReply("I see a pixel.", { model: r.json().model }) });
  const { reply } = await turn("what is this?", { label: "Screenshot", text: "Screenshot of the web page", image: { path: shot, mimeType: "image/png" } });
  assert.equal(reply.content, "I see a pixel.");
  const content = api.requests.at(-1).json().messages.at(-1).content;
  assert.deepEqual(content[0], { type: "image", source: { type: "base64", media_type: "image/png", data: png.toString("base64") } });
  delete plan[AI_HOSTS.anthropic];
});

test("429s are limits with the reset time from the exposed headers, else the body; a hidden header counts as absent", async () => {
  const call = (family, keys) =>
    page.evaluate(
      async ({ family, keys }) => {
        const now = Date.now();
        try {
          await window.QuenvelPage.copilot.callFamily({ family, keys, system: "s", messages: [{ role: "user", content: "hi" }] });
          return null;
        } catch (e) {
          return { name: e.name, message: e.message, provider: e.provider, inMs: e.resetAt === null ? null : e.resetAt - now };
        }
      },
      { family, keys },
    );
  const near = (got, ms) => got !== null && Math.abs(got - ms) < 20_000;
  const body = (message, extra = {}) => ({ error: { message, ...extra } });

  plan[AI_HOSTS.openai] = () => ({ status: 429, headers: { "x-ratelimit-reset-requests": "1m30s" }, body: body("Rate limit reached") });
  let e = await call("openai", { openaiApiKey: OPENAI_KEY });
  assert.deepEqual([e.name, e.message, e.provider], ["ProviderLimitError", "OpenAI usage limit reached: Rate limit reached", "OpenAI"]);
  assert.ok(near(e.inMs, 90_000), String(e.inMs));

  const at = new Date(Date.now() + 120_000).toISOString();
  plan[AI_HOSTS.anthropic] = () => ({ status: 429, headers: { "anthropic-ratelimit-tokens-reset": at }, body: { type: "error", error: { type: "rate_limit_error", message: "slow down" } } });
  e = await call("anthropic", { anthropicApiKey: "sk-ant-e2e-1" });
  assert.deepEqual([e.message, e.provider], ["Anthropic rate limit reached. Wait a moment and try again.", "Anthropic"]);
  assert.ok(near(e.inMs, 120_000), String(e.inMs));

  const quota = body("Resource has been exhausted", { status: "RESOURCE_EXHAUSTED", details: [{ "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay: "45s" }] });
  plan[AI_HOSTS.gemini] = () => ({ status: 429, body: quota });
  e = await call("gemini", { geminiApiKey: "AIza-e2e-1" });
  assert.equal(e.message, "Gemini usage limit reached: Resource has been exhausted");
  assert.ok(near(e.inMs, 45_000), String(e.inMs));

  // The same retry-after, hidden from the page: no reset time at all.
  plan[AI_HOSTS.xai] = () => ({ status: 429, hideHeaders: true, headers: { "retry-after": "60" }, body: body("Too many requests") });
  e = await call("xai", { xaiApiKey: "xai-e2e-1" });
  assert.deepEqual([e.message, e.inMs], ["xAI usage limit reached: Too many requests", null]);
  plan[AI_HOSTS.xai] = () => ({ status: 429, headers: { "retry-after": "60" }, body: body("Too many requests") });
  assert.ok(near((await call("xai", { xaiApiKey: "xai-e2e-1" })).inMs, 60_000));
  for (const h of Object.values(AI_HOSTS)) delete plan[h];
});

test("the playbooks answer 'check disk and docker' with eight blocks for the SSH session, each with a proposed line", async () => {
  await configure("playbooks", {});
  const count = api.requests.length + api.local.requests.length;
  const { reply } = await turn("check disk and docker");
  assert.equal(api.requests.length + api.local.requests.length, count, "no request");
  assert.deepEqual(
    reply.commands.map((b) => b.command),
    ["uptime", "free -h", "df -h -x tmpfs -x devtmpfs", "ps aux --sort=-%cpu | head -n 6", "systemctl --failed --no-pager", "docker --version", "docker ps -a", "docker system df"],
  );
  assert.ok(reply.commands.every((b) => b.targetHost === `${host.user.name}@${KEY_HOST_ADDR}`));
  assert.equal(reply.tokens, undefined);
  const commands = reply.commands.map((b) => b.command);
  const proposed = () => {
    const name = readdirSync(logDir).find((n) => /^ai-audit-\d{4}-\d{2}\.jsonl$/.test(n));
    if (!name) return [];
    return readFileSync(join(logDir, name), "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((l) => l.event === "proposed" && commands.includes(l.command));
  };
  await until(() => proposed().length === 8, "eight proposed lines");
  assert.ok(proposed().every((l) => l.source === "zuziz" && l.target === `${host.user.name}@${KEY_HOST_ADDR}`));
});

test("the saved Anthropic key lists two pages of models when the settings open", async () => {
  const pages = {
    "/v1/models?limit=100": { data: [{ id: "claude-opus-5", type: "model" }, { id: "claude-sonnet-5", type: "model" }], has_more: true, first_id: "claude-opus-5", last_id: "claude-sonnet-5" },
    "/v1/models?limit=100&after_id=claude-sonnet-5": { data: [{ id: "claude-haiku-4-5", type: "model" }, { id: "claude-embed-1", type: "model" }], has_more: false, last_id: "claude-embed-1" },
  };
  plan[AI_HOSTS.anthropic] = (r) => (pages[r.path] ? { body: pages[r.path] } : null);
  await openSettingsFromPalette();
  await region("Anthropic").getByText("3 models available to your account", { exact: true }).waitFor();
  const listed = api.requests.filter((r) => r.host === AI_HOSTS.anthropic && r.path.startsWith("/v1/models"));
  assert.deepEqual(listed.map((r) => r.path), Object.keys(pages));
  assert.ok(listed.every((r) => r.headers["x-api-key"] === "sk-ant-e2e-1" && r.headers["anthropic-dangerous-direct-browser-access"] === "true"));
  // The dated model saved earlier is not listed: a text field, until the list is chosen.
  const field = region("Anthropic").getByLabel("Model", { exact: true });
  assert.equal(await field.inputValue(), "claude-opus-5-20260101");
  await region("Anthropic").getByRole("button", { name: "Choose from the list" }).click();
  const options = await field.locator("option").evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(options, ["", "claude-haiku-4-5", "claude-sonnet-5", "\u0000other"]);
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await dialog().waitFor({ state: "detached" });
  delete plan[AI_HOSTS.anthropic];
});

test("with the vault locked, Anthropic sends nothing and the settings offer no keys", async () => {
  await configure("anthropic", {}, { anthropicApiKey: "sk-ant-e2e-1" });
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await setMasterPassword(win, "Master-Pass-e2e-3141");
  await win.getByRole("button", { name: "Lock vault" }).click();
  await until(() => page.evaluate(() => window.QuenvelPage.copilot.zuzizPanel.getState().isVaultLocked), "the store to see the lock");
  await page.keyboard.press("Escape");
  await win.waitFor({ state: "detached" });
  const count = api.requests.length;
  const { reply } = await turn("hello");
  assert.equal(reply.content, "**Error:** Your vault is locked. Unlock it to use your saved Anthropic Claude API key.");
  assert.equal(api.requests.length, count);

  await openSettingsFromPalette();
  await dialog().getByText("The vault is locked, so saved API keys can't be viewed or changed.", { exact: false }).waitFor();
  const key = region("Anthropic").getByLabel("API key");
  assert.deepEqual([await key.isDisabled(), await key.getAttribute("placeholder"), await key.inputValue()], [true, "Unlock the vault to change", ""]);
  await dialog().getByRole("button", { name: "Cancel" }).click();
});
