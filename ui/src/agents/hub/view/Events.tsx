// One event of a conversation: the user's in a bubble on the right, tools as a monospace line
// with an icon, the agent's text plain, anything else muted.
import { FileText, Globe, ListChecks, Pencil, Search, SquareTerminal, Wrench } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "../../../kit/ui";
import { toolIcon, type ToolIcon } from "../model/transcripts";

const ICONS: Record<ToolIcon, ReactNode> = {
  terminal: <SquareTerminal className="size-3.5" />,
  edit: <Pencil className="size-3.5" />,
  file: <FileText className="size-3.5" />,
  globe: <Globe className="size-3.5" />,
  search: <Search className="size-3.5" />,
  list: <ListChecks className="size-3.5" />,
  tool: <Wrench className="size-3.5" />,
};

export function highlight(text: string, words: readonly string[]): ReactNode {
  if (words.length === 0 || !text) return text;
  const re = new RegExp("(" + words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|") + ")", "gi");
  return text.split(re).map((part, i) => (i % 2 === 1 ? <mark key={i}>{part}</mark> : part));
}

export function FeedEvent({ role, text, detail, words = [] }: { role: string; text: string; detail?: string; words?: readonly string[] }) {
  if (role === "user")
    return (
      <div className="flex justify-end" data-event-role="user">
        <div className="max-w-[80%] whitespace-pre-wrap rounded-lg bg-accent/15 px-3 py-2 text-fg">{highlight(text, words)}</div>
      </div>
    );
  if (role === "tool")
    return (
      <div className="flex flex-col font-mono text-xs text-muted" data-event-role="tool">
        <span className="inline-flex items-center gap-1.5">
          {ICONS[toolIcon(text)]}
          {highlight(text, words)}
        </span>
        {detail && <span className="whitespace-pre-wrap pl-5 text-subtle">{highlight(detail, words)}</span>}
      </div>
    );
  return (
    <div className={cn("whitespace-pre-wrap", role === "agent" ? "text-fg" : "text-muted")} data-event-role={role}>
      {highlight(text, words)}
      {detail && <div className="text-xs text-subtle">{highlight(detail, words)}</div>}
    </div>
  );
}
