// "Export hosts": the saved hosts, or one group of them, as JSON or CSV, without secrets.
import { useState } from "react";
import { Button, Dialog, Select, SegmentedControl } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { hostGroupNames } from "../../model/groups";
import { normaliseGroupName } from "../../model/normalise";
import { exportFileName, hostsCsv, hostsJson, type ExportFormat } from "../model/exportHosts";
import { saveTextFile } from "../store/files";
import { errorText } from "../store/keyFiles";
import { plural, ResultText, type ResultLine } from "./parts";

const ALL = "";

export function ExportDialog({ onClose }: { onClose: () => void }) {
  const hosts = useTerminalStore((s) => s.savedHosts);
  const [format, setFormat] = useState<ExportFormat>("json");
  const [group, setGroup] = useState(ALL);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ResultLine | null>(null);
  const groups = hostGroupNames(hosts);
  const chosenGroup = group !== ALL && groups.includes(group) ? group : undefined;
  const list = chosenGroup === undefined ? hosts : hosts.filter((h) => normaliseGroupName(h.group) === chosenGroup);

  const run = async () => {
    if (busy || list.length === 0) return;
    setBusy(true);
    setResult(null);
    const now = new Date();
    try {
      const csv = format === "csv";
      const saved = await saveTextFile(
        "Export hosts",
        exportFileName(format, chosenGroup, now),
        csv ? hostsCsv(list) : hostsJson(list, now),
        csv ? "text/csv" : "application/json",
      );
      if (saved !== null) setResult({ text: "Exported " + plural(list.length, "host") + " to " + saved + ".", tone: "success" });
    } catch (e) {
      setResult({ text: "Couldn’t export: " + errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  const footer = (
    <>
      <Button onClick={onClose}>{result?.tone === "success" ? "Done" : "Cancel"}</Button>
      <Button variant="primary" loading={busy} disabled={list.length === 0} onClick={() => void run()}>
        {"Export " + plural(list.length, "host")}
      </Button>
    </>
  );

  return (
    <Dialog open onClose={onClose} title="Export hosts" description="Addresses, users, groups and tags. Passwords and keys are never included" size="md" footer={footer} panelAttributes={{ "data-export-dialog": "" }}>
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">Format</span>
          <SegmentedControl<ExportFormat>
            mode="radio"
            size="sm"
            aria-label="Format"
            value={format}
            onChange={setFormat}
            items={[
              { value: "json", label: "JSON" },
              { value: "csv", label: "CSV" },
            ]}
          />
        </div>
        {groups.length > 0 && (
          <label className="flex flex-col gap-1 text-sm font-medium">
            Hosts
            <Select size="sm" aria-label="Hosts" value={chosenGroup ?? ALL} onChange={(e) => setGroup(e.target.value)}>
              <option value={ALL}>All hosts</option>
              {groups.map((g) => (
                <option key={g} value={g}>
                  {"Group: " + g}
                </option>
              ))}
            </Select>
          </label>
        )}
        <p className="text-xs text-muted">To move everything to another computer, including passwords and keys, use “Back up everything” instead.</p>
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}
