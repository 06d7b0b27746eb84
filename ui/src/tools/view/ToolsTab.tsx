// The Tools tab of the session tools panel: the command packs shown for this session, with
// the cPanel offer, status and account field, and the packs other features add.
import { useEffect, type ComponentType } from "react";
import { TextCursorInput } from "lucide-react";
import { Badge, Button, EmptyState, Field, IconButton, Input, SegmentedControl } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import type { Session } from "../../terminal/model/records";
import { commandMatches, cpanelOffer, cpanelStatusLine, enabledPacks, forAccount, groupByCategory, type PackCommand } from "../model/packs";
import { detectCpanel, extraPacks, runPackCommand, setPackEnabled, useCpanel, usePackExtras, type ExtraPack } from "../store/packs";
import { ToolRow } from "./ToolRow";

const runLabel = (c: PackCommand) => (c.changesState ? "Review and run" : c.params?.length ? "Fill in and run" : "Run");

export function ToolsTab({ session, search, onCustomise }: { session: Session; search: string; onCustomise: () => void }) {
  const id = session.id;
  const toolPacks = useTerminalStore((s) => s.settings.toolPacks);
  usePackExtras((s) => s.providers);
  const slots = usePackExtras((s) => s.slots);
  const lastPack = usePackExtras((s) => s.lastPack);
  const record = useCpanel((s) => s.records[id]);
  const account = useCpanel((s) => s.accounts[id] ?? "");
  const connected = session.status === "connected";
  useEffect(() => {
    void detectCpanel(id);
  }, [id, connected]);

  const packs: ExtraPack[] = [...enabledPacks(toolPacks), ...extraPacks(id)];
  const offer = cpanelOffer(record, toolPacks);
  const Strip = slots.strip as ComponentType<{ sessionId: string }> | undefined;
  const TmuxList = slots.tmuxList as ComponentType<{ sessionId: string }> | undefined;
  const showPack = (packId: string) => {
    setPackEnabled(packId, true);
    usePackExtras.getState().choosePack(packId);
  };

  const header = (
    <>
      {Strip && <Strip sessionId={id} />}
      {offer && (
        <div className="flex flex-wrap items-center gap-2 rounded-md border border-line p-2 text-xs">
          <span className="flex-1">{offer.text}</span>
          <Button size="sm" onClick={() => showPack("cpanel")}>
            Show cPanel
          </Button>
          {offer.whm && (
            <Button size="sm" onClick={() => showPack("whm")}>
              Show WHM
            </Button>
          )}
        </div>
      )}
    </>
  );
  if (packs.length === 0)
    return (
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-2 pb-2">
        {header}
        <EmptyState
          title="No command packs"
          description="Choose which packs to show here."
          action={
            <Button size="sm" onClick={onCustomise}>
              Customise
            </Button>
          }
        />
      </div>
    );

  const pack = packs.find((p) => p.id === lastPack) ?? packs[0];
  const asAccount = pack.id === "cpanel" && session.username === "root" ? account : "";
  const shownCommand = (c: PackCommand) => (asAccount ? forAccount(c, asAccount) : c.command);
  const groups = groupByCategory(pack.commands.filter((c) => commandMatches(c, search)));
  const status = (pack.id === "cpanel" || pack.id === "whm") && isDesktop() && connected ? cpanelStatusLine(record, pack.id) : null;
  const writers = { run: pack.run, typed: pack.typed };
  const canType = connected;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-2 pb-2">
      {header}
      {packs.length > 1 && (
        <SegmentedControl
          size="sm"
          aria-label="Command packs"
          className="flex-wrap"
          value={pack.id}
          onChange={(v) => usePackExtras.getState().choosePack(v)}
          items={packs.map((p) => ({ value: p.id, label: p.name, title: p.description }))}
        />
      )}
      {pack.id === "tmux" && TmuxList && <TmuxList sessionId={id} />}
      {status && <p className={status.warning ? "text-xs text-warning" : "text-xs text-muted"}>{status.text}</p>}
      {pack.id === "cpanel" && session.username === "root" && (
        <Field label="cPanel account" htmlFor={"cpanel-account-" + id} hint="As root, uapi needs an account: commands get --user.">
          <Input
            id={"cpanel-account-" + id}
            size="sm"
            placeholder="cPanel account, e.g. example"
            value={account}
            onChange={(e) => useCpanel.getState().setAccount(id, e.target.value)}
          />
        </Field>
      )}
      {groups.length === 0 ? (
        <EmptyState title="No matches" description="Try a different search." />
      ) : (
        groups.map((g) => (
          <section key={g.category} aria-label={g.category} className="flex flex-col">
            <h3 className="px-2 pt-1 text-2xs font-medium tracking-wide text-muted uppercase">{g.category}</h3>
            <ul className="flex flex-col">
              {g.items.map((c) => (
                <ToolRow
                  key={c.id}
                  title={c.name}
                  tooltip={c.description}
                  badge={
                    c.changesState ? (
                      <span title="Asks for confirmation before it runs">
                        <Badge tone="warning">Makes changes</Badge>
                      </span>
                    ) : undefined
                  }
                  command={shownCommand(c)}
                  runLabel={runLabel(c)}
                  actions={
                    canType ? (
                      <IconButton
                        size="sm"
                        label="Type into terminal without running"
                        icon={<TextCursorInput />}
                        onClick={() => void runPackCommand(id, c, "type", { cpanelUser: asAccount, writers })}
                      />
                    ) : undefined
                  }
                  onRun={() => runPackCommand(id, c, "run", { cpanelUser: asAccount, writers })}
                />
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}
