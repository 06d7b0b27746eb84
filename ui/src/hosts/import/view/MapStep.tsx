// The column step of a CSV import: one role per column, with the column's name and samples.
import { Select, cn } from "../../../kit/ui";
import type { CsvRole } from "../model/csv";
import { chooseRole, columnCount, ROLE_LABELS, type CsvMapping } from "../model/sources";
import type { ImportBatch } from "../model/types";
import { Check, WarningLines } from "./parts";

const SAMPLES = 3;
const MASK = "••••••";

export function MapStep({ mapping, batch, onChange }: { mapping: CsvMapping; batch: ImportBatch; onChange: (m: CsvMapping) => void }) {
  const columns = columnCount(mapping.rows);
  const names = mapping.firstRowNames ? mapping.rows[0] : undefined;
  const samples = mapping.rows.slice(mapping.firstRowNames ? 1 : 0).slice(0, SAMPLES);
  const roleOf = (i: number): CsvRole => mapping.roles[i] ?? "ignore";
  return (
    <div className="flex flex-col gap-3" data-import-step="map">
      <p className="text-sm">Choose what each column holds. Host or IP is required.</p>
      <Check label="First row has column names" checked={mapping.firstRowNames} onChange={(v) => onChange({ ...mapping, firstRowNames: v })} />
      <div className="overflow-x-auto">
        <table className="text-xs">
          <tbody>
            <tr>
              {Array.from({ length: columns }, (_, i) => (
                <td key={i} className="min-w-32 p-1 align-top">
                  <Select
                    size="sm"
                    aria-label={"Column " + (i + 1)}
                    value={roleOf(i)}
                    onChange={(e) => onChange({ ...mapping, roles: chooseRole(mapping.roles, i, e.target.value as CsvRole) })}
                  >
                    {ROLE_LABELS.map(([role, label]) => (
                      <option key={role} value={role}>
                        {label}
                      </option>
                    ))}
                  </Select>
                  {names && <div className="truncate px-1 pt-1 font-medium">{names[i] ?? ""}</div>}
                </td>
              ))}
            </tr>
            {samples.map((row, r) => (
              <tr key={r}>
                {Array.from({ length: columns }, (_, i) => (
                  <td key={i} className={cn("max-w-40 truncate px-2 py-0.5", roleOf(i) === "ignore" && "opacity-40")}>
                    {roleOf(i) === "password" && (row[i] ?? "") !== "" ? MASK : (row[i] ?? "")}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <WarningLines lines={batch.warnings} />
    </div>
  );
}
