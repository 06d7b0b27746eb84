// The preview of an import: found hosts to pick, already saved ones marked, and the options.
import { Badge, EmptyState, Input, SegmentedControl } from "../../../kit/ui";
import type { PreviewRow } from "../model/duplicates";
import type { ImportBatch, ImportCandidate } from "../model/types";
import type { GroupMode, ImportOptions } from "../store/importer";
import { Check, KeyFileChoice, SavedBadge, SelectAllNone, WarningLines } from "./parts";

const SKIPPED_SHOWN = 4;

export function skippedLine(skipped: ImportBatch["skipped"]): string {
  const n = skipped.length;
  const listed = skipped.slice(0, SKIPPED_SHOWN).map((s) => `${s.name} (${s.reason})`).join(", ");
  return `${n} ${n === 1 ? "entry isn’t" : "entries aren’t"} imported: ${listed}${n > SKIPPED_SHOWN ? ", …" : ""}`;
}

function secondLine(c: ImportCandidate): string {
  const defaultPort = c.protocol === "telnet" ? 23 : 22;
  const port = c.protocol === "serial" || c.port === defaultPort ? "" : ":" + c.port;
  return (c.username ? c.username + "@" : "") + c.host + port + (c.group ? " · " + c.group : "");
}

export interface PreviewProps {
  label: string;
  rows: PreviewRow[];
  batch: ImportBatch;
  selected: ReadonlySet<string>;
  setSelected: (s: Set<string>) => void;
  options: ImportOptions;
  setOptions: (o: ImportOptions) => void;
  locked: boolean;
  desktop: boolean;
  serialTelnetOn: boolean;
}

export function PreviewStep({ label, rows, batch, selected, setSelected, options, setOptions, locked, desktop, serialTelnetOn }: PreviewProps) {
  const open = rows.filter((r) => r.duplicateOf === undefined);
  const chosen = open.filter((r) => selected.has(r.candidate.key)).map((r) => r.candidate);
  const anyGroup = batch.candidates.some((c) => c.group !== undefined);
  const set = (patch: Partial<ImportOptions>) => setOptions({ ...options, ...patch });
  const toggle = (key: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(key);
    else next.delete(key);
    setSelected(next);
  };
  return (
    <div className="flex flex-col gap-3" data-import-step="preview">
      <div className="flex items-center justify-between gap-2">
        <span className="truncate font-mono text-xs text-muted" title={label} data-import-source>
          {label}
        </span>
        {open.length > 0 && <SelectAllNone onAll={() => setSelected(new Set(open.map((r) => r.candidate.key)))} onNone={() => setSelected(new Set())} />}
      </div>
      {rows.length === 0 ? (
        <EmptyState title="No hosts found" description="Nothing in this file can be imported." />
      ) : (
        <ul className="max-h-64 overflow-y-auto rounded border border-line">
          {rows.map(({ candidate: c, duplicateOf }) => (
            <li key={c.key} className="flex items-start gap-2 px-2 py-1" data-import-row={c.name} data-duplicate={duplicateOf !== undefined ? "" : undefined}>
              <input
                type="checkbox"
                className="mt-1"
                aria-label={c.name}
                disabled={duplicateOf !== undefined}
                checked={duplicateOf === undefined && selected.has(c.key)}
                onChange={(e) => toggle(c.key, e.target.checked)}
              />
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-1 text-sm">
                  <span className="truncate">{c.name}</span>
                  {duplicateOf !== undefined && <SavedBadge title={`Same address as "${duplicateOf}"`} />}
                  {c.protocol === "telnet" && <Badge>Telnet</Badge>}
                  {c.protocol === "serial" && <Badge>Serial</Badge>}
                  {c.password && <Badge>Password</Badge>}
                  {c.keyPath && <Badge>Key</Badge>}
                </div>
                <div className="truncate text-xs text-muted">{secondLine(c)}</div>
              </div>
            </li>
          ))}
        </ul>
      )}
      <GroupOptions anyGroup={anyGroup} options={options} set={set} />
      {chosen.some((c) => c.password) && (
        <div className="flex flex-col gap-0.5">
          <Check label="Save passwords in the vault" checked={options.savePasswords && !locked} disabled={locked} onChange={(v) => set({ savePasswords: v })} />
          <span className="text-xs text-muted">{locked ? "The vault is locked. Unlock it to import passwords." : "Otherwise you’re asked for them when connecting"}</span>
        </div>
      )}
      {chosen.some((c) => c.keyPath && c.protocol === "ssh") && (
        <KeyFileChoice
          value={options.keyChoice}
          onChange={(keyChoice) => set({ keyChoice })}
          vaultUsable={!locked && desktop}
          locked={locked}
          vaultNote="Keys (including PuTTY .ppk files) are read once and stored in the vault"
        />
      )}
      {!serialTelnetOn && chosen.some((c) => c.protocol !== "ssh") && (
        <p className="text-xs text-warning">Telnet and serial hosts are imported, but only open while the Serial and Telnet service is on.</p>
      )}
      {batch.skipped.length > 0 && <p className="text-xs text-muted">{skippedLine(batch.skipped)}</p>}
      <WarningLines lines={batch.warnings} />
    </div>
  );
}

function GroupOptions({ anyGroup, options, set }: { anyGroup: boolean; options: ImportOptions; set: (p: Partial<ImportOptions>) => void }) {
  const text = (placeholder: string) => (
    <Input size="sm" aria-label="Group for imported hosts" placeholder={placeholder} value={options.groupText} onChange={(e) => set({ groupText: e.target.value })} />
  );
  if (!anyGroup) return <div className="flex flex-col gap-1">{text("Group (optional)")}</div>;
  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm font-medium">Groups</span>
      <SegmentedControl<GroupMode>
        mode="radio"
        size="sm"
        aria-label="Groups"
        value={options.groupMode}
        onChange={(groupMode) => set({ groupMode })}
        items={[
          { value: "keep", label: "Keep folders as groups" },
          { value: "single", label: "One group" },
          { value: "none", label: "No group" },
        ]}
      />
      {options.groupMode === "single" && text("Imported")}
    </div>
  );
}
