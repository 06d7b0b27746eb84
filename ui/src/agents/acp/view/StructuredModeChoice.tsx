// The adapter choice at the top of the launch view: structured mode on or off, and which
// installed adapter runs.
import { useEffect } from "react";
import { Field, Select, Spinner, Toggle } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { adapterLabel, installHint, type AcpAdapter } from "../model/publish";
import { AGENT_HUB, scanAdapters, useAcpStore } from "../store/acpStore";

export interface StructuredModeChoiceProps {
  sessionId: string | undefined;
  disabled?: boolean;
  value: AcpAdapter | null;
  onChange: (adapter: AcpAdapter | null) => void;
}

export function StructuredModeChoice({ sessionId, disabled, value, onChange }: StructuredModeChoiceProps) {
  const on = useServiceEnabled(AGENT_HUB);
  const scan = useAcpStore((s) => (sessionId ? s.scans[sessionId] : undefined));
  useEffect(() => {
    if (on && sessionId) void scanAdapters(sessionId);
  }, [on, sessionId]);
  const adapters = scan?.status === "done" ? scan.adapters : [];
  const stale = value !== null && !adapters.some((a) => a.agent === value.agent);
  useEffect(() => {
    if (stale && scan?.status !== "loading") onChange(null);
  }, [stale, scan?.status, onChange]);
  if (!on || !sessionId) return null;
  if (scan?.status === "loading")
    return (
      <p className="flex items-center gap-2 text-sm text-muted" role="status">
        <Spinner className="size-3.5 animate-spin" />
        Looking for structured-mode adapters on this host…
      </p>
    );
  if (adapters.length === 0) return null;
  const chosen = value && adapters.find((a) => a.agent === value.agent);
  return (
    <div className="flex flex-col gap-3 rounded-md border border-line p-3" data-structured-mode="">
      <Toggle
        checked={!!chosen}
        disabled={disabled}
        onChange={(v) => onChange(v ? adapters[0] : null)}
        label="Structured mode (ACP)"
        description="Chat view with exact status, plans and approval buttons, instead of the agent's terminal screen"
      />
      {chosen && (
        <Field label="Agent" htmlFor="acp-adapter" hint={installHint(adapters)}>
          <Select
            id="acp-adapter"
            disabled={disabled}
            value={chosen.agent}
            onChange={(e) => onChange(adapters.find((a) => a.agent === e.target.value) ?? null)}
          >
            {adapters.map((a) => (
              <option key={a.agent} value={a.agent}>
                {adapterLabel(a)}
              </option>
            ))}
          </Select>
        </Field>
      )}
    </div>
  );
}
