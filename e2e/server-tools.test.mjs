// The session tools panel's Health and Docker views against the real core and a real sshd on
// 127.0.0.2 whose SetEnv gives the test user a scratch HOME and a PATH of its own: links to the
// tools the scripts need, a counting `df`, and shims named `docker` and `kubectl` that print
// recorded outputs (this machine's own docker and kubectl have no daemon or cluster behind them
// and are never used). Debian's sudo with a NOPASSWD rule on the docker shim gives "sudo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
const FIXTURES = new URL("../tests/fixtures/containers/", import.meta.url).pathname;
const TOOLS = ["sh", "cat", "grep", "uname", "date", "ps", "head", "tail", "sleep", "id", "sudo", "kill"];
const SUDOERS = "/etc/sudoers.d/quenvel-e2e-docker-shim";

let user, home, sshd, core, browser, page;

// The docker shim: `ps` answers root always, the login user only while the mode file says
// "user"; `exec` writes the words it received, one per line, and starts sh.
const dockerShim = (dir) => `#!/bin/sh
# A shim standing in for docker in the browser tests: it prints recorded outputs.
case "$1" in
ps)
  if [ "$(/usr/bin/id -u)" = 0 ] || [ "$(/bin/cat ${dir}/docker-mode)" = user ]; then /bin/cat ${FIXTURES}docker-ps.jsonl; exit 0; fi
  echo "Cannot start the client" >&2
  echo "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock:" >&2
  echo "Get \\"http://%2Fvar%2Frun%2Fdocker.sock/v1.24/containers/json\\":" >&2
  echo "dial unix /var/run/docker.sock: connect: permission denied" >&2
  exit 1;;
exec)
  shift; printf '%s\\n' "$@" > ${dir}/exec-words; exec /bin/sh;;
esac
exit 2
`;

const kubectlShim = () => `#!/bin/sh
# A shim standing in for kubectl in the browser tests: it prints a recorded pod list.
[ "$1" = get ] && exec /bin/cat ${FIXTURES}kubectl-pods.json
exit 2
`;

function writeShims() {
  writeFileSync(join(home, "bin", "docker"), dockerShim(home), { mode: 0o755 });
  writeFileSync(join(home, "bin", "kubectl"), kubectlShim(), { mode: 0o755 });
}

// The sample script is the only one that runs df: each of its runs leaves a line.
const sampleRuns = () => (existsSync(join(home, "df-runs")) ? readFileSync(join(home, "df-runs"), "utf8").split("\n").filter(Boolean).length : 0);

before(async () => {
  user = testUser();
  home = mkdtempSync(join(tmpdir(), "quenvel-tools-home-"));
  mkdirSync(join(home, "bin"));
  for (const t of TOOLS) symlinkSync(execFileSync("sh", ["-c", `command -v ${t}`], { encoding: "utf8" }).trim(), join(home, "bin", t));
  writeFileSync(join(home, "bin", "df"), `#!/bin/sh\necho run >> ${home}/df-runs\nexec /usr/bin/df "$@"\n`, { mode: 0o755 });
  // A terminal's login shell resets PATH in /etc/profile.
  writeFileSync(join(home, ".profile"), `PATH="${home}/bin:$PATH"\n`);
  writeFileSync(join(home, "docker-mode"), "root\n");
  writeShims();
  execFileSync("chown", ["-R", user.name, home]);
  chmodSync(home, 0o755);
  writeFileSync(SUDOERS, `${user.name} ALL=(root) NOPASSWD: ${home}/bin/docker\n`, { mode: 0o440 });
  sshd = await startKeySshd({ addr: ADDR, config: `SetEnv HOME=${home} PATH=${home}/bin` });
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home);
  saveHosts(core, [{ id: "host-box", name: "box", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false }]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await seedSettings(page, { services: { "server-health": true, "host-discovery": true }, sessionClose: "close" });
  await openApp(page, core.url);
});

after(async () => {
  rmSync(SUDOERS, { force: true });
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const pane = (name) => page.locator("[data-pane-id]").filter({ has: page.locator("[data-pane-label]", { hasText: name }) });
const panelOf = (p) => p.getByRole("complementary", { name: "Session tools" });
const tabs = (p) => panelOf(p).getByRole("tab").allInnerTexts();

async function openBox() {
  await page.locator('[data-sidebar-host="box"] > button[data-row-main]').click();
  await pane("box").and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  return pane("box");
}

// A sleep of the test user on the host, and whether it has ended.
function hostSleep() {
  const uid = Number(execFileSync("id", ["-u", user.name], { encoding: "utf8" }));
  const child = spawn("sleep", ["4242"], { uid, gid: uid, stdio: "ignore" });
  const ended = new Promise((r) => child.once("exit", (code, signal) => r(signal)));
  return { pid: child.pid, ended };
}

test("a local terminal offers History, Snippets and Tools; a saved host with both services on also offers Health and Docker", async () => {
  await page.getByRole("button", { name: "Open a local terminal" }).click();
  const local = page.locator('[data-pane-id][data-session-status="connected"]').first();
  await local.waitFor();
  await local.getByRole("button", { name: "Session tools" }).click();
  assert.deepEqual(await tabs(local), ["History", "Snippets", "Tools"]);
  await local.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitemcheckbox", { name: "Session tools" }).click();
  await panelOf(local).waitFor({ state: "detached" });

  const box = await openBox();
  await box.getByRole("button", { name: "Session tools" }).click();
  assert.deepEqual(await tabs(box), ["History", "Snippets", "Tools", "Health", "Docker"]);
});

test("the overview fills in, at no more runs than the interval allows, and stops with the panel", async () => {
  const box = pane("box");
  const panel = panelOf(box);
  await panel.getByRole("tab", { name: "Health" }).click();
  const cpu = panel.getByRole("region", { name: "CPU" });
  await cpu.getByText("…").waitFor();
  await waitFor(async () => /^CPU\d+%$/.test((await cpu.innerText()).replace(/\s/g, "")), "a CPU percent", 20_000);
  assert.match(await panel.getByRole("region", { name: "Memory" }).innerText(), /\/.*\(\d+%\)/);
  await panel.locator('[data-disk="/"]').getByRole("meter", { name: "/ used" }).waitFor();

  await panel.getByRole("combobox", { name: "Refresh interval" }).selectOption("1");
  const from = Date.now();
  const first = sampleRuns();
  await waitFor(() => sampleRuns() >= first + 3, "three more runs at the interval of 1 s", 30_000);
  const runs = sampleRuns() - first;
  assert.ok(runs <= Math.ceil((Date.now() - from) / 1000) + 1, `${runs} runs in ${Date.now() - from} ms`);

  await panel.getByRole("button", { name: "Close" }).click();
  await panel.waitFor({ state: "detached" });
  // The run in flight when the panel closed may still end; nothing starts after it.
  const closed = sampleRuns();
  const until = Date.now() + 3000;
  await waitFor(() => Date.now() > until || sampleRuns() > closed + 1, "three seconds without a new run");
  assert.ok(sampleRuns() <= closed + 1, `${sampleRuns() - closed} runs after the panel closed`);
});

test("the process list finds a sleep by its pid; Stop asks and ends it, Kill removes the row at once", async () => {
  const box = pane("box");
  await box.getByRole("button", { name: "Session tools" }).click();
  const panel = panelOf(box);
  await panel.getByRole("tab", { name: "Health" }).click();
  await panel.getByRole("tab", { name: "Processes" }).click();
  for (const [button, title, signal] of [
    ["Stop", "Stop process?", "SIGTERM"],
    ["Kill", "Kill process?", "SIGKILL"],
  ]) {
    const sleep = hostSleep();
    await panel.getByRole("textbox", { name: "Filter" }).fill(String(sleep.pid));
    const row = panel.locator(`[data-pid="${sleep.pid}"]`);
    await row.waitFor({ timeout: 20_000 });
    await row.getByRole("button", { name: `${button} sleep (${signal})` }).click();
    const ask = page.getByRole("dialog", { name: title });
    // procps cuts a user name longer than 8 characters to 7 and a "+".
    assert.match(await ask.innerText(), new RegExp(`sleep \\(pid ${sleep.pid}, ${user.name.slice(0, 7)}\\S*\\) gets ${signal}`));
    await ask.getByRole("button", { name: button, exact: true }).click();
    assert.equal(await sleep.ended, signal);
    if (button === "Kill") await row.waitFor({ state: "detached" });
  }
  await panel.getByRole("button", { name: "Close" }).click();
});

test("Docker lists the recorded containers through sudo; a pending pod cannot open", async () => {
  const box = pane("box");
  await box.getByRole("button", { name: "Session tools" }).click();
  const panel = panelOf(box);
  await panel.getByRole("tab", { name: "Docker" }).click();
  const docker = panel.getByRole("region", { name: "Docker" });
  await docker.getByRole("heading", { name: "Docker (2)" }).waitFor({ timeout: 30_000 });
  assert.equal(await docker.getByTitle("docker needs sudo on this host").innerText(), "sudo");
  await docker.getByText("nginx:1.25 · Up 3 hours").waitFor();
  const pods = panel.getByRole("region", { name: "Kubernetes pods" });
  assert.equal(await pods.getByRole("heading").innerText(), "Kubernetes pods (2)");
  assert.equal(await pods.getByRole("button", { name: "Open a shell in api-7d9f (sidecar)" }).isEnabled(), true);
  assert.equal(await pods.getByRole("button", { name: "Open a shell in worker-5c2b" }).isDisabled(), true);
});

test("docker failing without sudo shows its last three lines; without the tools, Check again; a shell opens in a container", async () => {
  const panel = panelOf(pane("box"));
  const docker = panel.getByRole("region", { name: "Docker" });
  rmSync(SUDOERS);
  await panel.getByRole("button", { name: "Refresh" }).click();
  const error = await waitFor(async () => {
    const t = (await docker.locator("p").allInnerTexts()).join("");
    return t.includes("dial unix") && t;
  }, "docker's error", 30_000);
  assert.ok(error.startsWith("permission denied while trying") && error.endsWith("connect: permission denied"), error);

  for (const shim of ["docker", "kubectl"]) unlinkSync(join(home, "bin", shim));
  await panel.getByRole("button", { name: "Refresh" }).click();
  await docker.getByText("Docker isn’t installed").waitFor({ timeout: 30_000 });
  assert.equal(await panel.getByRole("region", { name: "Kubernetes pods" }).count(), 0);
  writeShims();
  writeFileSync(join(home, "docker-mode"), "user\n");
  await panel.getByRole("button", { name: "Check again" }).click();
  await docker.getByRole("heading", { name: "Docker (2)" }).waitFor({ timeout: 30_000 });

  await docker.getByRole("button", { name: "Open a shell in o'brien-db" }).click();
  const words = await waitFor(() => existsSync(join(home, "exec-words")) && readFileSync(join(home, "exec-words"), "utf8"), "the shim ran", 30_000);
  assert.deepEqual(words.trimEnd().split("\n"), ["-it", "9a8b7c6d5e4f", "sh", "-c", "command -v bash >/dev/null 2>&1 && exec bash || exec sh"]);
  await pane("o'brien-db (docker)").waitFor();
});
