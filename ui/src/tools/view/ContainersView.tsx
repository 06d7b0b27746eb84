// The host's running containers and pods, listed once when the view opens and on "Refresh",
// each with a button that opens a shell inside it as a new session of the saved host.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { RefreshCw, SquareTerminal } from "lucide-react";
import { Badge, Button, EmptyState, IconButton, Input } from "../../kit/ui";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { errorText } from "../../terminal/store/failure";
import { dockerShellCommand, kubectlShellCommand, parseDiscovery, type DiscoveryResult } from "../model/discovery";
import { containerMatches, podEntries } from "../model/panel";
import { openContainerShell } from "../store/toolsPanel";

export function ContainersView({ sessionId, connected }: { sessionId: string; connected: boolean }) {
  const desktop = isDesktop();
  const [result, setResult] = useState<DiscoveryResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [filter, setFilter] = useState("");
  const alive = useRef(false);
  const canOpen = useTerminalStore((s) => {
    const hostId = s.sessions[sessionId]?.hostId;
    return s.savedHosts.some((h) => h.id === hostId);
  });

  const list = useCallback(async () => {
    setBusy(true);
    try {
      const out = await invokeCommand<string>("discovery_list_containers", { sessionId });
      if (!alive.current) return;
      setResult(parseDiscovery(out));
      setError(null);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [sessionId]);

  useEffect(() => {
    if (!desktop || !connected) return;
    alive.current = true;
    void list();
    return () => {
      alive.current = false;
    };
  }, [desktop, connected, list]);

  if (!desktop) return <EmptyState title="Desktop app only" description="Listing containers needs the Quenvel desktop app." />;
  if (!connected) return <EmptyState title="Not connected" description="Containers are listed while the session is connected." />;

  const open = (command: string, name: string) => void openContainerShell(sessionId, command, name);
  const docker = result?.docker;
  const kubectl = result?.kubectl;
  const dockerListed = docker?.status === "ok" || docker?.status === "sudo";
  const containers = docker?.containers.filter((c) => containerMatches(c, filter)) ?? [];
  const pods = kubectl ? podEntries(kubectl.pods, filter) : [];

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2" data-containers-view="">
      <div className="flex items-center gap-2 px-2">
        <Input size="sm" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <IconButton size="sm" label="Refresh" icon={<RefreshCw className={busy ? "animate-spin" : undefined} />} disabled={busy} onClick={() => void list()} />
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-2 pb-2">
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        {!canOpen && <p className="text-xs text-muted">Shells open for saved hosts only.</p>}
        {!result ? (
          !error && <p className="text-xs text-muted">Looking for Docker and Kubernetes…</p>
        ) : (
          <>
            <Block
              title={"Docker" + (dockerListed ? " (" + docker.containers.length + ")" : "")}
              badge={docker?.status === "sudo" && <span title="docker needs sudo on this host"><Badge tone="warning">sudo</Badge></span>}
            >
              {docker?.status === "missing" && <Note>Docker isn’t installed</Note>}
              {docker?.status === "error" && <Note error>{docker.error ?? "docker ps failed"}</Note>}
              {dockerListed && docker.containers.length === 0 && <Note>No running containers</Note>}
              {containers.map((c) => (
                <Row
                  key={c.id}
                  title={c.id + " · " + c.status + (c.ports ? " · " + c.ports : "")}
                  name={c.name}
                  badge={c.state !== "running" ? c.state : undefined}
                  line={c.image + " · " + c.status}
                  action={"Open a shell in " + c.name}
                  disabled={!canOpen}
                  onOpen={() => open(dockerShellCommand(c, docker?.status === "sudo"), c.name + " (docker)")}
                />
              ))}
            </Block>
            {kubectl && kubectl.status !== "missing" && (
              <Block title={"Kubernetes pods" + (kubectl.status === "ok" ? " (" + kubectl.pods.length + ")" : "")}>
                {kubectl.status === "error" && <Note error>{kubectl.error ?? "kubectl failed"}</Note>}
                {kubectl.status === "ok" && kubectl.pods.length === 0 && <Note>No pods</Note>}
                {pods.map(({ pod, container }) => {
                  const several = pod.containers.length > 1;
                  return (
                    <Row
                      key={pod.namespace + "/" + pod.name + "/" + (container ?? "")}
                      title={pod.phase + " · ready " + pod.ready + " · " + pod.restarts + " restarts" + (pod.node ? " · " + pod.node : "")}
                      name={pod.name}
                      badge={pod.phase !== "Running" ? pod.phase || "Unknown" : undefined}
                      line={pod.namespace + (several ? " · " + container : "") + " · ready " + pod.ready}
                      action={"Open a shell in " + pod.name + (several ? " (" + container + ")" : "")}
                      disabled={!canOpen || pod.phase !== "Running"}
                      onOpen={() => open(kubectlShellCommand(pod, container), pod.name + (several ? "/" + container : "") + " (k8s)")}
                    />
                  );
                })}
              </Block>
            )}
            {docker?.status === "missing" && kubectl?.status === "missing" && (
              <div>
                <Button size="sm" loading={busy} onClick={() => void list()}>
                  Check again
                </Button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function Block({ title, badge, children }: { title: string; badge?: ReactNode; children?: ReactNode }) {
  return (
    <section aria-label={title.replace(/ \(\d+\)$/, "")} className="flex flex-col gap-1">
      <h3 className="flex items-center gap-2 text-xs font-medium text-fg">
        {title}
        {badge}
      </h3>
      {children}
    </section>
  );
}

function Note({ error, children }: { error?: boolean; children: ReactNode }) {
  return <p className={error ? "text-xs text-danger" : "text-xs text-muted"}>{children}</p>;
}

function Row(props: { title: string; name: string; badge?: string; line: string; action: string; disabled: boolean; onOpen: () => void }) {
  return (
    <div title={props.title} data-entry={props.name} className="group flex items-center gap-2 rounded px-1 py-1 text-xs hover:bg-hover">
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate font-medium">{props.name}</span>
          {props.badge && <Badge>{props.badge}</Badge>}
        </div>
        <div className="truncate text-subtle">{props.line}</div>
      </div>
      <IconButton size="sm" label={props.action} icon={<SquareTerminal />} disabled={props.disabled} onClick={props.onOpen} />
    </div>
  );
}
