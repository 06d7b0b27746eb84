// "Import from SSH config": the Host entries of ~/.ssh/config, read once per opening, into saved
// hosts with their keys and jump hosts.
import { useEffect, useMemo, useState } from "react";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { Button, Dialog, EmptyState } from "../../../kit/ui";
import { setServiceEnabled, useServiceEnabled } from "../../../shell/store/services";
import { useTerminalStore } from "../../../terminal/store";
import { useVaultView } from "../../view/manager/vaultHooks";
import { entrySummary, isAlreadySaved, type ConfigImport } from "../model/sshConfig";
import type { KeyChoice } from "../store/importer";
import { coreKeyFileDeps, errorText } from "../store/keyFiles";
import { importConfigHosts } from "../store/sshConfigImport";
import { Check, importButtonLabel, KeyFileChoice, ResultText, SavedBadge, SelectAllNone, useImportRun, WarningLines } from "./parts";

export function SshConfigImportDialog({ onClose }: { onClose: () => void }) {
  const desktop = isDesktop();
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const advancedOn = useServiceEnabled("ssh-advanced");
  const { locked } = useVaultView();
  const [config, setConfig] = useState<ConfigImport | null>(null);
  const [error, setError] = useState<string | null>(desktop ? null : "Importing needs the Quenvel desktop app.");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [keyChoice, setKeyChoice] = useState<KeyChoice>("vault");
  const { busy, result, done, run } = useImportRun();

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    invokeCommand<ConfigImport>("read_ssh_config")
      .then((c) => {
        if (!live) return;
        setConfig(c);
        const saved = useTerminalStore.getState().savedHosts;
        setSelected(new Set(c.hosts.filter((h) => !isAlreadySaved(h, saved)).map((h) => h.alias)));
      })
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [desktop]);

  const saved = useMemo(() => new Set((config?.hosts ?? []).filter((h) => isAlreadySaved(h, savedHosts)).map((h) => h.alias)), [config, savedHosts]);
  const open = (config?.hosts ?? []).filter((h) => !saved.has(h.alias));
  const chosen = open.filter((h) => selected.has(h.alias));

  const runImport = () =>
    config &&
    chosen.length > 0 &&
    run(async () => {
      const store = useTerminalStore.getState;
      const problems = await importConfigHosts(config, chosen, locked ? "path" : keyChoice, {
        ...coreKeyFileDeps(),
        vaultUnlocked: !locked,
        savedHosts: () => store().savedHosts,
        addHost: (h) => store().addHost(h),
        updateHost: (id, patch) => store().updateHost(id, patch),
      });
      setSelected(new Set());
      return { imported: chosen.length, problems };
    });

  const toggle = (alias: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(alias);
    else next.delete(alias);
    setSelected(next);
  };

  const footer = (
    <>
      <Button onClick={onClose}>{done ? "Done" : "Cancel"}</Button>
      <Button variant="primary" loading={busy} disabled={chosen.length === 0} onClick={() => void runImport()}>
        {importButtonLabel(chosen.length)}
      </Button>
    </>
  );

  return (
    <Dialog open onClose={onClose} title="Import from SSH config" size="lg" footer={footer} panelAttributes={{ "data-ssh-config-dialog": "" }}>
      <div className="flex flex-col gap-3">
        {error ? (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        ) : !config ? (
          <p className="text-sm text-muted">Reading ~/.ssh/config…</p>
        ) : config.hosts.length === 0 ? (
          <EmptyState title="No hosts found" description={config.path + " has no Host entries to import."} />
        ) : (
          <>
            <div className="flex items-center justify-between gap-2">
              <span className="truncate font-mono text-xs text-muted" title={config.path}>
                {config.path}
              </span>
              {open.length > 0 && <SelectAllNone onAll={() => setSelected(new Set(open.map((h) => h.alias)))} onNone={() => setSelected(new Set())} />}
            </div>
            <ul className="max-h-64 overflow-y-auto rounded border border-line">
              {config.hosts.map((h) => (
                <li key={h.alias} className="flex items-start gap-2 px-2 py-1" data-config-row={h.alias}>
                  <Check label={h.alias} checked={!saved.has(h.alias) && selected.has(h.alias)} disabled={saved.has(h.alias)} onChange={(v) => toggle(h.alias, v)}>
                    <span className="min-w-0">
                      <span className="flex items-center gap-1">
                        {h.alias}
                        {saved.has(h.alias) && <SavedBadge />}
                      </span>
                      <span className="block truncate text-xs text-muted">{entrySummary(h)}</span>
                    </span>
                  </Check>
                </li>
              ))}
            </ul>
            {chosen.some((h) => h.identityFiles.length > 0) && (
              <KeyFileChoice
                value={keyChoice}
                onChange={setKeyChoice}
                vaultUsable={!locked}
                locked={locked}
                vaultNote="Keys are read once and stored in the vault; the files aren’t needed afterwards"
              />
            )}
            {!advancedOn && chosen.some((h) => h.proxyJump.length > 0) && (
              <div className="flex items-center gap-2 text-xs text-warning">
                <span className="flex-1">Some hosts use jump hosts (ProxyJump). They are imported, but only used while Advanced SSH is on.</span>
                <Button size="sm" onClick={() => setServiceEnabled("ssh-advanced", true)}>
                  Turn on
                </Button>
              </div>
            )}
            <WarningLines lines={config.warnings} />
          </>
        )}
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}
