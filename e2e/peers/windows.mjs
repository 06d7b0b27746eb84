// Opening the page's windows as a user does, through the title bar's "More" menu.

// It opens on Overview; `tab` ("Devices", "Backups", "Account") switches to that page.
export async function openCloudWindow(page, tab) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Cloud sync and backup" }).click();
  const win = page.locator("[data-cloud-sync]");
  await win.waitFor();
  if (tab) await win.getByRole("tab", { name: tab }).click();
  return win;
}

export async function openManager(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Manage hosts" }).click();
  const manager = page.locator("[data-host-manager]");
  await manager.waitFor();
  return manager;
}

export async function closeManager(page) {
  await page.keyboard.press("Escape");
  await page.locator("[data-host-manager]").waitFor({ state: "detached" });
}

export async function renameHost(page, from, to) {
  const manager = await openManager(page);
  await manager.locator(`[data-host-row="${from}"] button`).first().click();
  const editor = page.locator("[data-host-editor]");
  await editor.getByLabel("Name (optional)").fill(to);
  await editor.getByRole("button", { name: "Save" }).click();
  await manager.locator(`[data-host-row="${to}"]`).waitFor();
  await closeManager(page);
}

// A new host through the host manager's editor.
export async function addHost(page, { name, host, username = "deploy" }) {
  const manager = await openManager(page);
  await manager.getByRole("button", { name: "Add host", exact: true }).first().click();
  const editor = page.locator("[data-host-editor]");
  await editor.getByLabel("Hostname").fill(host);
  await editor.getByLabel("Name (optional)").fill(name);
  await editor.getByLabel("Username").fill(username);
  await editor.getByRole("button", { name: "Add host" }).click();
  await manager.locator(`[data-host-row="${name}"]`).waitFor();
  await closeManager(page);
}
