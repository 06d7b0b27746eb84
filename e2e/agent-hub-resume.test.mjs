// The agent hub's Resume tab against a real host, on the real core in headless Chromium: an SSH
// session to a real sshd on 127.0.0.2 as the throwaway test user, whose scratch home holds a
// Claude Code conversation file (a folder with a space in its name) and the scripted `claude`
// stand-in on its PATH. The tab scans the host in the background, lists the conversation with
// its summary and folder, and "Resume" types the quoted line into that session, where the
// stand-in starts with the conversation's id.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openShellBoxes } from "./peers/shellBoxes.mjs";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { runFromPalette } from "./peers/pageActions.mjs";
import { waitFor } from "./peers/terminal.mjs";

const CLI = new URL("../tests/agents/cli/bin", import.meta.url).pathname;
const ID = "3f2b9c1e-8a4d-4e6f-9b21-7c5d0e4a1f93";
let boxes, page, home;

before(async () => {
  boxes = await openShellBoxes({
    boxes: { agentbox: "" },
    fillHome(h) {
      const folder = join(h, "my app");
      mkdirSync(folder);
      writeFileSync(
        join(h, ".profile"),
        `PATH='${CLI}':"$PATH"; QUENVEL_STANDIN_ARGV='${join(h, "argv.log")}'; PS1='$ '; export PATH QUENVEL_STANDIN_ARGV PS1; exec bash --norc -i\n`,
      );
      const project = join(h, ".claude", "projects", "-my-app");
      mkdirSync(project, { recursive: true });
      writeFileSync(
        join(project, ID + ".jsonl"),
        [
          { type: "summary", summary: "Fix the login redirect", leafUuid: "x" },
          { type: "user", cwd: folder, sessionId: ID, message: { role: "user", content: "the login page loops back to itself" } },
          { type: "assistant", cwd: folder, sessionId: ID, message: { role: "assistant", content: [{ type: "text", text: "Looking at it." }] } },
        ]
          .map((l) => JSON.stringify(l))
          .join("\n") + "\n",
      );
    },
    settings: { services: { "agent-hub": true } },
  });
  ({ page } = boxes);
  home = boxes.homes.agentbox;
});

after(async () => {
  await boxes?.close();
});

const argvs = () => (existsSync(join(home, "argv.log")) ? readFileSync(join(home, "argv.log"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);

test("Resume lists the host's Claude Code conversation and resumes it in that session, in its folder", async () => {
  const id = await openSavedHost(page, "h-agentbox");
  await boxes.screenHas(boxes.pane("agentbox"), /\$ ?$/m, "a prompt on the host");
  await runFromPalette(page, "Resume agent work", "agent-resume");
  const dashboard = page.getByRole("dialog", { name: "Agents" });
  await dashboard.locator(`[data-resume-host="${id}"]`).waitFor();
  const row = dashboard.locator(`[data-resume-conversation="${ID}"]`);
  await row.waitFor({ timeout: 40_000 });
  const text = await row.innerText();
  assert.match(text, /Fix the login redirect/);
  assert.match(text, /Claude Code/);
  assert.match(text, /my app/);
  await dashboard.getByText(/^Scanned .* in the background\. Nothing was typed into your terminal\.$/).waitFor();
  assert.equal(argvs().length, 0, "the scan typed nothing");

  await row.getByRole("button", { name: "Resume" }).click();
  await dashboard.waitFor({ state: "detached" });
  await waitFor(() => argvs().some((a) => a.length === 2 && a[0] === "--resume" && a[1] === ID), "the stand-in resumed with the id", 30_000);
  // The folder's space is quoted, the rest bare.
  const typed = await page.evaluate((id) => window.QuenvelPage.recentOutput(id, 65536), id);
  assert.ok(typed.includes(`cd '${join(home, "my app")}' && claude --resume ${ID}`), typed);
  assert.equal(await page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId), id);
});
