// Copies to the clipboard; a secret is taken off it again 30 s later when it still holds it. In
// the desktop window the core clears the desktop's clipboard (the page may not read it there);
// a browser tab can clear only when it may read the clipboard back.
import { inShellWindow, invokeCommand } from "../../bridge/bridge";

export const CLIPBOARD_CLEAR_MS = 30_000;

async function mayReadBack(): Promise<boolean> {
  try {
    const state = await navigator.permissions?.query({ name: "clipboard-read" as PermissionName });
    return state?.state === "granted";
  } catch {
    return false;
  }
}

// Answers whether the copied secret will be cleared; a refused write rejects.
export async function copyToClipboard(text: string, secret: boolean): Promise<boolean> {
  await navigator.clipboard.writeText(text);
  if (!secret) return false;
  if (inShellWindow()) {
    setTimeout(() => void invokeCommand("plugin:window|clear_clipboard", { text }).catch(() => {}), CLIPBOARD_CLEAR_MS);
    return true;
  }
  if (!(await mayReadBack())) return false;
  setTimeout(() => {
    void navigator.clipboard
      .readText()
      .then((now) => (now === text ? navigator.clipboard.writeText("") : undefined))
      .catch(() => {});
  }, CLIPBOARD_CLEAR_MS);
  return true;
}
