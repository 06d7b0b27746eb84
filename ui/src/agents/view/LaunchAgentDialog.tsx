// The "Launch agent" dialog: an agent snippet typed into a session (opening one when needed),
// and the "Install CLIs" view with what the host already has.
import { useCallback, useEffect, useState } from "react";
import type { AcpAdapter } from "../acp/model/publish";
import { Badge, Button, Dialog, Field, Input, SegmentedControl, Select, Spinner, Toggle } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { getSessionShell } from "../../terminal/store/commandRunner";
import type { Session } from "../../terminal/model/records";
import type { Snippet } from "../../tools/store/snippetsSlice";
import { AGENT_TOOLS, foundFor, launchedAgentName, methodPrefix, shownMethod, toolForSnippet, versionText, type AgentTool } from "../model/launch";
import { AGENT_INFO, STATUS_AGENTS, type StatusAgent } from "../exactStatus/model/hookScript";
import { type HostSummary, openExactStatus } from "../exactStatus/store/exactStatus";
import {
  closeLaunchDialog, hostKey, isRemote, launchLines, launchSnippet, scan, setLaunchView, typeInstallCommand, useLaunchStore, type ProbeResult,
} from "../store/launch";
import { StructuredModeChoice } from "../acp/view/StructuredModeChoice";
import { launchStructured } from "../acp/store/acpStore";

const INSTALL_NOTE =
  "Each button types the command shown into the terminal and presses Enter. Install scripts download the publisher’s own build and don’t need Node.js, so they’re the default where one exists.";

export function LaunchAgentDialog() {
  const open = useTerminalStore((s) => s.isAgentModalOpen);
  if (!open) return null;
  return <LaunchDialog />;
}

function useActive(): Session | undefined {
  return useTerminalStore((s) => (s.activeSessionId ? s.sessions[s.activeSessionId] : undefined));
}

function useProbe(active: Session | undefined): { remote: boolean; result?: ProbeResult; scanning: boolean } {
  const key = active ? hostKey(active) : "";
  const result = useLaunchStore((s) => (key ? s.byHost[key] : undefined));
  const scanning = useLaunchStore((s) => (key ? !!s.scanning[key] : false));
  const remote = !!active && active.status === "connected" && isRemote(active);
  return { remote, result: remote ? result : undefined, scanning: remote && scanning };
}

function LaunchDialog() {
  const view = useLaunchStore((s) => s.view);
  const status = useLaunchStore((s) => s.status);
  const active = useActive();
  const busy = !!status?.busy;
  return (
    <Dialog
      open
      onClose={closeLaunchDialog}
      title="Launch agent"
      description="Start an AI coding agent in a terminal session"
      size="lg"
      panelAttributes={{ "data-launch-agent": view }}
      footerStart={status ? <StatusLine busy={status.busy} text={status.text} /> : undefined}
      footer={
        view === "launch" ? (
          <>
            <Button onClick={closeLaunchDialog}>Cancel</Button>
            <Button variant="primary" type="submit" form="launch-agent-form" disabled={busy}>
              Launch
            </Button>
          </>
        ) : (
          <Button onClick={closeLaunchDialog}>Close</Button>
        )
      }
    >
      <div className="flex flex-col gap-4">
        <SegmentedControl
          aria-label="View"
          items={[
            { value: "launch", label: "Launch" },
            { value: "install", label: "Install CLIs" },
          ]}
          value={view}
          onChange={setLaunchView}
        />
        {view === "launch" ? <LaunchView active={active} busy={busy} /> : <InstallView active={active} busy={busy} />}
      </div>
    </Dialog>
  );
}

function StatusLine({ busy, text }: { busy: boolean; text: string }) {
  return (
    <span role="status" className={busy ? "flex items-center gap-2 text-sm text-muted" : "text-sm text-danger"}>
      {busy && <Spinner />}
      {text}
    </span>
  );
}

function LaunchView({ active, busy }: { active: Session | undefined; busy: boolean }) {
  const snippets = useTerminalStore((s) => s.snippets) as Snippet[];
  const hosts = useTerminalStore((s) => s.savedHosts);
  const snippetId = useLaunchStore((s) => s.snippetId);
  const hostId = useLaunchStore((s) => s.hostId);
  const folderState = useLaunchStore((s) => s.folder);
  const pressEnter = useLaunchStore((s) => s.pressEnter);
  const preset = useLaunchStore((s) => s.presetFolder);
  const [presetSeen, setPresetSeen] = useState(0);
  const snippet = snippets.find((s) => s.id === snippetId) ?? snippets[0];
  const folder = folderState ?? (snippet?.directory || "~");
  useEffect(() => {
    if (preset && preset.seq !== presetSeen) {
      setPresetSeen(preset.seq);
      useLaunchStore.setState({ folder: preset.folder });
    }
  }, [preset, presetSeen]);
  const adapter = useLaunchStore((s) => s.adapter);
  const chooseAdapter = useCallback((a: AcpAdapter | null) => useLaunchStore.setState({ adapter: a }), []);

  if (!snippet) {
    return (
      <div className="flex flex-col gap-1">
        <p className="font-medium">No agent snippets</p>
        <p className="text-sm text-muted">Save an agent snippet to launch it from here.</p>
      </div>
    );
  }
  const powershell = !!active && getSessionShell(active) === "powershell";
  const lines = launchLines(snippet, folder, powershell);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (adapter && active) void launchStructured(active.id, adapter, folder);
    else void launchSnippet(snippet, folder, pressEnter);
  };
  return (
    <form id="launch-agent-form" className="flex flex-col gap-4" onSubmit={submit}>
      <StructuredModeChoice sessionId={active?.id} disabled={busy} value={adapter} onChange={chooseAdapter} />
      <Field label="Agent" htmlFor="launch-agent-snippet" hint={snippet.description}>
        <Select id="launch-agent-snippet" value={snippet.id} onChange={(e) => useLaunchStore.setState({ snippetId: e.target.value, folder: null })}>
          {snippets.map((s) => (
            <option key={s.id} value={s.id}>
              {s.title}
            </option>
          ))}
        </Select>
        <ProbeLine snippet={snippet} active={active} />
        <ExactStatusHint snippet={snippet} active={active} />
      </Field>
      {active ? (
        <Field label="Session">
          <span className="text-sm">{(active.customName || active.name) + " (active session)"}</span>
        </Field>
      ) : (
        <Field label="Session" htmlFor="launch-agent-host" hint={hosts.length ? "No session is open. A new one opens to this host." : undefined}>
          {hosts.length ? (
            <Select id="launch-agent-host" value={hostId ?? hosts[0].id} onChange={(e) => useLaunchStore.setState({ hostId: e.target.value })}>
              {hosts.map((h) => (
                <option key={h.id} value={h.id}>
                  {h.name || (h.username ? h.username + "@" : "") + (h.host ?? "")}
                </option>
              ))}
            </Select>
          ) : (
            <span className="text-sm text-muted">No saved hosts</span>
          )}
        </Field>
      )}
      <Field label="Working directory" htmlFor="launch-agent-folder" hint="Leave empty to stay in the current directory">
        <Input id="launch-agent-folder" placeholder="~/projects/app" value={folder} onChange={(e) => useLaunchStore.setState({ folder: e.target.value })} />
      </Field>
      <Toggle
        checked={pressEnter}
        onChange={(v) => useLaunchStore.setState({ pressEnter: v })}
        label="Press Enter to start"
        description="Turn off to type the launch command without running it, so you can review it first"
      />
      <Field label="Commands">
        <pre className="rounded bg-surface p-2 font-mono text-xs whitespace-pre-wrap" data-launch-commands="">
          {lines.map((l, i) => (i === lines.length - 1 && snippet.launchCommand && !pressEnter ? l + "  (typed, not run)" : l)).join("\n")}
        </pre>
      </Field>
    </form>
  );
}

function ProbeLine({ snippet, active }: { snippet: Snippet; active: Session | undefined }) {
  const { remote, result, scanning } = useProbe(active);
  const tool = toolForSnippet(snippet.agent, snippet.launchCommand ?? "");
  if (!remote || !tool || !active) return null;
  if (scanning) return <p className="text-sm text-muted">{"Checking this host for " + snippet.title + "…"}</p>;
  if (!result) return null;
  const found = foundFor(result.found, tool);
  if (found)
    return (
      <p className="text-sm text-success" title={found.path}>
        {"Installed on this host" + (found.version ? " (" + versionText(found.version) + ")" : "") + "."}
      </p>
    );
  return (
    <p className="text-sm text-muted">
      {"Not found on this host. "}
      <button type="button" className="underline" onClick={() => setLaunchView("install")}>
        Install it
      </button>
      {" or "}
      <button type="button" className="underline" onClick={() => void scan(active.id, true)}>
        check again
      </button>
      .
    </p>
  );
}

// Where the agent can report its own status through hooks, say whether this host does.
function ExactStatusHint({ snippet, active }: { snippet: Snippet; active: Session | undefined }) {
  const hosts = useTerminalStore((s) => (s.settings.agentHub as { exactStatusHosts?: Record<string, HostSummary> } | undefined)?.exactStatusHosts);
  const name = launchedAgentName(snippet.agent ?? "", snippet.launchCommand ?? "");
  if (!active || active.status !== "connected" || !isRemote(active) || !(STATUS_AGENTS as readonly string[]).includes(name)) return null;
  const agent = name as StatusAgent;
  const summary = hosts && Object.hasOwn(hosts, active.hostId) ? hosts[active.hostId] : undefined;
  const open = () => openExactStatus(active.id);
  const link = (text: string) => (
    <button type="button" className="underline" onClick={open}>
      {text}
    </button>
  );
  return (
    <p className="text-xs text-muted" data-exact-status-hint={summary?.agents.includes(agent) ? "on" : "off"}>
      {summary?.agents.includes(agent) ? (
        <>
          {"Exact status is on for " + AGENT_INFO[agent].name + " on this host. "}
          {link("Change")}
        </>
      ) : (
        <>
          {"Status is read from " + AGENT_INFO[agent].name + "’s screen. "}
          {link("Use exact status (hooks)")}
          {" for status straight from the agent."}
        </>
      )}
    </p>
  );
}

function InstallView({ active, busy }: { active: Session | undefined; busy: boolean }) {
  const { remote, result, scanning } = useProbe(active);
  const methods = useLaunchStore((s) => s.methods);
  const powershell = !!active && getSessionShell(active) === "powershell";
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted">{INSTALL_NOTE}</p>
      {remote && active && (
        <div className="flex items-center gap-2 text-sm" data-install-probe="">
          {scanning ? (
            <span>Checking which agents are installed on this host…</span>
          ) : result?.error ? (
            <span className="text-danger">{"Couldn't check this host: " + result.error}</span>
          ) : result ? (
            <span>{Object.keys(result.found).length > 0 ? "Installed agents are marked below" : "No agents found on this host yet"}</span>
          ) : null}
          <Button size="sm" disabled={scanning} onClick={() => void scan(active.id, true)}>
            Check again
          </Button>
        </div>
      )}
      {AGENT_TOOLS.map((tool) => (
        <ToolRow key={tool.id} tool={tool} picked={methods[tool.id]} powershell={powershell} result={remote ? result : undefined} busy={busy} />
      ))}
    </div>
  );
}

function ToolRow({ tool, picked, powershell, result, busy }: { tool: AgentTool; picked?: string; powershell: boolean; result?: ProbeResult; busy: boolean }) {
  const method = shownMethod(tool, picked, powershell);
  const found = foundFor(result?.found, tool);
  return (
    <div className="flex flex-col gap-1.5 rounded border border-line p-3" data-agent-tool={tool.id}>
      <div className="flex items-center gap-2">
        <span className="font-medium">{tool.name}</span>
        <span className="text-xs text-muted">{tool.provider}</span>
        {found && <Badge tone="success">{"Installed · " + (found.version ? versionText(found.version) : "")}</Badge>}
      </div>
      <p className="text-sm text-muted">{tool.description}</p>
      <div className="flex items-center gap-2">
        <Select
          aria-label={"How to install " + tool.name}
          value={method.label}
          onChange={(e) => useLaunchStore.setState((s) => ({ methods: { ...s.methods, [tool.id]: e.target.value } }))}
        >
          {tool.methods.map((m) => (
            <option key={m.label} value={m.label}>
              {m.label}
            </option>
          ))}
        </Select>
        {method.note && <span className="text-xs text-muted">{method.note}</span>}
      </div>
      <code className="rounded bg-surface p-2 font-mono text-xs break-all">{methodPrefix(method) + method.command}</code>
      <div className="flex gap-2">
        <Button size="sm" disabled={busy} onClick={() => void typeInstallCommand(method.command)}>
          {found ? "Update" : "Install"}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void typeInstallCommand(tool.run)}>
          Run
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void typeInstallCommand(tool.version)}>
          Version
        </Button>
      </div>
    </div>
  );
}
