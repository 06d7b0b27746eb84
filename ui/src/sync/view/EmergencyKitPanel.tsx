// The Emergency Kit as the cloud window shows it, with its copy (taken off the clipboard again)
// and its text file.
import { useState } from "react";
import { Button } from "../../kit/ui";
import { saveTextFile } from "../../hosts/import/store/files";
import { copyToClipboard } from "../../vault/view/widgets";
import { errorOf } from "./cloudForms";
import { emergencyKitText, KIT_KEEP_SAFE, type EmergencyKit } from "../model/format";

export const KIT_SAVE_TITLE = "Save Emergency Kit";
export const KIT_FILE_NAME = "Quenvel Emergency Kit.txt";

type Note = { tone: "ok" | "error"; text: string } | null;

export function EmergencyKitPanel({ kit }: { kit: EmergencyKit }) {
  const [note, setNote] = useState<Note>(null);
  const words = kit.phrase?.trim().split(/\s+/).filter(Boolean) ?? [];
  const copy = () =>
    void copyToClipboard(emergencyKitText(kit, new Date()), true).then(
      (clears) => setNote({ tone: "ok", text: clears ? "Copied. It is cleared from the clipboard after 30 seconds." : "Copied." }),
      () => setNote({ tone: "error", text: "Couldn’t copy to the clipboard. Save it as a text file instead." }),
    );
  const save = () =>
    void saveTextFile(KIT_SAVE_TITLE, KIT_FILE_NAME, emergencyKitText(kit, new Date()), "text/plain").then(
      (path) => {
        if (path) setNote({ tone: "ok", text: "Saved to " + path + ". Keep the file somewhere safe; it isn’t encrypted." });
      },
      (e) => setNote({ tone: "error", text: errorOf(e) }),
    );
  return (
    <div className="flex flex-col gap-2 rounded border border-border p-3" data-emergency-kit="">
      <p className="text-sm font-medium">Emergency Kit</p>
      <p className="text-xs text-subtle">{KIT_KEEP_SAFE}</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        <dt className="text-muted">Email</dt>
        <dd data-kit-email="">{kit.email}</dd>
        <dt className="text-muted">Secret Key</dt>
        <dd className="font-mono" data-kit-secret-key="">
          {kit.secretKey}
        </dd>
        {kit.server ? (
          <>
            <dt className="text-muted">Backup server</dt>
            <dd className="break-all">{kit.server}</dd>
          </>
        ) : null}
      </dl>
      <p className="text-xs font-medium text-muted">Recovery phrase</p>
      {words.length ? (
        <ol className="grid grid-cols-4 gap-1 font-mono text-sm" data-kit-phrase="">
          {words.map((w, i) => (
            <li key={i}>
              {i + 1}. {w}
            </li>
          ))}
        </ol>
      ) : (
        <p className="text-xs text-subtle">
          The recovery phrase is shown only when it is made. Keep it with this kit: use the one you saved then, or make a new one below.
        </p>
      )}
      <div className="flex gap-2">
        <Button size="sm" onClick={copy}>
          Copy
        </Button>
        <Button size="sm" onClick={save}>
          Save as a text file
        </Button>
      </div>
      {note ? (
        <p role={note.tone === "error" ? "alert" : "status"} className={note.tone === "error" ? "text-xs text-danger" : "text-xs text-subtle"} data-kit-note={note.tone}>
          {note.text}
        </p>
      ) : null}
    </div>
  );
}
