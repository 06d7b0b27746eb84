// Agent alerts on the real core in headless Chromium, tried as a new user would: Settings > AI >
// "Agent hub" with the vault kept by a real keyring, an ntfy target on a plain HTTP receiver on
// loopback that gets "Test alert from Quenvel" through the core, an agent that starts to need
// approval raising a recorded desktop notification and an outside alert; and a local project
// folder whose CLAUDE.md the core finds, shown in the pane's "AI assistants" pop-up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { settingsDialog } from "./peers/settings.mjs";
import { waitFor } from "./peers/terminal.mjs";

const until = (fn, what) => waitFor(fn, what, 30_000);
let keyring, core, browser, page, receiver, project;
const received = [];

before(async () => {
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(200, { "Content-Type": "application/json" }).end("{}");
    });
  });
  await new Promise((r) => receiver.listen(0, "127.0.0.1", r));
  project = mkdtempSync(join(tmpdir(), "quenvel-alerts-project-"));
  writeFileSync(join(project, "CLAUDE.md"), "# House rules\n");
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SHELL: "/bin/bash", PS1: "$ ", ENV: "" } });
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true } }));
  // Notifications are granted and recorded; the page is reloaded so the recorder is in place first.
  await page.addInitScript(() => {
    window.__notes = [];
    window.Notification = class {
      static permission = "granted";
      static requestPermission = () => Promise.resolve("granted");
      constructor(title, o = {}) {
        window.__notes.push({ title, body: o.body, tag: o.tag, silent: o.silent });
      }
      close() {}
    };
  });
  await page.reload();
  await page.waitForFunction(() => !!window.QuenvelPage?.store);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
  await new Promise((r) => (receiver ? receiver.close(r) : r()));
  if (project) rmSync(project, { recursive: true, force: true });
});

const topicUrl = () => `http://127.0.0.1:${receiver.address().port}/quenvel_e2e_topic`;

test("an ntfy target gets the test alert through the core, and an agent that needs approval alerts", async () => {
  await page.getByRole("button", { name: /^Settings/ }).click();
  const settings = settingsDialog(page);
  await settings.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  const section = settings.locator("#settings-agent-hub");
  await section.getByText("Alerts outside the app").waitFor();
  await section.getByRole("button", { name: "Add target" }).click();
  const editor = page.getByRole("dialog", { name: "Add alert target" });
  await editor.getByLabel("Name").fill("Phone");
  await editor.getByLabel("Topic URL").fill(topicUrl());
  await editor.getByRole("button", { name: "Test" }).click();
  await editor.getByText("Test sent").waitFor();
  const test = received.at(-1);
  assert.equal(test.method, "POST");
  assert.equal(test.url, "/");
  assert.match(test.headers["user-agent"], /^Quenvel\//);
  assert.deepEqual(JSON.parse(test.body), { topic: "quenvel_e2e_topic", title: "Test alert from Quenvel", message: "Agent alerts will arrive here.", priority: 3, tags: ["white_check_mark"] });
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  const row = section.locator("[data-alert-target]");
  await row.getByText("Phone", { exact: true }).waitFor();
  assert.match(await row.textContent(), /ntfy · 127\.0\.0\.1:\d+/);
  const stored = await page.evaluate(() => JSON.stringify(window.QuenvelPage.store.getState().settings.agentHub));
  assert.ok(!stored.includes("quenvel_e2e_topic"), "the URL stays out of the settings: " + stored);
  await row.getByRole("button", { name: "Send a test alert" }).click();
  const line = await until(async () => (/ · \S/.test(await row.textContent()) ? row.textContent() : null), "the row's result");
  assert.match(line, /Needs you, Error or usage limit · Test sent at \d\d:\d\d/);
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });

  // An agent's record going from working to needs-approval, in a session nobody looks at.
  const before = received.length;
  await page.evaluate(() => {
    const agents = window.QuenvelPage.agents;
    const base = { sessionId: "s-away", kind: "claude", name: "Claude Code", hostLabel: "web-1", startedAt: Date.now(), lastActivityAt: Date.now(), source: "terminal" };
    agents.setState((s) => ({ records: { ...s.records, "s-away": { ...base, status: "working" } } }));
    agents.setState((s) => ({
      records: { ...s.records, "s-away": { ...base, status: "needs-approval", prompt: { id: "p1", createdAt: Date.now(), kind: "approval", text: "Allow Bash(rm -rf build)?", options: [], allowText: false } } },
    }));
  });
  const note = await until(() => page.evaluate(() => window.__notes.find((n) => n.tag === "quenvel-agent-s-away") ?? null), "the desktop notification");
  assert.deepEqual(note, { title: "Claude Code needs your approval", body: "Allow Bash(rm -rf build)? · web-1", tag: "quenvel-agent-s-away", silent: true });
  const alert = await until(() => (received.length > before ? received.at(-1) : null), "the outside alert");
  assert.deepEqual(JSON.parse(alert.body), { topic: "quenvel_e2e_topic", title: "Claude Code needs your approval on web-1", message: "Allow Bash(rm -rf build)?", priority: 4, tags: ["robot"] });
});

test("a local project folder gets the tools the core detects", async () => {
  const id = await page.evaluate((path) => window.QuenvelPage.store.getState().openLocalProject(path), project);
  const tools = await until(async () => {
    const s = await page.evaluate((id) => window.QuenvelPage.store.getState().sessions[id], id);
    return s?.detectedAiSystems?.length ? s : null;
  }, "the detected tools");
  assert.deepEqual(tools.detectedAiSystems.map((t) => [t.id, t.detected]), [["claude", true], ["gemini", false], ["cursor", false], ["codex", false], ["ollama", false]]);
  await page.locator(`[data-pane-id="${id}"]`).getByRole("button", { name: "AI assistants" }).click();
  const popup = page.getByRole("dialog", { name: "AI assistants" });
  const here = popup.getByRole("region", { name: "In this project" });
  await here.getByText("Found CLAUDE.md guidelines in project root").waitFor();
  await here.getByText("Claude Code").waitFor();
});
