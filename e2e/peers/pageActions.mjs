// What a user does on the page that many browser tests do alike.

// A command run from the palette (Ctrl+K), found by the query and picked by its id.
export async function runFromPalette(page, query, id) {
  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill(query);
  await palette.locator(`[data-command-id="${id}"]`).click();
}

// A line typed into a session's terminal and Enter.
export async function typeInPane(page, id, text) {
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}
