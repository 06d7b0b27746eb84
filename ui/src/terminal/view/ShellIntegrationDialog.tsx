// The "Shell integration" dialog: whether the session sends command marks, and the script to
// add to each shell's start-up file, with a copy button.
import { useEffect, useState } from "react";
import { Button, Dialog, SegmentedControl } from "../../kit/ui";
import { shellIntegrationScripts, type ShellIntegrationScript } from "../model/shellScripts";
import { hasCommandMarks, shellIntegrationDialog } from "../store/shellIntegration";

export const COPIED_MS = 1_500;
const SENDS_MARKS = "This session already sends command marks.";
const NO_MARKS = "No command marks from this session yet: commands are found by their prompts, without exit codes.";
const OTHERS_SEND = " fish 4, and shells set up for VS Code, kitty, WezTerm or iTerm2, send them already.";

export function ShellIntegrationDialog() {
  const sessionId = shellIntegrationDialog((s) => s.sessionId);
  const hide = shellIntegrationDialog((s) => s.hide);
  const [shell, setShell] = useState<ShellIntegrationScript["shell"]>("bash");
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  if (!sessionId) return null;
  const chosen = shellIntegrationScripts.find((s) => s.shell === shell) ?? shellIntegrationScripts[0];
  const copy = () => {
    void navigator.clipboard
      ?.writeText(chosen.script + "\n")
      .then(() => setCopied(true))
      .catch(() => {});
  };
  return (
    <Dialog
      open
      onClose={hide}
      title="Shell integration"
      description="Lets Quenvel see exactly where each command starts and ends, whether it failed, and which folder the shell is in."
      size="lg"
      footer={
        <Button variant="primary" onClick={hide}>
          Done
        </Button>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <p data-shell-marks={hasCommandMarks(sessionId) ? "yes" : "no"}>{(hasCommandMarks(sessionId) ? SENDS_MARKS : NO_MARKS) + OTHERS_SEND}</p>
        <SegmentedControl
          aria-label="Shell"
          items={shellIntegrationScripts.map((s) => ({ value: s.shell, label: s.label }))}
          value={chosen.shell}
          onChange={(v) => {
            setShell(v);
            setCopied(false);
          }}
        />
        <p>{"Add this to " + chosen.file + " on the server, then open a new shell. Quenvel never changes files on your servers for you."}</p>
        <div className="relative">
          <pre className="max-h-72 overflow-auto rounded-md border border-line bg-canvas p-3 font-mono text-xs select-text" data-shell-script={chosen.shell}>
            {chosen.script}
          </pre>
          <Button size="sm" className="absolute top-2 right-2" onClick={copy}>
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
        {chosen.note && <p className="text-xs text-muted">{chosen.note}</p>}
      </div>
    </Dialog>
  );
}
