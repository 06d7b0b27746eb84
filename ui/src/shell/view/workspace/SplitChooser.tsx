// A searchable list of saved hosts and local projects to open beside a pane.
import { useEffect, useMemo, useRef, useState } from "react";
import { FolderOpen, Server } from "lucide-react";
import { cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { splitSession, type SplitTarget } from "../../store/paneActions";
import { ContextPopup } from "./ContextPopup";
import { closeSplitChooser, useSplitChooser } from "../../store/splitChooserState";
import { lastSegment, sanitiseProjects, sortProjects } from "../../model/projects";

interface Row {
  key: string;
  label: string;
  detail: string;
  target: SplitTarget;
  folder: boolean;
}

export function chooserRows(hosts: { id: string; name?: string; host?: string; username?: string; port?: number }[], projects: unknown): Row[] {
  const rows: Row[] = hosts.map((h) => ({
    key: "h:" + h.id,
    label: h.name || h.host || "",
    detail: (h.username ?? "") + "@" + (h.host ?? "") + (h.port && h.port !== 22 ? ":" + h.port : ""),
    target: { kind: "host", host: h as SplitTarget["host"] },
    folder: false,
  }));
  for (const p of sortProjects(sanitiseProjects(projects)))
    rows.push({
      key: "p:" + p.path,
      label: "Local shell in " + (p.name || lastSegment(p.path)),
      detail: p.path,
      target: { kind: "folder", path: p.path, ...(p.shell ? { shell: p.shell } : {}) },
      folder: true,
    });
  return rows;
}

export function filterRows(rows: Row[], query: string): Row[] {
  const q = query.trim().toLowerCase();
  return q ? rows.filter((r) => (r.label + " " + r.detail).toLowerCase().includes(q)) : rows;
}

export function SplitChooser() {
  const request = useSplitChooser((s) => s.request);
  if (!request) return null;
  return <ChooserPopup key={request.serial} />;
}

function ChooserPopup() {
  const request = useSplitChooser((s) => s.request)!;
  const hosts = useTerminalStore((s) => s.savedHosts);
  const projects = useTerminalStore((s) => s.localProjects);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => filterRows(chooserRows(hosts as never, projects), query), [hosts, projects, query]);
  const label = request.direction === "right" ? "Split right with" : "Split down with";
  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  const pick = (r: Row | undefined) => {
    if (!r) return;
    closeSplitChooser();
    if (useTerminalStore.getState().sessions[request.sessionId]) void splitSession(request.sessionId, request.direction, r.target);
  };
  return (
    <ContextPopup position={request.position} onClose={closeSplitChooser} aria-label={label} role="dialog" className="w-80">
      <input
        autoFocus
        aria-label="Find a host or folder"
        placeholder={request.direction === "right" ? "Split right with…" : "Split down with…"}
        className="mb-1 w-full rounded border border-line bg-canvas px-2 py-1 text-xs outline-none"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const n = rows.length;
            if (n) setSelected((s) => (s + (e.key === "ArrowDown" ? 1 : -1) + n) % n);
          } else if (e.key === "Enter") {
            e.preventDefault();
            pick(rows[selected]);
          }
        }}
      />
      <div ref={list} role="listbox" aria-label="Hosts and folders" className="max-h-72 overflow-y-auto">
        {rows.length === 0 && <div className="px-2 py-2 text-xs text-muted">No saved host or local project matches</div>}
        {rows.map((r, i) => (
          <div
            key={r.key}
            role="option"
            aria-selected={i === selected}
            className={cn("flex cursor-default items-center gap-2 rounded px-2 py-1.5", i === selected && "bg-hover")}
            onMouseEnter={() => setSelected(i)}
            onClick={() => pick(r)}
          >
            {r.folder ? <FolderOpen className="size-4 shrink-0" /> : <Server className="size-4 shrink-0" />}
            <span className="min-w-0 flex-1">
              <span className="block truncate">{r.label}</span>
              <span className="block truncate font-mono text-xs text-subtle">{r.detail}</span>
            </span>
          </div>
        ))}
      </div>
    </ContextPopup>
  );
}
