// Files and folders dropped from the desktop, read into what an upload of each needs: its
// folders and files relative to the dropped item.
import type { DroppedFile } from "../../transfer/model/transfer";

export interface DroppedItem {
  name: string;
  isFolder: boolean;
  dirs: string[];
  files: DroppedFile[];
}

type Entry = FileSystemEntry;

const fileOf = (e: FileSystemFileEntry) => new Promise<File>((resolve, reject) => e.file(resolve, reject));

// A folder's reader hands its entries out in batches until an empty one.
async function entriesOf(dir: FileSystemDirectoryEntry): Promise<Entry[]> {
  const reader = dir.createReader();
  const all: Entry[] = [];
  for (;;) {
    const batch = await new Promise<Entry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (!batch.length) return all;
    all.push(...batch);
  }
}

async function walk(dir: FileSystemDirectoryEntry, prefix: string, out: DroppedItem): Promise<void> {
  for (const e of await entriesOf(dir)) {
    const rel = prefix + e.name;
    if (e.isDirectory) {
      out.dirs.push(rel);
      await walk(e as FileSystemDirectoryEntry, rel + "/", out);
    } else if (e.isFile) out.files.push({ rel, file: await fileOf(e as FileSystemFileEntry) });
  }
}

export async function readDropped(data: DataTransfer): Promise<DroppedItem[]> {
  const plain: DroppedItem[] = [];
  const folders: DroppedItem[] = [];
  const single = (file: File): DroppedItem => ({ name: file.name, isFolder: false, dirs: [], files: [{ rel: file.name, file }] });
  // Entries must be taken while the drop event is handled: the list empties afterwards.
  const taken: (Entry | File)[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== "file") continue;
    const entry = typeof item.webkitGetAsEntry === "function" ? item.webkitGetAsEntry() : null;
    const file = entry ? null : item.getAsFile();
    if (entry) taken.push(entry);
    else if (file) taken.push(file);
  }
  if (!taken.length) return Array.from(data.files ?? []).map(single);
  for (const t of taken) {
    if (t instanceof File) plain.push(single(t));
    else if (t.isDirectory) {
      const item: DroppedItem = { name: t.name, isFolder: true, dirs: [], files: [] };
      await walk(t as FileSystemDirectoryEntry, "", item);
      folders.push(item);
    } else plain.push(single(await fileOf(t as FileSystemFileEntry)));
  }
  return [...plain, ...folders];
}
