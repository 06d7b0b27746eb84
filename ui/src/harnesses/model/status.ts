// The catalogue's words in the harness panel.
export type HostedStatus = "idle" | "checking" | "ok" | "rejected" | "unavailable";

export interface StatusLine {
  text: string;
  tooltip?: string;
}

export function catalogueStatusLine(status: HostedStatus, message: string | undefined, checkedAt: number | undefined, now: number): StatusLine | null {
  let text: string;
  if (status === "checking") text = "Checking for updates…";
  else if (status === "rejected") text = "Online updates refused (not signed correctly); using the bundled harnesses";
  else if (status === "unavailable") text = "Online catalogue unavailable; using the bundled harnesses";
  else if (checkedAt !== undefined) {
    const n = Math.round((now - checkedAt) / 60_000);
    text = "Checked for updates " + (n <= 0 ? "just now" : n < 60 ? `${n} min ago` : `${Math.round(n / 60)}h ago`);
  } else return null;
  return message ? { text, tooltip: message } : { text };
}

export function hostedBadge(item: { source: "bundled" | "hosted"; bundledVersion?: string }): StatusLine | null {
  if (item.source !== "hosted") return null;
  return { text: "Online update", tooltip: item.bundledVersion !== undefined ? `This app includes ${item.bundledVersion}` : "From the signed online catalogue" };
}
