// The model field of one provider in the Viruz settings: the suggested models of the catalogue,
// replaced by what the key or server lists, or a free-text model id.
import { useEffect, useId, useState } from "react";
import { RefreshCw } from "lucide-react";
import { Button, Field, IconButton, Input, Select } from "../../kit/ui";
import { mergeModelRows, optionLabel, type ModelCatalogue } from "../model/catalogue";
import type { ProviderKeys } from "../model/providers";
import { builtinModelCatalogue, loadModelCatalogue } from "../store/catalogue";
import { cachedModelList, listModelsInto, liveListKey, type ListedFamily } from "../store/listModels";

export interface ModelPickerProps {
  provider: ListedFamily;
  value: string;
  defaultModel: string;
  keys: ProviderKeys;
  canList: boolean;
  onChange: (value: string) => void;
}

const OTHER = "\u0000other";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function modelHint(s: { listing: boolean; error: string | null; live: readonly string[] | undefined; canList: boolean }): string {
  if (s.listing) return "Checking which models your key can use…";
  if (s.error) return "Couldn't list models: " + s.error;
  if (s.live) return s.live.length + " models available to your account";
  return s.canList ? "Suggested models. Refresh to list the ones your account can use" : "Suggested models. Add a key to list the ones your account can use";
}

function useCatalogue(): ModelCatalogue {
  const [catalogue, setCatalogue] = useState(builtinModelCatalogue);
  useEffect(() => {
    let live = true;
    void loadModelCatalogue().then((c) => live && setCatalogue(c));
    return () => {
      live = false;
    };
  }, []);
  return catalogue;
}

export function ModelPicker({ provider, value, defaultModel, keys, canList, onChange }: ModelPickerProps) {
  const id = useId();
  const catalogue = useCatalogue();
  const cacheKey = liveListKey(provider, keys);
  const [, redraw] = useState(0);
  const [listing, setListing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [typing, setTyping] = useState(false);
  const live = cachedModelList(cacheKey);

  const list = () => {
    setListing(true);
    setError(null);
    listModelsInto(provider, keys)
      .then(
        () => setError(null),
        (e) => setError(message(e)),
      )
      .finally(() => {
        setListing(false);
        redraw((n) => n + 1);
      });
  };

  // Lists once for a key that has no list yet, as soon as listing is possible.
  useEffect(() => {
    if (canList && !cachedModelList(cacheKey)) list();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [canList, cacheKey]);

  const rows = mergeModelRows(provider, catalogue, live);
  const listed = value === "" || rows.some((r) => r.id === value);
  const asText = typing || !listed || rows.length === 0;
  const defaultRow = rows.find((r) => r.id === defaultModel) ?? { id: defaultModel };
  const hint = modelHint({ listing, error, live, canList });

  const control = asText ? (
    <div className="flex gap-2">
      <Input id={id} mono value={value} placeholder={defaultModel} onChange={(e) => onChange(e.target.value)} />
      {rows.length > 0 && (
        <Button
          size="md"
          variant="ghost"
          onClick={() => {
            setTyping(false);
            if (!rows.some((r) => r.id === value.trim())) onChange("");
          }}
        >
          Choose from the list
        </Button>
      )}
    </div>
  ) : (
    <Select
      id={id}
      mono
      value={value === defaultModel ? "" : value}
      onChange={(e) => {
        if (e.target.value === OTHER) setTyping(true);
        else onChange(e.target.value);
      }}
    >
      <option value="">{optionLabel(defaultRow)}</option>
      {rows
        .filter((r) => r.id !== defaultModel)
        .map((r) => (
          <option key={r.id} value={r.id}>
            {optionLabel(r)}
          </option>
        ))}
      <option value={OTHER}>Other model ID…</option>
    </Select>
  );

  return (
    <Field
      label="Model"
      htmlFor={id}
      hint={hint}
      aside={
        <IconButton size="sm" label="Refresh model list" icon={<RefreshCw />} disabled={listing || !canList} onClick={list} />
      }
    >
      {control}
    </Field>
  );
}
