// "Import shell history": a history file (picked or dropped) or pasted commands, read into a
// session's history or the global command library.
import { useMemo, useRef, useState, type DragEvent } from "react";
import { FileUp } from "lucide-react";
import { Badge, Button, Dialog, Field, SegmentedControl, Select, Textarea, Toggle } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { MAX_HISTORY_FILE_BYTES, decodeHistoryFile, parseHistoryText } from "../model/historyImport";

const SHOWN = 6;
const plural = (n: number) => n + (n === 1 ? " command" : " commands");

interface Loaded {
  name: string;
  text: string;
}

export function HistoryImportDialog() {
  const open = useTerminalStore((s) => s.isHistoryImportModalOpen);
  const target = useTerminalStore((s) => s.historyImportTargetSessionId);
  if (!open) return null;
  return <ImportForm key={target ?? ""} targetId={target} />;
}

function ImportForm({ targetId }: { targetId: string | null }) {
  const session = useTerminalStore((s) => (targetId ? s.sessions[targetId] : undefined));
  const hostName = useTerminalStore((s) => s.savedHosts.find((h) => h.id === session?.hostId)?.name);
  const name = session ? sessionLabel(session, hostName) : "";
  const [source, setSource] = useState<"file" | "paste">("file");
  const [into, setInto] = useState<"session" | "global">(session ? "session" : "global");
  const [dedupe, setDedupe] = useState(true);
  const [file, setFile] = useState<Loaded | null>(null);
  const [pasted, setPasted] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const close = () => useTerminalStore.getState().setHistoryImportModalOpen(false);

  const text = source === "file" ? (file?.text ?? null) : pasted.trim() === "" ? null : pasted;
  const result = useMemo(() => (text === null ? null : parseHistoryText(text, dedupe, source === "file" ? file?.name : "")), [text, dedupe, source, file]);

  const load = async (files: FileList | null | undefined) => {
    const list = Array.from(files ?? []);
    if (list.length === 0) return;
    if (list.length > 1) return setError("Drop one history file at a time.");
    const f = list[0];
    if (f.size > MAX_HISTORY_FILE_BYTES) return setError('"' + f.name + '" is larger than 20MB and can’t be imported.');
    try {
      setFile({ name: f.name, text: decodeHistoryFile(new Uint8Array(await f.arrayBuffer()), f.name) });
      setError(null);
    } catch {
      setError("Couldn’t read \"" + f.name + "\".");
    }
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    void load(e.dataTransfer?.files);
  };

  const n = result?.uniqueCommands ?? 0;
  const submit = () => {
    if (!result || n === 0) return;
    const st = useTerminalStore.getState();
    if (into === "session" && session) st.importSessionHistory(session.id, result.commands);
    else st.importGlobalHistory(result.commands);
    close();
    const where = into === "session" && session ? "session \"" + name + "\"." : "the global command library.";
    void dialogs.alert({ title: "History imported", message: "Imported " + plural(n) + " into " + where, type: "success" });
  };

  const footerText = result ? n + " ready to import" : source === "file" ? "No file loaded" : "Nothing pasted";
  return (
    <Dialog
      open
      onClose={close}
      size="lg"
      title="Import shell history"
      description="From bash, zsh, fish or PowerShell history, or pasted commands"
      panelAttributes={{ "data-history-import": "" }}
      footerStart={<span className="text-xs text-muted">{footerText}</span>}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={n === 0} onClick={submit}>
            {n > 0 ? "Import " + n : "Import"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <SegmentedControl
          size="sm"
          aria-label="Source"
          mode="radio"
          value={source}
          onChange={(v) => setSource(v)}
          items={[
            { value: "file", label: "File" },
            { value: "paste", label: "Paste" },
          ]}
        />
        {source === "file" ? (
          <div className="flex flex-col gap-1">
            <button
              type="button"
              data-history-drop=""
              className={"flex flex-col items-center gap-1 rounded-md border-2 border-dashed px-4 py-6 text-sm " + (dragging ? "border-accent bg-hover" : "border-line-strong")}
              onClick={() => picker.current?.click()}
              onDragOver={(e) => {
                e.preventDefault();
                setDragging(true);
              }}
              onDragLeave={() => setDragging(false)}
              onDrop={onDrop}
            >
              <FileUp className="size-5 text-muted" aria-hidden />
              <span>{dragging ? "Drop to load this file" : (file?.name ?? "Choose a file or drop it here")}</span>
              <span className="text-xs text-muted">.bash_history, .zsh_history, fish_history, ConsoleHost_history.txt or JSON</span>
            </button>
            <input
              ref={picker}
              type="file"
              hidden
              data-history-picker=""
              onChange={(e) => {
                void load(e.currentTarget.files);
                e.currentTarget.value = "";
              }}
            />
            {error && (
              <p role="alert" className="text-xs text-danger">
                {error}
              </p>
            )}
          </div>
        ) : (
          <Field label="Commands" htmlFor="history-paste" hint="One per line">
            <Textarea id="history-paste" rows={6} className="font-mono" placeholder="One per line" value={pasted} onChange={(e) => setPasted(e.currentTarget.value)} />
          </Field>
        )}
        <Field label="Import into" htmlFor="history-into">
          <Select id="history-into" value={into} onChange={(e) => setInto(e.currentTarget.value as "session" | "global")}>
            {session && <option value="session">{"Session: " + name}</option>}
            <option value="global">Global command library</option>
          </Select>
        </Field>
        <Toggle label="Remove duplicates" checked={dedupe} onChange={setDedupe} />
        {result && (
          <div className="flex flex-col gap-1" data-history-result>
            {n === 0 ? (
              <p className="text-xs text-muted">{source === "file" ? "No commands found in this file." : "No commands found in this text."}</p>
            ) : (
              <>
                <p className="flex items-center gap-2 text-sm">
                  <span>
                    {plural(n)}
                    {result.totalCommands !== n ? " · " + result.totalCommands + " found" : ""}
                  </span>
                  <Badge mono>{result.detectedFormat}</Badge>
                </p>
                <ul className="flex flex-col rounded-md border border-line px-2 py-1 font-mono text-xs">
                  {result.commands.slice(0, SHOWN).map((c, i) => (
                    <li key={i} className="truncate">
                      {"$ " + c.replace(/\n/g, " ⏎ ")}
                    </li>
                  ))}
                  {n > SHOWN && <li className="text-muted">{"+ " + (n - SHOWN) + " more"}</li>}
                </ul>
              </>
            )}
          </div>
        )}
      </div>
    </Dialog>
  );
}
