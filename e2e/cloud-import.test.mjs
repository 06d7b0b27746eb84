// Importing servers from a cloud provider against the real core, tried as a new user would: the
// core reaches the provider APIs over real HTTPS through a CONNECT proxy and test CA on loopback
// (peers/cloudApi.mjs), the vault keeps the token with a private gnome-keyring.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { startCloudApi } from "./peers/cloudApi.mjs";
import { closeSettings, settingsDialog, waitForStoredSettings } from "./peers/settings.mjs";

const TOKEN = "dop_v1_e2e_cloud_token_4c1d9b";
const droplet = (id, name, ip) => ({
  id,
  name,
  status: "active",
  region: { slug: "fra1" },
  tags: ["web"],
  networks: { v4: ip ? [{ ip_address: ip, type: "public" }] : [], v6: [] },
});
const droplets = (list) => ({ status: 200, body: JSON.stringify({ droplets: list, links: {} }) });

let keyring, api, core, browser;
before(async () => {
  keyring = await startKeyring();
  api = await startCloudApi(["api.digitalocean.com", "ec2.eu-west-1.amazonaws.com", "ec2.us-east-1.amazonaws.com"], () => ({ status: 404, body: "{}" }));
  core = await startCore({ env: { ...keyring.env, ...api.env } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await core?.stop();
  await Promise.all([api?.stop(), keyring?.stop()]);
});

async function openMenu(page) {
  const manager = page.locator("[data-host-manager]");
  if (!(await manager.isVisible())) {
    await page.getByRole("banner").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Manage hosts" }).click();
    await manager.waitFor();
  }
  await manager.getByRole("button", { name: "Import and export" }).click();
  return page.getByRole("menu", { name: "Import and export" });
}

const stateFile = () => readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8");
const savedHosts = () => JSON.parse(stateFile()).savedHosts ?? [];
async function until(check, what) {
  for (let i = 0; ; i++) {
    try {
      if (check()) return;
    } catch {
      // not written yet
    }
    if (i > 600) throw new Error(what + " never happened");
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("servers of a DigitalOcean account are listed, imported, reviewed and flagged", async () => {
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty" });
  await openApp(page, core.url);

  // Off by default: no menu item.
  let menu = await openMenu(page);
  await menu.getByRole("menuitem", { name: "Import from ~/.ssh/config" }).waitFor();
  assert.equal(await menu.getByRole("menuitem", { name: "Import from cloud providers" }).count(), 0);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /^Settings/ }).click();
  const pages = settingsDialog(page).getByRole("navigation", { name: "Settings pages" });
  await pages.getByRole("button", { name: "Services" }).click();
  await settingsDialog(page).getByRole("switch", { name: "Cloud and containers" }).click();
  await settingsDialog(page).getByRole("switch", { name: "Cloud and containers", checked: true }).waitFor();
  await closeSettings(page);

  api.answer((r) => (r.path.startsWith("/v2/droplets") ? droplets([droplet(11, "web-1", "203.0.113.11"), droplet(12, "web-2", "203.0.113.12"), droplet(13, "pending-3", null)]) : { status: 404 }));
  menu = await openMenu(page);
  await menu.getByRole("menuitem", { name: "Import from cloud providers" }).click();
  const dialog = page.locator("[data-cloud-import]");
  await dialog.getByRole("textbox", { name: "API token" }).fill(TOKEN);
  await dialog.getByRole("button", { name: "List servers" }).click();
  await dialog.getByText("Servers not imported yet (3)").waitFor();
  assert.equal(await dialog.getByRole("checkbox", { name: "pending-3" }).isDisabled(), true);
  assert.equal(api.requests.at(-1).headers.authorization, "Bearer " + TOKEN);

  await dialog.getByRole("checkbox", { name: "web-1" }).check();
  await dialog.getByRole("checkbox", { name: "web-2" }).check();
  await dialog.getByRole("button", { name: "Import 2 servers" }).click();
  await dialog.getByText("Imported 2 servers.").waitFor();
  await until(() => savedHosts().length === 2, "two saved hosts in the state file");
  assert.deepEqual(
    savedHosts().map((h) => [h.name, h.host, h.group, h.username, h.tags, h.cloud]),
    [
      ["web-1", "203.0.113.11", "DigitalOcean", "root", ["digitalocean", "web"], { provider: "digitalocean", instanceId: "11", region: "fra1" }],
      ["web-2", "203.0.113.12", "DigitalOcean", "root", ["digitalocean", "web"], { provider: "digitalocean", instanceId: "12", region: "fra1" }],
    ],
  );
  // The token is in the vault only.
  assert.ok(!stateFile().includes(TOKEN));
  assert.ok(!(await page.evaluate(() => JSON.stringify(localStorage))).includes(TOKEN));

  // The provider moves one server and drops the other.
  api.answer((r) => (r.path.startsWith("/v2/droplets") ? droplets([droplet(11, "web-1", "203.0.113.99"), droplet(13, "pending-3", null)]) : { status: 404 }));
  await dialog.getByRole("button", { name: "List again" }).click();
  await dialog.getByText("Imported earlier: 2 to review").waitFor();
  await dialog.getByText("New address 203.0.113.99 (was 203.0.113.11)").waitFor();
  await dialog.getByText("Not found at DigitalOcean. Tick to delete the host").waitFor();
  await dialog.getByRole("button", { name: "Apply changes" }).click();
  await dialog.getByText("Updated 1 host.").waitFor();
  await until(() => savedHosts()[0].host === "203.0.113.99" && typeof savedHosts()[1].cloud.missingSince === "number", "the applied changes");
  const flagged = stateFile();

  // Ticking the missing host asks first; declining changes nothing.
  await dialog.getByRole("checkbox", { name: "web-2" }).check();
  await dialog.getByRole("button", { name: "Apply changes" }).click();
  const question = page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Delete 1 host?" }));
  await question.getByText('"web-2" and its saved credentials will be deleted. This can’t be undone.').waitFor();
  await question.getByRole("button", { name: "Cancel" }).click();
  assert.equal(stateFile(), flagged);

  // AWS: the regions are stored as typed even though the listing fails.
  api.answer(() => ({ status: 401, body: "", type: "text/plain" }));
  await dialog.getByRole("radio", { name: "AWS EC2" }).click();
  await dialog.getByRole("textbox", { name: "Access key id" }).fill("AKIAIOSFODNN7EXAMPLE");
  await dialog.getByRole("textbox", { name: "Secret access key" }).fill("wJalrXUtnFEMI-e2e-secret");
  await dialog.getByRole("textbox", { name: "Regions" }).fill(" eu-west-1,, us-east-1 ");
  await dialog.getByRole("button", { name: "List servers" }).click();
  await dialog
    .getByText(
      "eu-west-1: AWS rejected the access key (HTTP 401). Check the key id and secret.; us-east-1: AWS rejected the access key (HTTP 401). Check the key id and secret.",
    )
    .waitFor();
  await waitForStoredSettings(core, (s) => JSON.stringify(s.hostDiscovery?.awsRegions) === '["eu-west-1","us-east-1"]', "the two AWS regions");

  // Back to DigitalOcean: "Remove" asks, empties the entry, shows the form, keeps the hosts.
  await dialog.getByRole("radio", { name: "DigitalOcean" }).click();
  await dialog.getByText("API token saved in the vault").waitFor();
  await dialog.getByRole("button", { name: "Remove" }).click();
  const remove = page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Remove credentials?" }));
  await remove.getByRole("button", { name: "Remove" }).click();
  await dialog.getByRole("textbox", { name: "API token" }).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(savedHosts().length, 2);
  await page.locator('[data-host-row="web-2"]').getByText("Not found at the cloud provider").waitFor();
  await page.close();
});
