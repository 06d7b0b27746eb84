// Offered when a local dictation finds no model: download it once, then the dictation starts
// for the terminal or composer it was meant for.
import { useEffect, useRef, useState } from "react";
import { Button, Dialog } from "../../kit/ui";
import { openSettingsSection } from "../../shell/store/settingsNav";
import { DEFAULT_LOCAL_MODEL, speechModelLabel } from "../model/dictation";
import { dictationSettings, pressMic, useDictationStore } from "../store/dictation";
import { cancelSpeechModel, downloadSpeechModel, percent, readModels, sizeText, useModelDownloadStore, watchModelProgress, type ModelStatus } from "../store/models";

export function ModelDownloadDialog() {
  const setup = useDictationStore((s) => s.setup);
  if (!setup) return null;
  return <OpenModelDialog key={JSON.stringify(setup.target)} />;
}

function OpenModelDialog() {
  const setup = useDictationStore((s) => s.setup);
  const id = dictationSettings().localModel || DEFAULT_LOCAL_MODEL;
  const [row, setRow] = useState<ModelStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const current = useModelDownloadStore((s) => s[id]);
  // A finished download's progress goes before the dialog closes: the bar stays full until then.
  const last = useRef(current);
  if (current) last.current = current;
  const entry = current ?? (running ? last.current : undefined);
  useEffect(() => {
    watchModelProgress();
    readModels().then(
      (rows) => {
        setRow(rows.find((r) => r.id === id) ?? null);
      },
      (e: { message?: string }) => setError(e?.message || "Couldn’t read the model list"),
    );
  }, [id]);
  const close = () => {
    useDictationStore.setState({ setup: null });
    setError(null);
  };
  const downloading = running || (!!entry && !entry.error);
  const label = speechModelLabel(id);
  const size = row ? sizeText(row.size) : "";
  const partial = row && row.partialBytes > 0 ? row.partialBytes : 0;

  const download = async () => {
    const target = setup?.target;
    setError(null);
    setRunning(true);
    try {
      const done = await downloadSpeechModel(id);
      setRunning(false);
      if (!done) {
        readModels().then((rows) => setRow(rows.find((r) => r.id === id) ?? null), () => {});
        return;
      }
      const engine = dictationSettings().engine;
      close();
      if ((engine === undefined || engine === "local") && target) pressMic(target);
    } catch (e) {
      setRunning(false);
      setError((e as { message?: string })?.message || "The download failed");
    }
  };

  const footer = downloading ? (
    <Button variant="secondary" onClick={() => void cancelSpeechModel(id).catch(() => {})}>
      Cancel download
    </Button>
  ) : (
    <>
      <Button variant="ghost" onClick={close}>
        Not now
      </Button>
      <Button variant="primary" disabled={!row} onClick={() => void download()}>
        {(partial > 0 ? "Resume " : "Download ") + size}
      </Button>
    </>
  );
  return (
    <Dialog
      open
      onClose={close}
      title="Download a speech model?"
      description="Dictation runs on this computer. It needs a speech model, downloaded once"
      size="sm"
      footer={footer}
      footerStart={
        downloading ? undefined : (
          <Button
            variant="ghost"
            onClick={() => {
              close();
              openSettingsSection("voice-dictation-settings");
            }}
          >
            Use a cloud engine
          </Button>
        )
      }
      panelAttributes={{ "data-dictation-model-dialog": "" }}
    >
      <p className="text-sm">
        {label}
        {row ? " · " + size : ""}
        {" from the official whisper.cpp models on Hugging Face"}
        {partial > 0 ? " (" + sizeText(partial) + " already downloaded)" : ""}
        {". Your recordings stay on this computer."}
      </p>
      {downloading && (
        <div className="mt-3 flex flex-col gap-1">
          <div className="h-2 overflow-hidden rounded bg-surface-2" role="progressbar" aria-valuemin={0} aria-valuemax={100}
            aria-valuenow={entry && entry.total > 0 ? percent(entry.downloaded, entry.total) : 0}>
            <div className="h-full bg-accent" style={{ width: (entry && entry.total > 0 ? percent(entry.downloaded, entry.total) : 0) + "%" }} />
          </div>
          <span className="text-xs text-muted tabular-nums">
            {entry && entry.total > 0 ? sizeText(entry.downloaded) + " of " + sizeText(entry.total) : "Starting…"}
          </span>
        </div>
      )}
      {error && (
        <p role="alert" className="mt-2 text-xs text-danger">
          {error}
        </p>
      )}
    </Dialog>
  );
}
