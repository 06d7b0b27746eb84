// The icon of the cloud status summary in its tone: the cloud buttons and the window's status line.
import { Cloud, CloudAlert, CloudCheck, CloudOff, CloudUpload, Lock, Pause, RefreshCw } from "lucide-react";
import { cn } from "../../kit/ui";
import type { CloudIcon, CloudStatus, CloudTone } from "../store/cloudStatusSummary";

const CLOUD_ICONS: Record<CloudIcon, typeof Cloud> = {
  cloud: Cloud,
  "cloud-check": CloudCheck,
  "cloud-off": CloudOff,
  "cloud-alert": CloudAlert,
  "cloud-upload": CloudUpload,
  refresh: RefreshCw,
  lock: Lock,
  pause: Pause,
};
export const TONE_TEXT: Record<CloudTone, string> = { muted: "text-muted", success: "text-success", warning: "text-warning", danger: "text-danger" };

export function CloudStatusIcon({ status }: { status: CloudStatus }) {
  const Icon = CLOUD_ICONS[status.icon];
  return <Icon className={cn("size-4 shrink-0", TONE_TEXT[status.tone], status.kind === "working" && status.icon === "refresh" && "animate-spin")} />;
}
