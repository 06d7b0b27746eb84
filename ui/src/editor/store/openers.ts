// What the file views call to open a remote file with an application of this computer.
import type { FileEntry } from "../../files/view/model/entries";
import { errorText } from "../../files/view/store/fileSide";
import { useLocalEditStore } from "./localEditStore";

export async function openOnThisComputer(sessionId: string, host: string, row: FileEntry, fail: (message: string) => void): Promise<void> {
  try {
    await useLocalEditStore.getState().open({ sessionId, host, file: row });
  } catch (e) {
    fail(`Could not open ${row.name}: ${errorText(e)}`);
  }
}
