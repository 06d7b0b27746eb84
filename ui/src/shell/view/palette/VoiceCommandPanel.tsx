// The small panel that shows the state of voice commands at the bottom of the window.
import { Mic, MicOff, X } from "lucide-react";
import { Badge, IconButton, StatusDot } from "../../../kit/ui";
import { VOICE_INTENT_LABELS } from "../../model/palette";

export interface VoiceCommandPanelProps {
  listening: boolean;
  transcript?: string;
  lastIntent?: { action: string } | null;
  statusText?: string;
  onToggle: () => void;
  onClose: () => void;
}

export function VoiceCommandPanel({ listening, transcript, lastIntent, statusText, onToggle, onClose }: VoiceCommandPanelProps) {
  const action = lastIntent?.action;
  return (
    <div
      role="status"
      aria-live="polite"
      className="fixed bottom-6 left-1/2 z-50 flex w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 items-center gap-3 rounded-lg border border-line bg-elevated px-3 py-2 shadow-modal animate-fade-in"
    >
      <IconButton label={listening ? "Pause listening" : "Resume listening"} icon={listening ? <Mic /> : <MicOff />} active={listening} onClick={onToggle} />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-2 text-sm">
          <StatusDot tone={listening ? "danger" : "neutral"} live={listening} />
          <span className="truncate font-medium text-fg">{listening ? "Listening" : "Paused"}</span>
          {action && action !== "UNKNOWN" && <Badge className="ml-auto">{VOICE_INTENT_LABELS[action] ?? action}</Badge>}
        </div>
        {transcript ? (
          <div className="truncate text-sm text-fg">{"“" + transcript + "”"}</div>
        ) : (
          <div className="truncate text-sm text-subtle">{listening ? "Try “split vertical” or “reconnect”" : "Click the microphone to resume"}</div>
        )}
        {statusText && <div className="truncate text-xs text-muted">{statusText}</div>}
      </div>
      <IconButton size="sm" label="Close" icon={<X />} onClick={onClose} />
    </div>
  );
}
