// Files dropped on a terminal, or an image pasted into it, go up to a folder the user picks,
// as upload jobs of the transfer queue; the uploaded paths are then typed, quoted, at the prompt.
import { isDesktop } from "../../bridge/bridge";
import { dialogs } from "../../shell/store/dialogs";
import { queueDroppedUpload, useTransferStore, waitForTransfer } from "../../files/transfer/store/transferStore";
import { readDropped, type DroppedItem } from "../../files/view/store/dropped";
import { useTerminalStore } from "../store";
import { terminalCwd } from "../store/shellIntegration";
import { writeNotice } from "../widget/registry";
import { typedPathFor, typeFromPanel } from "../store/panelActions";

export type UploadItem = DroppedItem;

export function joinUploadPath(folder: string, name: string): string {
  if (folder.endsWith("/") || folder.endsWith("\\")) return folder + name;
  return folder + (folder.includes("\\") && !folder.includes("/") ? "\\" : "/") + name;
}

export function clipboardImageName(now: Date, mime: string): string {
  const sub = (/^image\/([\w.+-]+)/.exec(mime)?.[1] ?? "png").toLowerCase();
  return "clipboard_img_" + now.toISOString().replace(/[:.]/g, "-") + "." + (sub === "jpeg" ? "jpg" : sub);
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const fileItem = (file: File, name = file.name): UploadItem => ({ name, isFolder: false, dirs: [], files: [{ rel: name, file }] });

export async function uploadDropped(sessionId: string, data: DataTransfer): Promise<void> {
  let items: UploadItem[];
  try {
    items = await readDropped(data);
  } catch (e) {
    writeNotice(sessionId, "Could not read the dropped files: " + errorText(e), "error");
    return;
  }
  await uploadItems(sessionId, items);
}

export async function uploadItems(sessionId: string, items: UploadItem[]): Promise<void> {
  if (items.length === 0) return;
  if (!isDesktop()) return writeNotice(sessionId, "File upload is available in the Quenvel desktop app.", "error");
  const s = useTerminalStore.getState().sessions[sessionId] as Record<string, unknown> | undefined;
  if (s?.status !== "connected") return writeNotice(sessionId, "Connect the session before uploading files.", "error");
  const name = String(s.customName || s.name || s.host || "");
  const folder = await dialogs.prompt({
    title: items.length === 1 ? "Upload " + items[0].name : "Upload " + items.length + " items",
    message: "Uploads to " + name,
    inputLabel: "Destination folder",
    defaultValue: terminalCwd(sessionId) ?? "~",
    placeholder: "~/uploads",
    confirmText: "Upload",
  });
  if (!folder || !folder.trim()) return;
  const dest = folder.trim();
  const results = await Promise.all(
    items.map(async (item) => {
      const remotePath = joinUploadPath(dest, item.name);
      const id = queueDroppedUpload({
        sessionId,
        host: String(s.host ?? ""),
        name: item.name,
        remotePath,
        isFolder: item.isFolder,
        dirs: item.dirs,
        files: item.files,
      });
      const status = await waitForTransfer(id);
      const error = useTransferStore.getState().transfers.find((t) => t.id === id)?.error;
      return { item, remotePath, ok: status === "done", error };
    }),
  );
  for (const r of results.filter((x) => !x.ok)) writeNotice(sessionId, "Upload of " + r.item.name + " failed" + (r.error ? ": " + r.error : ""), "error");
  const done = results.filter((x) => x.ok).map((x) => x.remotePath);
  if (done.length === 0) return;
  writeNotice(sessionId, "Uploaded " + done.join(", "));
  await typeFromPanel(sessionId, done.map((p) => typedPathFor(sessionId, p)).join(" ") + " ");
}
