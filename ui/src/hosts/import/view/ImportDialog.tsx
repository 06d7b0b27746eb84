// The import dialog for one source: pick a file (or take what this computer has), map CSV
// columns, preview and pick, import.
import { useEffect, useMemo, useState } from "react";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { Button, Dialog, EmptyState } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { useTerminalStore } from "../../../terminal/store";
import { useVaultView } from "../../view/manager/vaultHooks";
import { base64Bytes } from "../../model/sshWire";
import { decodeFileBytes } from "../model/decodeText";
import { previewRows } from "../model/duplicates";
import { puttySessionsToBatch } from "../model/putty";
import { mappedBatch, parsePicked, pickHint, pickTitle, PUTTY_SESSIONS_FOLDER, SOURCES, type CsvMapping, type ImportSource } from "../model/sources";
import type { ImportBatch, PuttySession } from "../model/types";
import { importCandidates, type ImportOptions } from "../store/importer";
import { coreKeyFileDeps, errorText } from "../store/keyFiles";
import { pickTextFile } from "../store/files";
import { MapStep } from "./MapStep";
import { PreviewStep } from "./PreviewStep";
import { importButtonLabel, ResultText, useImportRun } from "./parts";

type Step = "pick" | "map" | "preview";
interface FoundFile {
  path: string;
  base64: string;
}

const PROBLEMS_SHOWN = 6;

export function ImportDialog({ source, onClose }: { source: ImportSource; onClose: () => void }) {
  const text = SOURCES[source];
  const desktop = isDesktop();
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const serialTelnetOn = useServiceEnabled("serial-telnet");
  const { locked } = useVaultView();
  const [step, setStep] = useState<Step>("pick");
  const [reading, setReading] = useState(source === "putty" && desktop);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<FoundFile | null>(null);
  const [label, setLabel] = useState("");
  const [batch, setBatch] = useState<ImportBatch | null>(null);
  const [mapping, setMapping] = useState<CsvMapping | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [options, setOptions] = useState<ImportOptions>({ groupMode: "keep", groupText: "", savePasswords: true, keyChoice: "vault" });
  const { busy, result, done, run } = useImportRun();

  const shownBatch = mapping ? mappedBatch(mapping) : batch;
  const rows = useMemo(() => previewRows(shownBatch?.candidates ?? [], savedHosts), [shownBatch, savedHosts]);

  const preview = (b: ImportBatch, from: string) => {
    setBatch(b);
    setLabel(from);
    const anyGroup = b.candidates.some((c) => c.group !== undefined);
    setOptions((o) => ({ ...o, groupMode: anyGroup ? "keep" : o.groupMode }));
    setSelected(new Set(previewRows(b.candidates, useTerminalStore.getState().savedHosts).filter((r) => r.duplicateOf === undefined).map((r) => r.candidate.key)));
    setStep("preview");
  };

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    if (source === "putty")
      invokeCommand<PuttySession[]>("list_putty_sessions")
        .then((sessions) => {
          if (live && sessions.length > 0) preview(puttySessionsToBatch(sessions), PUTTY_SESSIONS_FOLDER);
        })
        .catch((e) => live && setError(errorText(e)))
        .finally(() => live && setReading(false));
    if (source === "mobaxterm")
      invokeCommand<FoundFile | null>("find_mobaxterm_ini")
        .then((f) => live && setFound(f))
        .catch(() => {});
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const readText = (content: string, from: string) => {
    setError(null);
    const parsed = parsePicked(source, content);
    if (parsed.kind === "error") return setError(parsed.message);
    if (parsed.kind === "batch") return preview(parsed.batch, from);
    setLabel(from);
    if (parsed.straightToPreview) return preview(mappedBatch(parsed.mapping), from);
    setMapping(parsed.mapping);
    setStep("map");
  };

  const pick = async () => {
    try {
      const file = await pickTextFile(text.accept);
      if (file) readText(file.text, file.name);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const useFound = () => {
    if (!found) return;
    readText(decodeFileBytes(base64Bytes(found.base64) ?? new Uint8Array()), found.path);
  };

  const back = () => {
    if (step === "preview" && mapping) return setStep("map");
    setStep("pick");
    setBatch(null);
    setMapping(null);
    setError(null);
  };

  const next = () => {
    if (mapping) preview(mappedBatch(mapping), label);
  };

  const chosen = rows.filter((r) => r.duplicateOf === undefined && selected.has(r.candidate.key)).map((r) => r.candidate);
  const noGroups = !(shownBatch?.candidates.some((c) => c.group !== undefined) ?? false);

  const runImport = () =>
    chosen.length > 0 &&
    run(async () => {
      const store = useTerminalStore.getState();
      const groupMode = noGroups ? (options.groupText.trim() !== "" ? "single" : "none") : options.groupMode;
      const r = await importCandidates(
        chosen,
        { ...options, groupMode, keyChoice: locked ? "path" : options.keyChoice },
        { ...coreKeyFileDeps(), desktop, vaultUnlocked: !locked, addHost: (h) => store.addHost(h) },
      );
      setSelected(new Set());
      return { imported: r.imported, problems: r.problems.slice(0, PROBLEMS_SHOWN) };
    });

  const footer = (
    <>
      {step !== "pick" && !done && <Button onClick={back}>Back</Button>}
      <Button onClick={onClose}>{done ? "Done" : "Cancel"}</Button>
      {step === "map" ? (
        <Button variant="primary" disabled={(shownBatch?.candidates.length ?? 0) === 0} onClick={next}>
          Next
        </Button>
      ) : (
        step === "preview" && (
          <Button variant="primary" loading={busy} disabled={chosen.length === 0} onClick={() => void runImport()}>
            {importButtonLabel(chosen.length)}
          </Button>
        )
      )}
    </>
  );

  return (
    <Dialog open onClose={onClose} title={text.title} description={text.description} size="lg" footer={footer} panelAttributes={{ "data-import-dialog": source }}>
      <div className="flex flex-col gap-3">
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        {step === "pick" &&
          (reading ? (
            <p className="text-sm text-muted">Reading PuTTY’s saved sessions…</p>
          ) : (
            <>
              {found && (
                <div className="flex items-center gap-2 rounded border border-line p-2" data-found-file>
                  <div className="min-w-0 flex-1">
                    <p className="text-sm font-medium">MobaXterm.ini on this computer</p>
                    <p className="truncate font-mono text-xs text-muted" title={found.path}>
                      {found.path}
                    </p>
                  </div>
                  <Button size="sm" onClick={useFound}>
                    Use it
                  </Button>
                </div>
              )}
              <EmptyState
                title={pickTitle(source, desktop)}
                description={pickHint(source, desktop)}
                action={<Button onClick={() => void pick()}>{text.pick}</Button>}
              />
            </>
          ))}
        {step === "map" && mapping && shownBatch && <MapStep mapping={mapping} batch={shownBatch} onChange={setMapping} />}
        {step === "preview" && shownBatch && (
          <PreviewStep
            label={label}
            rows={rows}
            batch={shownBatch}
            selected={selected}
            setSelected={setSelected}
            options={options}
            setOptions={setOptions}
            locked={locked}
            desktop={desktop}
            serialTelnetOn={serialTelnetOn}
          />
        )}
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}
