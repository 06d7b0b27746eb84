// The host manager's "Import and export" menu, and the dialogs it opens, shown inside it.
import { useEffect, useState } from "react";
import { ArrowDownUp, Cloud } from "lucide-react";
import { IconButton } from "../../../kit/ui";
import { CloudImportDialog } from "../../../cloud/view/CloudImportDialog";
import { isServiceOn, useServiceEnabled } from "../../../shell/store/services";
import { cloudDialogs } from "../../../sync/store/cloudWindows";
import { DropdownMenu, anchorOf, type Anchor, type DropdownEntry } from "../../../shell/view/titlebar/DropdownMenu";
import { useHostDataDialogs, useSshConfigImport } from "../store/dialogs";
import type { ImportSource } from "../model/sources";
import { BackUpEverythingDialog } from "./BackUpEverythingDialog";
import { ExportDialog } from "./ExportDialog";
import { ImportDialog } from "./ImportDialog";
import { RestoreBackupDialog } from "./RestoreBackupDialog";
import { RestoreHostsDialog } from "./RestoreHostsDialog";
import { SshConfigImportDialog } from "./SshConfigImportDialog";

const IMPORTS: [ImportSource, string][] = [
  ["termius", "Import from Termius"],
  ["putty", "Import from PuTTY"],
  ["mobaxterm", "Import from MobaXterm"],
  ["csv", "Import from CSV or JSON"],
];

export function ImportExportMenu() {
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const show = useHostDataDialogs((s) => s.show);
  const discoveryOn = useServiceEnabled("host-discovery");
  const entries: DropdownEntry[] = [
    { key: "ssh-config", label: "Import from ~/.ssh/config", onSelect: () => useSshConfigImport.getState().show() },
    ...IMPORTS.map(([source, label]) => ({ key: source, label, onSelect: () => show({ kind: "importing", source }) })),
    ...(discoveryOn
      ? [{ key: "cloud", label: "Import from cloud providers", icon: <Cloud />, onSelect: () => isServiceOn("host-discovery") && show({ kind: "cloud" }) }]
      : []),
    { key: "sep", separator: true },
    { key: "export", label: "Export hosts", onSelect: () => show({ kind: "export" }) },
    { key: "backup", label: "Back up everything", onSelect: () => show({ kind: "backup" }) },
    { key: "restore", label: "Restore a backup", onSelect: () => show({ kind: "restore" }) },
    { key: "state-backups", label: "Restore hosts from a backup…", onSelect: () => show({ kind: "stateBackups" }) },
    { key: "cloud-restore", label: "Sign in to restore and sync…", onSelect: () => cloudDialogs.getState().show("cloudRestore") },
  ];
  return (
    <>
      <IconButton size="sm" label="Import and export" icon={<ArrowDownUp />} onClick={(e) => setAnchor(anchor ? null : anchorOf(e.currentTarget))} />
      {anchor && <DropdownMenu anchor={anchor} entries={entries} label="Import and export" className="z-[100000]" onClose={() => setAnchor(null)} />}
    </>
  );
}

export function HostDataDialogs() {
  const open = useHostDataDialogs((s) => s.open);
  const round = useHostDataDialogs((s) => s.round);
  const close = useHostDataDialogs((s) => s.close);
  const sshConfig = useSshConfigImport((s) => s.open);
  const discoveryOn = useServiceEnabled("host-discovery");
  // They live inside the host manager and go with it.
  useEffect(
    () => () => {
      useHostDataDialogs.getState().close();
      useSshConfigImport.getState().close();
    },
    [],
  );
  return (
    <>
      {open?.kind === "importing" && <ImportDialog key={round} source={open.source} onClose={close} />}
      {open?.kind === "export" && <ExportDialog key={round} onClose={close} />}
      {open?.kind === "backup" && <BackUpEverythingDialog key={round} onClose={close} />}
      {open?.kind === "restore" && <RestoreBackupDialog key={round} onClose={close} />}
      {open?.kind === "stateBackups" && <RestoreHostsDialog key={round} onClose={close} />}
      {open?.kind === "cloud" && discoveryOn && <CloudImportDialog key={round} onClose={close} />}
      {sshConfig && <SshConfigImportDialog onClose={() => useSshConfigImport.getState().close()} />}
    </>
  );
}
