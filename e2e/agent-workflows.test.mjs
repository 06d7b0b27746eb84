// Agent workflows tried as a new user would, on the real core in headless Chromium, against a
// real sshd on 127.0.0.2 (a throwaway user with a scratch HOME holding a git repository, a bare
// repository as its push remote and the scripted stand-in `claude` in ~/.local/bin), real git
// and tmux: a worktree made from the palette with its agent in tmux, its task card following the
// agent, a dropped connection and the reattach, refresh, the diff review up to commit and push,
// the plan review, removal with every question, and schedules run from Quenvel with their
// notifications; and a worktree in a local bash session.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, answerConnectQuestions, PASSWORD_ONLY } from "./peers/sshd.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closeSettings } from "./peers/settings.mjs";

const ADDR = "127.0.0.2";
const CLI = new URL("../tests/agents/cli/", import.meta.url).pathname;
let user, home, sshd, core, browser, page, local;

// Runs a shell line as the test user with the scratch HOME.
function asUser(line) {
  return execFileSync("su", ["-s", "/bin/sh", user.name, "-c", `HOME='${home}' TMUX_TMPDIR='${home}/tmux'; export HOME TMUX_TMPDIR; cd "$HOME"; ${line}`], { encoding: "utf8" });
}

function makeRepo(dir, owner) {
  const git = (...a) => execFileSync("git", ["-C", dir, ...a], { encoding: "utf8" });
  mkdirSync(dir, { recursive: true });
  execFileSync("git", ["init", "-q", "-b", "main", dir]);
  git("config", "user.email", "dev@example.invalid");
  git("config", "user.name", "Dev");
  writeFileSync(join(dir, "app.js"), "function main() {\n  return 1;\n}\n");
  writeFileSync(join(dir, "old name.txt"), "kept as is\n");
  writeFileSync(join(dir, "notes.md"), "# Notes\n");
  git("add", "-A");
  git("commit", "-q", "-m", "start");
  execFileSync("git", ["init", "-q", "--bare", dir + "-remote.git"]);
  git("remote", "add", "origin", dir + "-remote.git");
  if (owner) execFileSync("chown", ["-R", owner, dir, dir + "-remote.git"]);
}

before(async () => {
  user = testUser();
  home = mkdtempSync(join(tmpdir(), "quenvel-workflows-"));
  chmodSync(home, 0o755);
  cpSync(CLI, join(home, "cli"), { recursive: true });
  mkdirSync(join(home, ".local", "bin"), { recursive: true });
  symlinkSync(join(home, "cli", "bin", "claude"), join(home, ".local", "bin", "claude"));
  writeFileSync(
    join(home, ".profile"),
    `PATH="$HOME/.local/bin:$PATH"; export PATH\nQUENVEL_STANDIN_LOG="$HOME/standin.log"; export QUENVEL_STANDIN_LOG\nQUENVEL_STANDIN_ARGV="$HOME/argv.log"; export QUENVEL_STANDIN_ARGV\nPS1='$ '\n`,
  );
  makeRepo(join(home, "app"));
  execFileSync("chown", ["-R", user.name, home]);
  mkdirSync(join(home, "tmux"), { mode: 0o700 });
  execFileSync("chown", [user.name, join(home, "tmux")]);
  // The user's tmux sessions live on a socket of this test's own.
  sshd = await startSshd(`${PASSWORD_ONLY}\nSetEnv HOME=${home} TMUX_TMPDIR=${join(home, "tmux")}\nListenAddress ${ADDR}`);
  local = mkdtempSync(join(tmpdir(), "quenvel-workflows-local-"));
  makeRepo(join(local, "proj"));
  mkdirSync(join(local, "tmux"), { mode: 0o700 });
  mkdirSync(join(local, "bin"));
  symlinkSync(join(CLI, "bin", "claude"), join(local, "bin", "claude"));
  core = await startCore({
    env: {
      SHELL: "/bin/bash", PS1: "$ ", ENV: "", PATH: `${join(local, "bin")}:${process.env.PATH}`,
      QUENVEL_STANDIN_LOG: join(local, "standin.log"), QUENVEL_STANDIN_ARGV: join(local, "argv.log"), TMUX_TMPDIR: join(local, "tmux"),
    },
  });
  // The local shells (and tmux's) start as login shells of this HOME.
  writeFileSync(
    join(core.home, ".bash_profile"),
    `PATH='${join(local, "bin")}':"$PATH"; export PATH QUENVEL_STANDIN_LOG='${join(local, "standin.log")}' QUENVEL_STANDIN_ARGV='${join(local, "argv.log")}' TMUX_TMPDIR='${join(local, "tmux")}'; PS1='$ '\n`,
  );
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [
    { id: "h1", name: "agentbox", host: ADDR, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", autoReconnect: false },
    { id: "h2", name: "this computer", host: "127.0.0.1" },
  ]);
  browser = await launchBrowser({ args: [...HOOKED_BROWSER_ARGS, "--disable-webgl", "--disable-3d-apis"] });
  await browser.context.grantPermissions(["notifications"]);
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1500, height: 950 });
  await page.addInitScript(() => {
    // Desktop notifications the page shows, as the platform got them.
    window.__notes = [];
    const Real = window.Notification;
    window.Notification = class extends Real {
      constructor(title, o) {
        window.__notes.push({ title, body: o?.body, tag: o?.tag });
        super(title, o);
      }
    };
  });
  await usePageHooks(page, core.origin);
  await seedSettings(page, { sessionRestore: "empty" });
  if (process.env.QV_DEBUG) page.on("console", (m) => console.log("page:", m.type(), m.text()));
  await openApp(page, core.url);
});

// Each test starts with no dialog open, whatever the one before left.
beforeEach(async () => {
  if (!page) return;
  await page.evaluate(() => window.QuenvelPage.workflows.closeAll());
  const open = page.locator("[role=dialog],[role=alertdialog]");
  for (let i = 0; i < 6; i++) {
    const n = await open.count();
    if (n === 0) break;
    await page.keyboard.press("Escape");
    await page.waitForFunction((n) => document.querySelectorAll("[role=dialog],[role=alertdialog]").length < n, n, { timeout: 2_000 }).catch(() => {});
  }
  const left = await open.evaluateAll((els) => els.map((e) => e.textContent.slice(0, 80)));
  if (left.length) console.log("dialogs left open:", left);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (home) asUser("tmux kill-server 2>/dev/null; true");
  if (local) execFileSync("sh", ["-c", `TMUX_TMPDIR='${join(local, "tmux")}' tmux kill-server 2>/dev/null; true`]);
  if (home) rmSync(home, { recursive: true, force: true });
  if (local) rmSync(local, { recursive: true, force: true });
});

// The ids of every process under pid.
function descendants(pid) {
  const kids = execFileSync("sh", ["-c", `ps -o pid= --ppid ${pid}; true`], { encoding: "utf8" }).split("\n").map((l) => l.trim()).filter(Boolean);
  return kids.flatMap((k) => [k, ...descendants(k)]);
}

const state = () => page.evaluate(() => {
  const w = window.QuenvelPage.workflows.useWorkflows.getState();
  return { worktrees: w.worktrees, tasks: w.tasks, schedules: w.schedules, runs: w.runs };
});
const sessions = () => page.evaluate(() => window.QuenvelPage.store.getState().sessions);
const readLog = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).join("") : "");
const argvs = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);

const workflowsDialog = () => page.getByRole("dialog", { name: "Agent workflows" });

async function fromPalette(query, id) {
  if (await workflowsDialog().isVisible()) {
    await workflowsDialog().getByRole("button", { name: "Close" }).first().click();
    await workflowsDialog().waitFor({ state: "detached" });
  }
  // No click: a click on a pane would make its session the active one.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill(query);
  await palette.locator(`[data-command-id="${id}"]`).click();
}

async function switchOn(...ids) {
  const services = await page.evaluate(() => window.QuenvelPage.store.getState().settings?.services ?? {});
  if (ids.every((id) => services[id] === true)) return;
  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  for (const [id, name] of [["agent-hub", "Agent hub"], ["agent-workflows", "Agent workflows"]]) {
    if (!ids.includes(id) || services[id] === true) continue;
    await page.locator(`[data-setting-id="service:${id}"]`).getByRole("switch", { name }).click();
  }
  await closeSettings(page);
}

async function connectWhileAsked(done, what, timeout = 40_000) {
  return waitFor(async () => {
    await answerConnectQuestions(page, user.password);
    return done();
  }, what, timeout);
}


test("a new user makes an agent worktree from the palette: the agent runs in tmux and its card follows it", async () => {
  await switchOn("agent-hub", "agent-workflows");
  await fromPalette("New agent worktree", "workflows-new-worktree");
  const d = page.getByRole("dialog", { name: "New agent worktree" });
  await d.getByLabel("Host").selectOption("h1");
  await d.getByLabel("Repository").fill("~/app");
  await d.getByLabel("Task for the agent").fill("Add rate limiting!");
  assert.equal(await d.getByLabel("New branch").inputValue(), "agent/add-rate-limiting");
  assert.equal(await d.getByLabel("Worktree folder").inputValue(), "~/app-worktrees/add-rate-limiting");
  assert.match(await d.locator("[data-worktree-preview]").textContent(), /git worktree add -b agent\/add-rate-limiting ~\/app-worktrees\/add-rate-limiting/);
  await d.getByRole("button", { name: "Create and start" }).click();
  await connectWhileAsked(async () => !(await d.isVisible()), "the worktree made and its agent started", 60_000);
  const w = (await state()).worktrees.find((x) => x.branch === "agent/add-rate-limiting");
  assert.equal(w.path, join(home, "app-worktrees", "add-rate-limiting"));
  assert.match(w.tmuxName, /^quenvel-wt-agent-add-rate-limiting-[a-z0-9]{4}$/);
  const s = (await sessions())[w.sessionId];
  assert.equal(s.customName, "add-rate-limiting (worktree)");
  assert.match(asUser("git -C app worktree list"), /app-worktrees\/add-rate-limiting .*\[agent\/add-rate-limiting\]/);
  assert.match(asUser("tmux ls"), new RegExp("^" + w.tmuxName + ":", "m"));
  await waitFor(() => argvs(join(home, "argv.log")).some((a) => a.length === 1 && a[0] === "Add rate limiting!"), "the agent with its prompt");
});

const worktreeRow = (branch) => workflowsDialog().locator(`[data-worktree="${branch}"]`);

async function openWorkflows(tab) {
  if (!(await workflowsDialog().isVisible())) await fromPalette("Agent workflows", "workflows-open");
  await workflowsDialog().getByRole("tab", { name: tab }).or(workflowsDialog().getByRole("radio", { name: tab })).or(workflowsDialog().getByRole("button", { name: tab, exact: true })).first().click();
}

test("a task dispatched from the board goes In progress, then Review, with its prompt as one word", async () => {
  await openWorkflows("Tasks");
  await workflowsDialog().getByLabel("Add a task").fill("Say it's 100% done");
  await page.keyboard.press("Enter");
  const card = workflowsDialog().locator('[data-task="Say it\'s 100% done"]');
  await card.getByRole("button", { name: "Dispatch to an agent" }).click();
  const d = page.getByRole("dialog", { name: "Dispatch task to an agent" });
  await d.getByLabel("Repository").fill("~/app");
  assert.equal(await d.getByLabel("New branch").inputValue(), "agent/say-its-100-done");
  await d.getByRole("button", { name: "Create and start" }).click();
  await connectWhileAsked(async () => (await state()).tasks.find((t) => t.title === "Say it's 100% done")?.column === "in-progress", "In progress", 60_000);
  await connectWhileAsked(async () => (await state()).tasks.find((t) => t.title === "Say it's 100% done")?.column === "review", "Review", 60_000);
  assert.ok(argvs(join(home, "argv.log")).some((a) => a.length === 1 && a[0] === "Say it's 100% done"));
  await workflowsDialog().locator('[data-task-column="review"]').locator('[data-task="Say it\'s 100% done"]').waitFor();
});

test("tmux keeps the agent through a dropped connection and Open terminal reattaches", async () => {
  const w = (await state()).worktrees.find((x) => x.branch === "agent/add-rate-limiting");
  await page.evaluate((id) => window.QuenvelPage.store.getState().closeSession(id), w.sessionId);
  assert.match(asUser("tmux ls"), new RegExp("^" + w.tmuxName + ":", "m"));
  await openWorkflows("Worktrees");
  await worktreeRow("agent/add-rate-limiting").getByRole("button", { name: "Open terminal" }).click();
  const again = await connectWhileAsked(async () => {
    const now = (await state()).worktrees.find((x) => x.id === w.id);
    return now.sessionId !== w.sessionId && (await sessions())[now.sessionId]?.status === "connected" ? now.sessionId : null;
  }, "the new terminal");
  await waitFor(() => page.evaluate((id) => window.QuenvelPage.recentOutput(id, 20000).includes("Done: Add rate limiting!"), again), "the agent's screen again", 20_000);
  await worktreeRow("agent/add-rate-limiting").getByRole("button", { name: "Show terminal" }).waitFor();
});

test("refresh finds a worktree added outside and marks one deleted outside; the main tree is refused", async () => {
  asUser("git -C app worktree add -q -b outside ../outside-tree && rm -rf app-worktrees/say-its-100-done");
  await openWorkflows("Worktrees");
  await workflowsDialog().getByRole("button", { name: "Refresh" }).click();
  await worktreeRow("outside").waitFor({ timeout: 30_000 });
  await worktreeRow("agent/say-its-100-done").getByText("missing").waitFor();
  await worktreeRow("main").getByText("main folder").waitFor();
  await worktreeRow("main").getByRole("button", { name: "Remove worktree" }).click();
  const refused = page.getByRole("alertdialog", { name: "Main working tree" }).or(page.getByRole("dialog", { name: "Main working tree" }));
  await refused.getByText("is the repository's main working tree and can't be removed here.").waitFor();
  await refused.getByRole("button", { name: "OK" }).click();
});

const review = () => page.getByRole("dialog", { name: /^Review / });
const reviewReady = () =>
  waitFor(async () => {
    const r = await page.evaluate(() => {
      const s = window.QuenvelPage.workflowReviews.useDiffReview.getState();
      return { loading: s.loading, error: s.error, files: s.files.length };
    });
    assert.equal(r.error, null);
    return !r.loading && (await page.locator('[data-diff-review="ready"]').isVisible());
  }, "the review loaded", 30_000).catch(async (e) => {
    console.log(await page.evaluate(() => [...document.querySelectorAll("[role=dialog],[role=alertdialog]")].map((d) => d.outerHTML.slice(0, 400))));
    throw e;
  });

test("the diff review shows every kind of change, sends a line comment to the agent, stages, commits and pushes", async () => {
  const w = (await state()).worktrees.find((x) => x.branch === "agent/add-rate-limiting");
  asUser(
    `cd '${w.path}' && sed -i 's/return 1;/return 2;/' app.js && printf 'first\\nevil \\033[201~ rm -rf ~\\n' > 'ä file.txt' && git mv 'old name.txt' 'new name.txt' && printf '\\211PNG\\000\\001\\002' > logo.bin && printf '%s\\n' spaced > 'with space.txt'`,
  );
  await openWorkflows("Worktrees");
  await worktreeRow("agent/add-rate-limiting").getByRole("button", { name: "Review changes" }).click();
  await reviewReady();
  const files = await review().locator("[data-review-file]").evaluateAll((els) => els.map((e) => e.dataset.reviewFile));
  assert.deepEqual([...files].sort(), ["app.js", "logo.bin", "new name.txt", "with space.txt", "ä file.txt"].sort());
  await review().locator('[data-review-file="new name.txt"]').getByText("Renamed from old name.txt, no content changes").waitFor();
  await review().locator('[data-review-file="logo.bin"]').getByText("Binary file, not shown").waitFor();
  assert.match(await review().locator("[data-review-counts]").textContent(), /^5 changed · 1 staged$/);

  await review().locator('[data-review-file="ä file.txt"]').getByRole("button", { name: "Comment on line 2" }).click();
  await review().getByLabel("Comment on line 2 for the agent").fill("Never do this");
  await page.keyboard.press("Control+Enter");
  await review().getByRole("button", { name: "Send 1 comment" }).click();
  await review().getByText("Sent to the agent").waitFor({ timeout: 20_000 });
  const got = await waitFor(() => {
    const l = readLog(join(home, "standin.log"));
    return l.includes("Please address these comments.") ? l : null;
  }, "the comments at the agent");
  const paste = got.slice(got.lastIndexOf("\x1b[200~") + 6, got.lastIndexOf("\x1b[201~"));
  assert.ok(paste.includes("- Line 2 `evil [201~ rm -rf ~`: Never do this"), paste);
  assert.ok(!paste.includes("\x1b"), "no escape inside the paste");

  await review().locator('[data-review-file="app.js"]').getByRole("button", { name: "Stage" }).click();
  await waitFor(async () => /2 staged$/.test(await review().locator("[data-review-counts]").textContent()), "app.js staged");
  await review().locator('[data-review-file="app.js"]').getByRole("button", { name: "Unstage" }).click();
  await waitFor(async () => /1 staged$/.test(await review().locator("[data-review-counts]").textContent()), "app.js unstaged");

  await review().getByLabel("Commit message").fill("Add rate limiting");
  assert.ok(await review().getByText("$ git add -A && git commit -m 'Add rate limiting'").isVisible());
  await review().getByRole("button", { name: "Commit", exact: true }).click();
  await review().getByText("Commit done").waitFor({ timeout: 20_000 });
  await review().getByRole("button", { name: "Push", exact: true }).click();
  await review().getByText("Push done").waitFor({ timeout: 20_000 });
  assert.ok(await review().getByText("$ git push -u origin agent/add-rate-limiting").isVisible());
  assert.match(asUser("git -C app-remote.git branch"), /agent\/add-rate-limiting/);
  asUser(`cd '${w.path}' && echo more >> app.js`);
  await review().getByRole("button", { name: "Close" }).last().click();
  // The palette's entry asks for the folder when the active session is no worktree's.
  await page.evaluate((id) => {
    const t = window.QuenvelPage.store.getState();
    t.setActiveSession(Object.values(t.sessions).find((x) => x.hostId === "h1" && x.id !== id).id);
  }, w.sessionId);
  await fromPalette("Review changes in this folder", "workflows-review");
  const ask = page.getByRole("dialog", { name: "Review changes in this folder" });
  await ask.getByRole("textbox").fill(w.path);
  await ask.getByRole("button", { name: "Review" }).click();
  await reviewReady();
  await review().getByRole("combobox", { name: "Send comments to" }).locator("option", { hasText: "Claude Code · add-rate-limiting (worktree)" }).waitFor({ state: "attached" });
  await review().getByLabel("Commit message").fill("More");
  await review().getByRole("button", { name: "Commit", exact: true }).click();
  await review().getByText("Commit done").waitFor({ timeout: 20_000 });
  await review().getByRole("button", { name: "Push", exact: true }).click();
  await review().getByText("Push done").waitFor({ timeout: 20_000 });
  assert.ok(await review().locator("[data-action-result]").getByText("$ git push", { exact: true }).isVisible());
  assert.equal(asUser("git -C app-remote.git rev-parse agent/add-rate-limiting"), asUser(`git -C '${w.path}' rev-parse HEAD`));

  await review().getByRole("button", { name: "Pull request" }).click();
  const pr = page.getByRole("dialog", { name: "Create pull request" });
  await pr.getByText("The GitHub CLI (gh) is not installed on this host. Install it and run gh auth login there.").waitFor();
  assert.equal(await pr.getByRole("button", { name: "Create pull request" }).isDisabled(), true);
  assert.equal(await pr.getByLabel("Title").inputValue(), "add rate limiting");
  await pr.getByRole("button", { name: "Cancel" }).click();
  const ran = await page.evaluate(
    ({ id, path }) => window.QuenvelPage.runWorkflow(id, window.QuenvelPage.workflowScripts.PULL_REQUEST_SCRIPT, [path, "t", "b", "", ""]),
    { id: w.sessionId, path: w.path },
  );
  assert.equal(ran.code, 127);
  assert.equal(ran.stderr.trim(), "The GitHub CLI (gh) is not installed on this host");
  await review().getByRole("button", { name: "Close" }).last().click();
});

test("the plan on the agent's screen is captured; Revise answers its deny option, then sends the comments", async () => {
  const w = (await state()).worktrees.find((x) => x.branch === "agent/add-rate-limiting");
  await page.locator(`[data-pane-id="${w.sessionId}"] .xterm`).click();
  await page.keyboard.type("/plan");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await page.evaluate((id) => window.QuenvelPage.agents.getState().records[id]?.prompt?.options?.length ?? 0, w.sessionId)) > 0, "the plan's menu", 30_000).catch(async (e) => {
    console.log(await page.evaluate((id) => JSON.stringify([window.QuenvelPage.agents.getState().records[id], window.QuenvelPage.recentOutput(id, 3000)]), w.sessionId));
    throw e;
  });
  await page.evaluate((id) => window.QuenvelPage.workflows.openPlan(id), w.sessionId);
  const plan = page.getByRole("dialog", { name: "Rate limiting" });
  await plan.locator('[data-plan-step="Return 429 with Retry-After"]').waitFor();
  assert.match(await plan.textContent(), /Claude Code in add-rate-limiting \(worktree\) · Plan mode output/);
  await plan.locator('[data-plan-step="Return 429 with Retry-After"]').getByRole("button", { name: "Comment on this step" }).click();
  await plan.getByLabel("Comment on this step").fill("Use 503 instead");
  await plan.getByRole("button", { name: "Revise with 1 comment" }).click();
  await plan.getByText("Sent your comments").waitFor({ timeout: 20_000 });
  const got = readLog(join(home, "standin.log"));
  const tail = got.slice(got.lastIndexOf("/plan"));
  assert.match(tail, /^\/plan\r3/);
  assert.ok(tail.includes('- On "Return 429 with Retry-After": Use 503 instead'), tail);
  await plan.getByRole("button", { name: "Close" }).or(plan.getByLabel("Close")).first().click();
});

test("removing a worktree with a change and an unmerged branch asks each question and takes folder, branch and tmux", async () => {
  const w = (await state()).worktrees.find((x) => x.branch === "agent/add-rate-limiting");
  asUser(`cd '${w.path}' && echo x > extra.txt && git add extra.txt && git commit -qm extra && echo dirty > dirty.txt`);
  await openWorkflows("Worktrees");
  await worktreeRow("agent/add-rate-limiting").getByRole("button", { name: "Remove worktree" }).click();
  const ask = (name) => page.getByRole("alertdialog", { name }).or(page.getByRole("dialog", { name }));
  await ask("Remove worktree?").getByRole("button", { name: "Remove" }).click();
  await ask("Discard 1 uncommitted change?").getByRole("button", { name: "Discard and remove" }).click();
  await ask("Delete branch agent/add-rate-limiting?").getByRole("button", { name: "Delete branch" }).click();
  await ask("agent/add-rate-limiting is not merged").getByRole("button", { name: "Delete anyway" }).click();
  await waitFor(async () => !(await sessions())[w.sessionId] && !(await state()).worktrees.some((x) => x.id === w.id), "the worktree and its terminal gone", 30_000);
  assert.ok(!existsSync(w.path));
  assert.doesNotMatch(asUser("git -C app branch"), /agent\/add-rate-limiting/);
  assert.doesNotMatch(asUser("tmux ls 2>/dev/null; true"), new RegExp(w.tmuxName));
});

test("schedules run now: finished, failed with its status, stopped when the wrapper dies and a missing folder, each notified", async () => {
  await page.evaluate((dir) => {
    const b = window.QuenvelPage.workflows;
    const base = { hostId: "h1", hostLabel: "", agent: "claude", repeat: { kind: "daily", time: "03:00" }, enabled: false, createdAt: Date.now() };
    b.useWorkflows.setState({
      schedules: [
        { ...base, id: "sch-ok", name: "Fine", dir: "~/app", prompt: "check the tests" },
        { ...base, id: "sch-3", name: "Three", dir: "~/app", prompt: "please exit 3" },
        { ...base, id: "sch-hang", name: "Hangs", dir: "~/app", prompt: "hang around" },
        { ...base, id: "sch-gone", name: "Nowhere", dir: dir, prompt: "anything" },
      ],
    });
  }, join(home, "no-such-folder"));
  await openWorkflows("Schedules");
  for (const name of ["Fine", "Three", "Hangs", "Nowhere"]) await workflowsDialog().locator(`[data-schedule="${name}"]`).getByRole("button", { name: "Run now" }).click();
  const hang = await waitFor(async () => (await state()).runs.find((r) => r.scheduleId === "sch-hang" && r.pid > 0), "the hanging run's pid", 30_000);
  await waitFor(() => { try { return asUser(`cat '${hang.logPath}'`).includes("Working on: hang around"); } catch { return false; } }, "the hanging run at work");
  // The wrapper dies without writing its exit file; the agent under it goes after it, by id.
  const under = descendants(hang.pid);
  execFileSync("kill", ["-9", String(hang.pid)]);
  for (const pid of under) execFileSync("sh", ["-c", `kill -9 ${pid} 2>/dev/null; true`]);
  const done = await waitFor(async () => {
    const runs = (await state()).runs;
    return runs.length === 4 && runs.every((r) => r.status !== "running") ? runs : null;
  }, "every run to end", 90_000);
  const by = Object.fromEntries(done.map((r) => [r.scheduleId, r]));
  assert.deepEqual([by["sch-ok"].status, by["sch-3"].status, by["sch-3"].exitCode, by["sch-hang"].status, by["sch-gone"].status, by["sch-gone"].exitCode], ["succeeded", "failed", 3, "lost", "failed", 127]);
  assert.match(by["sch-ok"].output, /Finished: check the tests/);
  assert.match(by["sch-gone"].output, /Folder not found: /);
  const notes = await page.evaluate(() => window.__notes);
  assert.deepEqual(notes.map((n) => n.title).sort(), ["Fine finished", "Hangs stopped", "Nowhere failed", "Three failed"]);
  assert.ok(notes.every((n) => n.tag === "quenvel-agent-workflows"));
  const row = workflowsDialog().locator('[data-schedule="Three"]');
  await row.getByRole("button", { name: "Show runs" }).click();
  await row.getByText("Failed (exit 3)").waitFor();
  const hangRow = workflowsDialog().locator('[data-schedule="Hangs"]');
  await hangRow.getByRole("button", { name: "Show runs" }).click();
  await hangRow.getByText("Stopped").waitFor();
});

test("a worktree in a local bash session runs its agent in tmux on this computer", async () => {
  await fromPalette("New agent worktree", "workflows-new-worktree");
  const d = page.getByRole("dialog", { name: "New agent worktree" });
  await d.getByLabel("Host").selectOption("h2");
  await d.getByLabel("Repository").fill(join(local, "proj"));
  await d.getByLabel("Task for the agent").fill("Tidy up");
  await d.getByRole("button", { name: "Create and start" }).click();
  const w = await waitFor(async () => (await state()).worktrees.find((x) => x.hostId === "h2" && x.sessionId), "the local worktree", 40_000);
  await d.waitFor({ state: "detached", timeout: 40_000 });
  assert.equal(w.path, join(local, "proj-worktrees", "tidy-up"));
  assert.ok(w.tmuxName);
  await waitFor(() => argvs(join(local, "argv.log")).some((a) => a.length === 1 && a[0] === "Tidy up"), "the local agent with its prompt", 30_000).catch(async (e) => {
    console.log(await page.evaluate((id) => window.QuenvelPage.recentOutput(id, 2000), w.sessionId));
    throw e;
  });
  assert.match(execFileSync("tmux", ["ls"], { encoding: "utf8", env: { ...process.env, TMUX_TMPDIR: join(local, "tmux") } }), new RegExp("^" + w.tmuxName + ":", "m"));
});

test("a schedule goes into the user's crontab beside the user's own line, cron runs it, and removal takes only it", async () => {
  const real = execFileSync("sh", ["-c", `getent passwd ${user.name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  execFileSync("su", ["-s", "/bin/sh", user.name, "-c", "mkdir -p \"$HOME/.quenvel/runs\""]);
  const own = "17 3 * * * true # the user's own";
  execFileSync("sh", ["-c", `printf '%s\\n' "${own}" | crontab -u ${user.name} -`]);
  let cron = null;
  try {
    const minute = (new Date().getMinutes() + 1) % 60;
    await page.evaluate(({ dir, standin, minute }) => {
      window.QuenvelPage.workflows.useWorkflows.setState({
        schedules: [{
          id: "sch-cron", name: "From cron", hostId: "h1", hostLabel: "agentbox", dir, agent: "custom", customCommand: standin + " -p {prompt}",
          prompt: "it's 100% cron", repeat: { kind: "hours", every: 1, minute }, enabled: true, createdAt: Date.now(),
        }],
        runs: [],
      });
    }, { dir: join(home, "app"), standin: join(home, ".local", "bin", "claude"), minute });
    await openWorkflows("Schedules");
    const row = workflowsDialog().locator('[data-schedule="From cron"]');
    await row.getByRole("button", { name: "Show runs" }).click();
    await row.getByRole("button", { name: "Add to host crontab" }).click();
    const ask = (name) => page.getByRole("alertdialog", { name }).or(page.getByRole("dialog", { name }));
    await ask("Add to crontab?").getByRole("button", { name: "Add to crontab" }).click();
    await row.getByText("in crontab").waitFor({ timeout: 30_000 });
    const line = (await state()).schedules[0].crontab.line;
    assert.match(line, /^\d+ \* \* \* \* cd '.*\/app' && "\$\{SHELL:-\/bin\/sh\}" -lc '.* -p '\\''it'\\''\\'\\'''\\''s 100\\% cron'\\''' >> "\$HOME\/\.quenvel\/runs\/cron-sch-cron\.log" 2>&1 # quenvel-schedule:sch-cron$/);
    assert.equal(execFileSync("crontab", ["-u", user.name, "-l"], { encoding: "utf8" }), `${own}\n${line}\n`);
    assert.equal((await state()).schedules[0].enabled, false);
    // The line runs as the page wrote it but every minute: its own minute may already have begun on a
    // slow machine, and cron sees a crontab changed in the second it loaded it only by its mtime, in
    // whole seconds, so cron starts after the line is in.
    const everyMinute = line.replace(/^\d+ /, "* ");
    execFileSync("sh", ["-c", `printf '%s\\n%s\\n' "$1" "$2" | crontab -u ${user.name} -`, "sh", own, everyMinute]);
    cron = spawn("cron", ["-f"], { stdio: "ignore" });
    const log = join(real, ".quenvel", "runs", "cron-sch-cron.log");
    await waitFor(() => existsSync(log) && readFileSync(log, "utf8").includes("Finished: it's 100% cron"), "cron to run the line", 150_000);
    await row.getByRole("button", { name: "Remove from crontab" }).click();
    await ask("Remove from crontab?").getByRole("button", { name: "Remove" }).click();
    await row.getByText("Not in the crontab").waitFor({ timeout: 30_000 });
    assert.equal(execFileSync("crontab", ["-u", user.name, "-l"], { encoding: "utf8" }), `${own}\n`);
  } finally {
    cron?.kill("SIGTERM");
    execFileSync("sh", ["-c", `crontab -u ${user.name} -r 2>/dev/null; rm -rf '${real}/.quenvel'; true`]);
  }
});
