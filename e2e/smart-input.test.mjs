// Smart input against the real core, tried as a new user would with the service and its shell
// integration on: SSH sessions to a real sshd on 127.0.0.2 as the throwaway test user, whose
// scratch HOME's .profile starts bash (integration typed on connect) or stays in dash (guessed
// from the prompt), real folders to complete, a real vim, and a loopback stand-in for an
// OpenAI-compatible provider whose requests are recorded and whose replies are scripted.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { SHELL_BOX_ADDR, openShellBoxes } from "./peers/shellBoxes.mjs";
import { startChatProvider } from "./peers/chatProvider.mjs";
import { waitFor } from "./peers/terminal.mjs";

let boxes, page, provider, pane, idOf, textOf, screenHas;

before(async () => {
  provider = await startChatProvider();
  boxes = await openShellBoxes({
    fillHome(home) {
      mkdirSync(join(home, "my dir"));
      writeFileSync(join(home, "a*b"), "");
      writeFileSync(join(home, "line\nbreak"), "");
    },
    // The same account started inside a real tmux, on a socket in the scratch home.
    moreHosts: [{ name: "tmuxbox", box: "bashbox", startupCommand: "tmux -S ~/qv-tmux.sock new-session -A -s qv" }],
    settings: { services: { "smart-input": true }, smartInput: { shellIntegration: true } },
    preparePage: (p) =>
      p.addInitScript((url) => {
        localStorage.setItem("brastonel_copilot_settings_v1", JSON.stringify({ selectedModel: "custom-endpoint", customBaseUrl: url, customModel: "stand-in" }));
      }, provider.url),
  });
  ({ page, pane, idOf, textOf, screenHas } = boxes);
});

after(async () => {
  // tmux's server outlives the connection.
  try {
    if (boxes) execFileSync("runuser", ["-u", boxes.user.name, "--", "tmux", "-S", join(boxes.homes.bashbox, "qv-tmux.sock"), "kill-server"], { stdio: "ignore" });
  } catch {}
  await boxes?.close();
  await provider?.stop();
});

const INTEGRATION = /PROMPT_COMMAND=/g;
const typedSoFar = async (p) => page.evaluate((id) => window.QuenvelPage.recentOutput(id, 65536), await idOf(p));
const panes = {};

async function openHost(name) {
  await page.locator(`[data-sidebar-host="${name}"] > button[data-row-main]`).click();
  const p = pane(name);
  await p.and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  await screenHas(p, /\$ ?$/m, "a prompt in " + name);
  // Both shells are POSIX ones: the integration line comes once the session is quiet, and what
  // is typed before it would mix with it.
  await waitFor(async () => (await typedSoFar(p)).includes("PROMPT_COMMAND="), "the integration line typed in " + name, 20_000);
  await screenHas(p, /fi\n\$\s*$/, "the prompt after it in " + name);
  // The page has found the prompt (as it does within a moment of the shell going quiet).
  await p.locator('[data-prompt-state="prompt"]').waitFor();
  panes[name] = p;
  return p;
}

async function line(p, text) {
  await p.locator(".xterm").click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// Whether a process of the account runs `args` in its terminal's foreground process group.
const foreground = (user, args) =>
  execFileSync("ps", ["-u", user, "-o", "stat=,args="], { encoding: "utf8" })
    .split("\n")
    .some((l) => /^\S*\+\s/.test(l.trim()) && l.trim().replace(/^\S+\s+/, "") === args);

const popup = (p) => p.locator("[data-smart-popup]");
const chip = (p) => p.locator("[data-smart-chip]");

// A frame after the screen showed the prompt, the page has drawn what the prompt's mark did.
const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test("bash over SSH gets the integration line once; ls /us and Tab completes /usr/, cd lists only folders", async () => {
  const p = await openHost("bashbox");
  await screenHas(p, /__qv_p\(\)/, "the integration line typed");
  await line(p, "echo ready-$((6*7))");
  await screenHas(p, /^ready-42$/m, "bash answered");
  assert.equal((await typedSoFar(p)).match(INTEGRATION)?.length, 1, "typed once");

  await p.locator(".xterm").click();
  await page.keyboard.type("ls /us");
  await popup(p).getByRole("option", { name: /usr\// }).waitFor();
  await page.keyboard.press("Tab");
  await screenHas(p, /^\$ ls \/usr\/$/m, "completed");
  await page.keyboard.press("Control+u");

  await page.keyboard.type("cd /");
  // Only folders of /, once the listing is in: until the echo shows the new line, the popup may
  // still list /usr/ (which has an etc/ of its own here).
  await screenHas(p, /^\$ cd \/$/m, "cd typed");
  let labels = [];
  try {
    await waitFor(async () => {
      labels = (await popup(p).getByRole("option").allInnerTexts()).map((l) => l.trim());
      return labels.length >= 3 && labels.every((l) => l.endsWith("/")) && labels.includes("etc/") && labels.includes("home/");
    }, "folders of /");
  } catch {
    assert.fail("offered: " + labels.join(", "));
  }
  await page.keyboard.press("Escape");
  await popup(p).waitFor({ state: "detached" });
  await page.keyboard.press("Control+u");
});

test("names are escaped as the shell needs and a name with a line break is never offered", async () => {
  const p = panes.bashbox;
  const home = boxes.homes.bashbox;
  await p.locator(".xterm").click();
  await page.keyboard.type(`ls ${home}/my`);
  await popup(p).getByRole("option", { name: /my dir\// }).waitFor();
  await page.keyboard.press("Tab");
  await screenHas(p, new RegExp(`^\\$ ls ${home}/my\\\\ dir/$`, "m"), "the blank escaped");
  await page.keyboard.press("Control+u");
  await page.keyboard.type(`cat ${home}/`);
  let offered = [];
  await waitFor(async () => (offered = await popup(p).getByRole("option").allInnerTexts()).some((o) => o.includes("a*b")), "the home's names offered");
  assert.ok(offered.some((o) => o.includes("my dir/")), offered.join(", "));
  assert.ok(!offered.some((o) => o.includes("line")), offered.join(", "));
  await page.keyboard.type("a");
  await waitFor(async () => (await popup(p).getByRole("option").allInnerTexts()).join("|").trim() === "a*b", "only a*b offered");
  await page.keyboard.press("Tab");
  await screenHas(p, new RegExp(`^\\$ cat ${home}/a\\\\\\*b$`, "m"), "the star escaped");
  await page.keyboard.press("Control+u");
});

test("exit codes: (exit 3) shows Exit 3, Ctrl+C shows nothing, and git outside a repository asks Viruz", async () => {
  const p = panes.bashbox;
  await line(p, "(exit 3)");
  await chip(p).getByText("Exit 3").waitFor();
  await chip(p).getByRole("button", { name: "Dismiss" }).click();
  await chip(p).waitFor({ state: "detached" });

  await line(p, "sleep 30");
  // A Ctrl+C that reaches bash before sleep holds the terminal's foreground is not sleep's.
  await waitFor(() => foreground(boxes.user.name, "sleep 30"), "sleep in the foreground", 20_000);
  await page.keyboard.press("Control+c");
  await line(p, "echo after-interrupt");
  await screenHas(p, /^after-interrupt\n\$\s*$/m, "the prompt is back");
  await settled();
  assert.equal(await chip(p).count(), 0);

  provider.answer("Not a git repository: run git init first.");
  await line(p, "git status");
  await chip(p).getByText("Exit 128").waitFor();
  const asked = provider.requests.length;
  await chip(p).getByRole("button", { name: "Explain" }).click();
  await waitFor(() => provider.requests.length > asked, "Viruz asked the provider", 20_000);
  const sent = JSON.stringify(provider.requests[asked].messages);
  const want = `This command failed in ${boxes.user.name}@${SHELL_BOX_ADDR} with exit status 128:\n\ngit status\n\nExplain what went wrong in plain language.`;
  assert.ok(sent.includes(JSON.stringify(want).slice(1, -1)), sent);
  assert.ok(sent.includes("Output of git status"), sent);
  assert.ok(sent.includes("not a git repository"), sent);
});

test("Ctrl+I types the model's command unrun; a reply with a control character gives none", async () => {
  const p = panes.bashbox;
  provider.answer("```bash\nfind . -type f -size +100M\n```");
  await p.locator(".xterm").click();
  await page.keyboard.type("find");
  await screenHas(p, /^\$ find$/m, "find typed");
  await page.keyboard.press("Control+i");
  const field = p.locator("[data-smart-nl]");
  await field.getByText("Describe a command").waitFor();
  const input = field.getByPlaceholder("find files over 100MB here");
  assert.equal(await input.inputValue(), "find");
  await input.fill("find files over 100MB here");
  await page.keyboard.press("Enter");
  await field.waitFor({ state: "detached" });
  await screenHas(p, /^\$ find \. -type f -size \+100M$/m, "typed, not run");
  const body = provider.requests.at(-1);
  assert.match(body.messages[0].content, /^You turn plain-English requests into one shell command for a POSIX shell \(bash or zsh\)\./);
  assert.match(body.messages.at(-1).content, /Request: find files over 100MB here$/);
  await page.keyboard.press("Control+u");

  provider.answer("ls\rrm x");
  await page.keyboard.press("Control+i");
  await field.getByPlaceholder("find files over 100MB here").fill("list it");
  await page.keyboard.press("Enter");
  await field.waitFor({ state: "detached" });
  await screenHas(p, /^\$ ls && rm x$/m, "one line, not run");
  await page.keyboard.press("Control+u");

  provider.answer("echo \x1b[201~; rm x");
  await page.keyboard.press("Control+i");
  await field.getByPlaceholder("find files over 100MB here").fill("escape");
  await page.keyboard.press("Enter");
  await field.getByText("The model returned no command.").waitFor();
  await page.keyboard.press("Escape");
  await field.waitFor({ state: "detached" });
});

test("in vim Ctrl+I opens no field and reaches vim", async () => {
  const p = panes.bashbox;
  await line(p, "vim -u NONE -N /tmp/qv-smart-$$.txt");
  await screenHas(p, /^~\s*$/m, "vim is up");
  await page.keyboard.press("i");
  await page.keyboard.press("Control+i");
  await page.keyboard.type("x");
  await page.keyboard.press("Escape");
  assert.equal(await p.locator("[data-smart-nl]").count(), 0);
  await page.keyboard.type(":s/\\t/TAB/\r");
  await screenHas(p, /^TABx/m, "vim got the tab");
  await page.keyboard.type(":q!\r");
  await screenHas(p, /^\$\s*$/m, "back at the prompt");
});

test("dash without shell integration: cat /nope gives Command failed", async () => {
  const p = await openHost("dashbox");
  await line(p, "cat /nope");
  // The pane may be narrow beside the others, so the message may wrap anywhere.
  const wrapped = [..."No such file or directory"].join("\n?");
  await screenHas(p, new RegExp(wrapped + "\n\\$\\s*$", "m"), "dash answered");
  await chip(p).getByText("Command failed").waitFor();
});

test("the integration line comes again after the session reconnects", async () => {
  const p = panes.bashbox;
  const id = await idOf(p);
  const typedLines = async () => ((await textOf(p)).replace(/\n/g, "").match(INTEGRATION) ?? []).length;
  // The connection drops (the shell's sshd ends) on a cleared screen, so a line shown later is a
  // new one.
  await line(p, "clear; kill -9 $PPID");
  await page.locator(`[data-pane-id="${id}"][data-session-status="disconnected"]`).waitFor({ timeout: 30_000 });
  await page.evaluate((sid) => window.QuenvelPage.store.getState().reconnectSession(sid), id);
  await page.locator(`[data-pane-id="${id}"][data-session-status="connected"]`).waitFor({ timeout: 30_000 });
  try {
    await waitFor(async () => (await typedLines()) === 1, "typed again on the new connection", 30_000);
  } catch (e) {
    if (process.env.QV_DEBUG) console.log("after reconnect:", await textOf(p), await typedSoFar(p));
    throw e;
  }
});

test("nothing is typed into a session opened inside real tmux", async () => {
  await page.locator(`[data-sidebar-host="tmuxbox"] > button[data-row-main]`).click();
  const p = pane("tmuxbox");
  await p.and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  await screenHas(p, /\[qv\]/, "tmux's status line");
  const id = await idOf(p);
  await waitFor(() => page.evaluate((sid) => window.QuenvelPage.store.getState().sessions[sid]?.tmux?.inTmux === true, id), "the page knows it is in tmux", 20_000);
  // The line would come once the session has been quiet for a moment: wait until it has been
  // quiet for longer than that, then use the shell.
  let seen = "", since = Date.now();
  await waitFor(async () => {
    const now = await typedSoFar(p);
    if (now !== seen) (seen = now), (since = Date.now());
    return Date.now() - since > 2_000;
  }, "the session quiet", 30_000);
  await line(p, "echo in-tmux-$((2+3))");
  await screenHas(p, /^in-tmux-5$/m, "the shell in tmux answered");
  assert.doesNotMatch(await typedSoFar(p), INTEGRATION);
});
