// The local engine's model list in the Voice dictation settings: one radio row per model with
// its download state, and the download, resume, cancel and delete buttons.
import { useCallback, useEffect, useState } from "react";
import { Button, Field } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { DEFAULT_LOCAL_MODEL, speechModelLabel, type VoiceDictationSettings } from "../model/dictation";
import { updateDictationSettings } from "../store/dictation";
import {
  cancelSpeechModel,
  deleteSpeechModel,
  downloadSpeechModel,
  percent,
  readModels,
  sizeText,
  useModelDownloadStore,
  watchModelProgress,
  type ModelStatus,
} from "../store/models";

const shorten = (text: string, max = 60): string => (text.length > max ? text.slice(0, max - 1) + "…" : text);

function ModelRow({ row, selected, onChanged, onError }: { row: ModelStatus; selected: boolean; onChanged: () => void; onError: (m: string | null) => void }) {
  const entry = useModelDownloadStore((s) => s[row.id]);
  const [starting, setStarting] = useState(false);
  const label = speechModelLabel(row.id);
  const downloading = row.downloading || starting || (!!entry && !entry.error);
  const download = () => {
    setStarting(true);
    downloadSpeechModel(row.id)
      .catch(() => {})
      .finally(() => {
        setStarting(false);
        onChanged();
      });
  };
  const remove = async () => {
    const ok = await dialogs.confirm({
      title: "Delete speech model?",
      message: label + " (" + sizeText(row.size) + ") will be removed from this computer. You can download it again later.",
      isDestructive: true,
    });
    if (!ok) return;
    try {
      await deleteSpeechModel(row.id);
      onError(null);
    } catch (e) {
      onError((e as { message?: string })?.message || "Couldn’t delete the model");
    }
    onChanged();
  };
  return (
    <li className="flex items-center justify-between gap-3 py-1.5" data-model={row.id}>
      <label className="flex min-w-0 items-center gap-2 text-sm">
        <input type="radio" name="dictation-local-model" checked={selected} onChange={() => updateDictationSettings({ localModel: row.id })} />
        <span>{label}</span>
        <span className="text-xs text-subtle">{sizeText(row.size)}</span>
        {row.id === DEFAULT_LOCAL_MODEL && <span className="text-xs text-accent">recommended</span>}
      </label>
      <span className="flex shrink-0 items-center gap-2 text-xs">
        {downloading ? (
          <>
            <span className="tabular-nums text-muted">{entry && entry.total > 0 ? percent(entry.downloaded, entry.total) + "%" : "…"}</span>
            <Button size="sm" variant="ghost" onClick={() => void cancelSpeechModel(row.id).catch(() => {})}>
              Cancel download
            </Button>
          </>
        ) : row.installed ? (
          <>
            <span className="text-success">Downloaded</span>
            <Button size="sm" variant="ghost" onClick={() => void remove()}>
              Delete model
            </Button>
          </>
        ) : (
          <>
            {entry?.error && (
              <span className="max-w-[16rem] truncate text-danger" title={entry.error}>
                {shorten(entry.error)}
              </span>
            )}
            <Button size="sm" variant="secondary" onClick={download}>
              {row.partialBytes > 0 ? "Resume" : "Download"}
            </Button>
          </>
        )}
      </span>
    </li>
  );
}

export function LocalModelList({ settings }: { settings: VoiceDictationSettings }) {
  const [rows, setRows] = useState<ModelStatus[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(() => {
    readModels().then(
      (list) => setRows(list),
      (e: { message?: string }) => setError(e?.message || "Couldn’t read the models"),
    );
  }, []);
  // A download that ends anywhere (this list, the dialog) changes its row.
  const running = useModelDownloadStore((s) => Object.keys(s).join(" "));
  useEffect(refresh, [refresh, running]);
  useEffect(watchModelProgress, []);
  const selected = settings.localModel || DEFAULT_LOCAL_MODEL;
  return (
    <Field label="Model" hint="From the official whisper.cpp models on Hugging Face. Larger models are more accurate and slower" error={error ?? undefined}>
      {rows === null ? (
        !error && <p className="text-xs text-muted">Loading models…</p>
      ) : (
        <ul role="radiogroup" aria-label="Speech model" className="divide-y divide-border">
          {rows.map((row) => (
            <ModelRow key={row.id} row={row} selected={row.id === selected} onChanged={refresh} onError={setError} />
          ))}
        </ul>
      )}
    </Field>
  );
}
