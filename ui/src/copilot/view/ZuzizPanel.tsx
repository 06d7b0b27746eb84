// The Viruz panel: header with its menus, the conversation with its command blocks, and the
// composer. Reply text is turned into React elements only; nothing a model writes becomes HTML.
import { Fragment, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import {
  AlertTriangle,
  Bot,
  Check,
  ChevronDown,
  ChevronRight,
  Copy,
  History,
  Maximize2,
  Minimize2,
  MoreHorizontal,
  Paperclip,
  Plus,
  Settings,
  Square,
  Terminal,
  X,
  XCircle,
} from "lucide-react";
import { create } from "zustand";
import { Badge, Button, IconButton, ResizeHandle, Spinner, cn } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { describeSession } from "../../terminal/store/commandRunner";
import { recentOutput } from "../../terminal/output/channel";
import { zuzizAttachmentStore } from "../../preview/store/previewStore";
import { useServiceEnabled } from "../../shell/store/services";
import { registerComposerInsert } from "../../dictation/store/dictation";
import { insertAtSelection, type DictationTarget } from "../../dictation/model/dictation";
import { DictationPill, MicButton } from "../../dictation/view/DictationOverlay";
import { useVaultState } from "../../vault/view/MasterPasswordSection";
import { NO_KEYRING_MESSAGE, KEYRING_API_KEYS_NOTE, protectionOf } from "../../vault/model/wording";
import type { CommandBlock, ZuzizAttachment, ZuzizMessage } from "../model/conversation";
import { WELCOME_ID } from "../model/conversation";
import { FAMILY_FIELDS, KEY_PAGES, PROVIDERS, effectiveModel, providerRow, type CloudFamily, type ZuzizProvider } from "../model/providers";
import { parseReply } from "../model/reply";
import { autoRunNoteLine, riskLine, riskReasons, statusText } from "../model/blocks";
import {
  MAX_PANEL_WIDTH,
  MIN_PANEL_WIDTH,
  PANEL_WIDTH,
  QUICK_PROMPTS,
  SEND_RESULTS_TEXT,
  completionsFor,
  formatTokens,
  formatUsd,
  grouped,
  parseMarkdown,
  wrapIndex,
  type Inline,
} from "../model/panel";
import { clearConversation, exportConversation, loadHistoryTask, sendMessage, stopGeneration } from "../store/conversation";
import { executePendingCommand, setExecutionMode, skipPendingCommand, stopWaitingForCommand, toggleCommandOutput } from "../store/blocks";
import { openKeyPage } from "../store/listModels";
import { saveProviderConfig, setSelectedModel, useZuzizStore } from "../store/zuzizStore";
import { AI_USAGE_SERVICE } from "../store/usageLimits";
import { openUsageDialog } from "../store/usage";
import { ZuzizLimitBanner } from "./LimitBanner";

type MenuName = "history" | "more" | "session" | "model" | "mode" | "context";

const KEY_CARD_NAMES: Record<CloudFamily, string> = { anthropic: "Anthropic", gemini: "Google Gemini", openai: "OpenAI", xai: "xAI" };
export const AUTO_RUN_BANNER = "Auto-run is on. Read-only commands (ls, df, logs, git status...) run in your terminal without asking; anything else waits for you.";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function useMenus() {
  const [menu, setMenu] = useState<MenuName | null>(null);
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (!t?.closest?.("[data-zuziz-menu]")) setMenu(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setMenu(null);
      }
    };
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [menu]);
  const toggle = (m: MenuName) => setMenu((cur) => (cur === m ? null : m));
  return { menu, setMenu, toggle };
}

function Menu({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div role="menu" aria-label={label} className={cn("absolute z-30 min-w-56 rounded-md border border-line bg-surface p-1 shadow-lg", className)}>
      <div className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted">{label}</div>
      {children}
    </div>
  );
}

function MenuItem({ onClick, children, disabled, checked }: { onClick: () => void; children: ReactNode; disabled?: boolean; checked?: boolean }) {
  return (
    <button
      type="button"
      role={checked === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={checked}
      disabled={disabled}
      onClick={onClick}
      className="flex w-full flex-col items-start rounded px-2 py-1.5 text-left text-xs hover:bg-hover disabled:opacity-50"
    >
      {children}
    </button>
  );
}

export function ZuzizPanel() {
  const isOpen = useZuzizStore((s) => s.isOpen);
  const width = useZuzizStore((s) => s.width);
  const expanded = useZuzizStore((s) => s.isExpanded);
  const pending = zuzizAttachmentStore((s) => s.pending);
  useEffect(() => {
    if (pending) useZuzizStore.getState().setOpen(true);
  }, [pending]);
  if (!isOpen) return null;
  return (
    <aside
      aria-label="Viruz"
      data-zuziz-panel=""
      className={cn("absolute inset-y-0 right-0 z-20 flex flex-col border-l border-line bg-surface", expanded && "left-0 border-l-0")}
      style={expanded ? undefined : { width }}
    >
      {!expanded && (
        <ResizeHandle
          className="absolute inset-y-0 left-0 -translate-x-1/2"
          width={width}
          edge="left"
          min={MIN_PANEL_WIDTH}
          max={MAX_PANEL_WIDTH}
          defaultWidth={PANEL_WIDTH}
          label="Resize Viruz panel"
          onCommit={(w) => useZuzizStore.getState().setWidth(w)}
        />
      )}
      <PanelBody expanded={expanded} />
    </aside>
  );
}

function PanelBody({ expanded }: { expanded: boolean }) {
  const menus = useMenus();
  return (
    <div className={cn("flex min-h-0 flex-1 flex-col", expanded && "mx-auto w-full max-w-3xl")}>
      <Header menus={menus} />
      <Conversation />
      <Composer menus={menus} />
    </div>
  );
}

function Header({ menus }: { menus: ReturnType<typeof useMenus> }) {
  const messages = useZuzizStore((s) => s.messages);
  const tasks = useZuzizStore((s) => s.taskHistory);
  const current = useZuzizStore((s) => s.currentTaskId);
  const generating = useZuzizStore((s) => s.isGenerating);
  const expanded = useZuzizStore((s) => s.isExpanded);
  const usageOn = useServiceEnabled(AI_USAGE_SERVICE);
  const first = messages.find((m) => m.role === "user")?.content;
  const pick = (f: () => void) => () => {
    menus.setMenu(null);
    f();
  };
  return (
    <header className="relative flex shrink-0 items-center gap-1 border-b border-line px-3 py-2">
      <div className="min-w-0 flex-1">
        <h2 className="text-sm font-semibold">Viruz</h2>
        {first && (
          <p className="truncate text-xs text-muted" title={first}>
            {first}
          </p>
        )}
      </div>
      <IconButton size="sm" label="New chat" icon={<Plus />} onClick={() => clearConversation()} />
      <div data-zuziz-menu="" className="relative">
        <IconButton size="sm" label="Chat history" icon={<History />} active={menus.menu === "history"} onClick={() => menus.toggle("history")} />
        {menus.menu === "history" && (
          <Menu label="Recent chats" className="right-0 top-8 max-h-80 w-72 overflow-auto">
            {tasks.length === 0 && <p className="px-2 py-1.5 text-xs text-muted">No past chats yet</p>}
            {tasks.map((t) => (
              <MenuItem key={t.id} disabled={generating} checked={t.id === current} onClick={pick(() => loadHistoryTask(t.id))}>
                <span className="w-full truncate">{t.title}</span>
                <span className="text-[11px] text-muted">{new Date(t.timestamp).toLocaleString()}</span>
              </MenuItem>
            ))}
          </Menu>
        )}
      </div>
      <IconButton size="sm" label="Viruz settings" icon={<Settings />} onClick={() => useZuzizStore.getState().setSettingsModalOpen(true)} />
      <div data-zuziz-menu="" className="relative">
        <IconButton size="sm" label="More" icon={<MoreHorizontal />} active={menus.menu === "more"} onClick={() => menus.toggle("more")} />
        {menus.menu === "more" && (
          <Menu label="More" className="right-0 top-8">
            <MenuItem onClick={pick(() => useZuzizStore.getState().toggleExpanded())}>
              <span className="inline-flex items-center gap-2">
                {expanded ? <Minimize2 className="size-3.5" /> : <Maximize2 className="size-3.5" />}
                {expanded ? "Restore panel width" : "Expand panel"}
              </span>
            </MenuItem>
            <MenuItem onClick={pick(() => void exportConversation().catch((e) => console.warn("Could not export the chat:", e)))}>Export chat</MenuItem>
            {usageOn && <MenuItem onClick={pick(() => openUsageDialog())}>Usage</MenuItem>}
          </Menu>
        )}
      </div>
      <IconButton size="sm" label="Close Viruz" icon={<X />} onClick={() => useZuzizStore.getState().setOpen(false)} />
    </header>
  );
}

// ---- conversation ----

function InlineSpans({ spans }: { spans: Inline[] }) {
  return (
    <>
      {spans.map((s, i) =>
        s.kind === "code" ? (
          <code key={i} className="rounded bg-canvas px-1 font-mono text-[0.9em]">
            {s.text}
          </code>
        ) : s.kind === "bold" ? (
          <strong key={i}>{s.text}</strong>
        ) : s.kind === "ip" ? (
          <span key={i} className="font-mono">
            {s.text}
          </span>
        ) : (
          <Fragment key={i}>{s.text}</Fragment>
        ),
      )}
    </>
  );
}

export function LightMarkdown({ text }: { text: string }) {
  return (
    <div className="flex flex-col gap-2">
      {parseMarkdown(text).map((b, i) => {
        if (b.kind === "heading")
          return (
            <p key={i} className="font-semibold">
              <InlineSpans spans={b.inline} />
            </p>
          );
        if (b.kind === "paragraph")
          return (
            <p key={i}>
              {b.lines.map((l, j) => (
                <Fragment key={j}>
                  {j > 0 && <br />}
                  <InlineSpans spans={l} />
                </Fragment>
              ))}
            </p>
          );
        const Tag = b.ordered ? "ol" : "ul";
        return (
          <Tag key={i} className={cn("ml-5 flex flex-col gap-1", b.ordered ? "list-decimal" : "list-disc")}>
            {b.items.map((item, j) => (
              <li key={j}>
                {item.map((l, k) => (
                  <Fragment key={k}>
                    {k > 0 && <br />}
                    <InlineSpans spans={l} />
                  </Fragment>
                ))}
              </li>
            ))}
          </Tag>
        );
      })}
    </div>
  );
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      aria-label={copied ? "Copied" : label}
      title={copied ? "Copied" : label}
      className="inline-flex items-center gap-1 rounded px-1 text-[11px] text-muted hover:bg-hover hover:text-fg"
      onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined)}
    >
      {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
      {copied && "Copied"}
    </button>
  );
}

function Conversation() {
  const messages = useZuzizStore((s) => s.messages);
  const generating = useZuzizStore((s) => s.isGenerating);
  const selected = useZuzizStore((s) => s.selectedModel);
  const ref = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !nearBottom.current) return;
    const smooth = typeof matchMedia === "function" && !matchMedia("(prefers-reduced-motion: reduce)").matches;
    el.scrollTo?.({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  }, [messages]);
  const row = providerRow(selected);
  const hasUser = messages.some((m) => m.role === "user");
  const last = [...messages].reverse().find((m) => m.role === "assistant");
  const blocks = last?.commands ?? [];
  const showSend =
    !generating &&
    row.isLLM &&
    last !== undefined &&
    blocks.length > 0 &&
    blocks.every((b) => b.status !== "pending" && b.status !== "running") &&
    blocks.some((b) => b.status !== "skipped");
  return (
    <div
      ref={ref}
      className="min-h-0 flex-1 overflow-y-auto px-3 py-3 text-sm select-text"
      onScroll={(e) => {
        const el = e.currentTarget;
        nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
      }}
    >
      <div className="flex flex-col gap-4">
        {messages.map((m) => (m.role === "user" ? <UserMessage key={m.id} m={m} /> : <Reply key={m.id} m={m} />))}
        {!hasUser && !generating && (
          <section aria-label="Quick prompts" className="flex flex-col gap-1">
            <h3 className="text-xs font-medium text-muted">Quick prompts</h3>
            {QUICK_PROMPTS.map((p) => (
              <button
                key={p.label}
                type="button"
                className="flex flex-col items-start rounded-md border border-line px-2 py-1.5 text-left hover:bg-hover"
                onClick={() => composerText.set(p.text)}
              >
                <span className="font-mono text-xs">{p.label}</span>
                <span className="text-xs text-muted">{p.description}</span>
              </button>
            ))}
          </section>
        )}
        {showSend && (
          <div>
            <Button size="sm" onClick={() => void sendMessage(SEND_RESULTS_TEXT)}>
              {"Send results to " + row.name}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

function UserMessage({ m }: { m: ZuzizMessage }) {
  return (
    <div className="ml-6 flex flex-col gap-1 rounded-lg bg-canvas px-3 py-2" data-message-role="user">
      <p className="whitespace-pre-wrap break-words">{m.content}</p>
      {m.attachment && (
        <details className="text-xs">
          <summary className="cursor-pointer text-muted">{m.attachment.label}</summary>
          <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap font-mono text-[11px]">{m.attachment.text}</pre>
        </details>
      )}
      {m.redactedCount ? <p className="text-[11px] text-muted">{m.redactedCount === 1 ? "1 secret hidden" : m.redactedCount + " secrets hidden"}</p> : null}
    </div>
  );
}

export function replyTokenTexts(m: ZuzizMessage, row: ZuzizProvider): { line: string; tooltip: string } | null {
  const t = m.tokens;
  if (!t) return null;
  let line = formatTokens(t.input) + " in · " + formatTokens(t.output) + " out";
  if (t.usd !== undefined && t.usd > 0) line += " · " + formatUsd(t.usd);
  const tip = [grouped(t.input) + " input tokens" + (t.cached ? " (" + grouped(t.cached) + " from the prompt cache)" : ""), grouped(t.output) + " output tokens"];
  tip.push(t.usd === undefined ? "Cost unknown for this model" : row.isLocal ? "Free (local model)" : "About " + formatUsd(t.usd));
  return { line, tooltip: tip.join("\n") };
}

function Reply({ m }: { m: ZuzizMessage }) {
  const selected = useZuzizStore((s) => s.selectedModel);
  const row = providerRow(selected);
  if (m.isStreaming)
    return (
      <div className="flex items-center gap-2 text-muted" role="status">
        <Spinner className="size-3.5" />
        {"Waiting for " + (m.modelName || "the model")}
      </div>
    );
  const tokens = replyTokenTexts(m, row);
  const blocks = m.commands ?? [];
  let n = 0;
  const parts = parseReply(m.content).map((p, i) => {
    if (p.kind === "text") return <LightMarkdown key={i} text={p.text} />;
    if (p.kind === "code")
      return (
        <div key={i} className="rounded-md border border-line bg-canvas">
          <div className="flex items-center justify-between px-2 py-1 text-[11px] text-muted">
            {p.language || "text"}
            <CopyButton text={p.code} label="Copy code" />
          </div>
          <pre className="overflow-auto px-2 pb-2 font-mono text-xs">{p.code}</pre>
        </div>
      );
    const b = blocks[n++];
    return b ? <Block key={i} messageId={m.id} b={b} /> : null;
  });
  const extra = blocks.slice(n);
  return (
    <div className={cn("flex flex-col gap-2", m.id === WELCOME_ID && "text-muted", m.isError && "text-danger")} data-message-role="assistant">
      {m.id !== WELCOME_ID && (m.modelName || tokens) && (
        <div className="flex items-center gap-2 text-[11px] text-muted">
          {m.isError && <XCircle className="size-3.5 text-danger" aria-hidden="true" />}
          {m.modelName && <span>{m.modelName}</span>}
          {tokens && <span title={tokens.tooltip}>{tokens.line}</span>}
        </div>
      )}
      {parts}
      {extra.map((b) => (
        <Block key={b.id} messageId={m.id} b={b} />
      ))}
    </div>
  );
}

function Block({ messageId, b }: { messageId: string; b: CommandBlock }) {
  const locked = useZuzizStore((s) => s.isGenerating && s.executionMode === "auto");
  const hasDetail = b.output !== undefined || !!b.note;
  const open = hasDetail && b.isOutputExpanded;
  const toggle = () => toggleCommandOutput(messageId, b.id);
  const seconds = b.durationMs !== undefined ? (b.durationMs / 1000).toFixed(1) : null;
  return (
    <div className="group rounded-md border border-line bg-canvas text-xs" data-command-block={b.id} data-status={b.status}>
      <div
        className={cn("flex items-center gap-1.5 px-2 py-1.5", hasDetail && "cursor-pointer")}
        {...(hasDetail
          ? {
              role: "button",
              tabIndex: 0,
              "aria-expanded": open,
              "aria-label": (open ? "Hide output of " : "Show output of ") + b.command,
              onClick: toggle,
              onKeyDown: (e: React.KeyboardEvent) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  toggle();
                }
              },
            }
          : {})}
      >
        {hasDetail ? open ? <ChevronDown className="size-3.5 shrink-0" /> : <ChevronRight className="size-3.5 shrink-0" /> : <Terminal className="size-3.5 shrink-0 text-muted" />}
        <code className={cn("min-w-0 flex-1 truncate font-mono", b.status === "skipped" && "text-muted")}>{"$ " + b.command}</code>
        {b.crossSession && (
          <span title={"Runs in " + b.targetHost}>
            <Badge>{b.targetHost}</Badge>
          </span>
        )}
        {b.risk && (
          <span title={riskReasons(b.risk)}>
            <Badge tone={b.risk.level === "danger" ? "danger" : "warning"}>{b.risk.level === "danger" ? "Dangerous" : "Risky"}</Badge>
          </span>
        )}
        <span className="inline-flex items-center gap-1 text-muted" data-block-status="">
          {b.status === "running" && <Spinner className="size-3" />}
          {statusText(b)}
        </span>
        <span className="hidden group-hover:inline-flex" onClick={(e) => e.stopPropagation()}>
          <CopyButton text={b.command} label="Copy command" />
        </span>
      </div>
      {b.status === "pending" && (
        <div className="flex flex-col gap-1.5 border-t border-line px-2 py-1.5">
          {b.risk ? (
            <p className={b.risk.level === "danger" ? "text-danger" : "text-warning"}>{riskLine(b.risk)}</p>
          ) : b.autoRunNote ? (
            <p className="text-warning">{autoRunNoteLine(b.autoRunNote)}</p>
          ) : null}
          <div className="flex items-center gap-2">
            <span className="flex-1 text-muted">{"Run in " + b.targetHost + "?"}</span>
            <Button size="sm" variant="ghost" disabled={locked} onClick={() => skipPendingCommand(messageId, b.id)}>
              Skip
            </Button>
            <Button size="sm" variant="primary" disabled={locked} onClick={() => void executePendingCommand(messageId, b.id)}>
              Run
            </Button>
          </div>
        </div>
      )}
      {b.status === "running" && (
        <div className="flex items-center gap-2 border-t border-line px-2 py-1.5">
          <span className="flex-1 text-muted">{"Waiting for exit status in " + b.targetHost}</span>
          <Button size="sm" variant="ghost" onClick={() => stopWaitingForCommand(b.id)}>
            Stop waiting
          </Button>
        </div>
      )}
      {open && (
        <div className="flex flex-col gap-1 border-t border-line px-2 py-1.5">
          {b.output ? (
            <pre className="max-h-60 overflow-auto whitespace-pre-wrap font-mono text-[11px]" data-block-output="">
              {b.output}
            </pre>
          ) : b.status === "completed" || b.status === "failed" ? (
            <p className="text-muted">No output</p>
          ) : null}
          {b.note && (
            <p className="flex items-start gap-1 text-warning">
              <AlertTriangle className="mt-0.5 size-3 shrink-0" aria-hidden="true" />
              {b.note}
            </p>
          )}
          {seconds !== null && <p className="text-[11px] text-muted">{b.targetHost + " · " + seconds + "s"}</p>}
        </div>
      )}
      {(b.status === "failed" || b.status === "timeout") && (
        <div className="border-t border-line px-2 py-1.5">
          <Button size="sm" disabled={locked} onClick={() => void executePendingCommand(messageId, b.id)}>
            Run again
          </Button>
        </div>
      )}
    </div>
  );
}

// ---- composer ----

// The composer's text, shared so that the quick prompts of the conversation can fill it.
const composerStore = create<{ text: string }>(() => ({ text: "" }));
export const composerText = { set: (text: string) => composerStore.setState({ text }) };

function sessionName(s: { customName?: string; name?: string } | undefined): string {
  return s?.customName || s?.name || "";
}

function sessionDescription(s: { isLocalFolder?: boolean; projectPath?: string; host?: string; username?: string; status: string }): string {
  let d: string;
  if (s.isLocalFolder || !s.host || s.host === "localhost" || s.host === "127.0.0.1") d = s.projectPath || "Local";
  else d = (s.username ? s.username + "@" : "") + s.host;
  return s.status === "connected" ? d : d + " · " + s.status;
}

function chooseSession(id: string): void {
  const t = useTerminalStore.getState();
  const w = t.workspaces.find((ws) => ws.sessionIds.includes(id));
  if (w) t.setActiveWorkspace(w.id);
  else t.reattachSession(id);
  useTerminalStore.getState().setActiveSession(id);
}

function savedHostList(): ZuzizAttachment | string {
  const hosts = useTerminalStore.getState().savedHosts;
  if (hosts.length === 0) return "You have no saved hosts.";
  const lines = hosts.map(
    (h) => `- ${h.name ?? h.host ?? ""}: ${h.username ?? ""}@${h.host ?? ""}:${h.port ?? 22}` + (h.group ? ` (group: ${h.group})` : ""),
  );
  return { label: `Saved host list (${hosts.length} hosts, no credentials)`, text: lines.join("\n") };
}

export function activeOutputAttachment(): ZuzizAttachment | string {
  if (!isDesktop()) return "Terminal output is only available in the Quenvel desktop app.";
  const t = useTerminalStore.getState();
  const s = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  if (!s) return "No terminal session is active. Open or focus a session first.";
  const name = sessionName(s) || describeSession(s);
  const text = recentOutput(s.id, 6000);
  if (!text.trim()) return `No output has been captured from ${name} yet.`;
  return { label: "Recent output of " + name, text };
}

function KeyCard({ row }: { row: ZuzizProvider }) {
  const locked = useZuzizStore((s) => s.isVaultLocked);
  const vault = useVaultState();
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const fields = FAMILY_FIELDS[row.provider as Exclude<typeof row.provider, "playbooks">];
  if (locked)
    return (
      <div className="flex flex-col gap-1 rounded-md border border-line p-2 text-xs" data-key-card="">
        <p className="font-medium">Vault is locked</p>
        <p className="text-muted">{`Unlock it to use your saved ${row.name} API key`}</p>
        <div>
          <Button size="sm" onClick={() => useTerminalStore.getState().setVaultModalOpen(true)}>
            Unlock vault
          </Button>
        </div>
      </div>
    );
  const family = row.provider as CloudFamily;
  const p = protectionOf(vault);
  const noProtection = p === "none";
  const line = p === "encrypted" ? "Saved to your vault, encrypted with your master password" : KEYRING_API_KEYS_NOTE;
  return (
    <div className="flex flex-col gap-1.5 rounded-md border border-line p-2 text-xs" data-key-card="">
      <p className="font-medium">{`Add your ${KEY_CARD_NAMES[family] ?? row.name} API key`}</p>
      <p className="text-muted">{`${row.name} needs it before you can send messages`}</p>
      {family in KEY_PAGES && (
        <div>
          <Button size="sm" variant="ghost" onClick={() => void openKeyPage(KEY_PAGES[family]).catch((e) => setError(message(e)))}>
            Get a key
          </Button>
        </div>
      )}
      <div className="flex gap-2">
        <input
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder="Paste API key"
          aria-label="Paste API key"
          className="min-w-0 flex-1 rounded border border-line bg-canvas px-2 py-1 font-mono"
          value={key}
          onChange={(e) => setKey(e.target.value)}
        />
        <Button
          size="sm"
          variant="primary"
          disabled={key.trim() === ""}
          onClick={() =>
            void saveProviderConfig({}, { [fields.key!]: key.trim() }).then(
              () => setKey(""),
              (e) => setError(message(e)),
            )
          }
        >
          Save key
        </Button>
      </div>
      {error || noProtection ? <p className="text-danger">{error ?? NO_KEYRING_MESSAGE}</p> : <p className="text-muted">{line}</p>}
    </div>
  );
}

const COMPOSER_TARGET: DictationTarget = { kind: "composer" };

function Composer({ menus }: { menus: ReturnType<typeof useMenus> }) {
  const text = composerStore((s) => s.text);
  const setText = (t: string) => composerStore.setState({ text: t });
  const [attachment, setAttachment] = useState<ZuzizAttachment | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [pick, setPick] = useState(0);
  const [completionsClosed, setCompletionsClosed] = useState(false);
  const generating = useZuzizStore((s) => s.isGenerating);
  const mode = useZuzizStore((s) => s.executionMode);
  const selected = useZuzizStore((s) => s.selectedModel);
  const keys = useZuzizStore((s) => s.providerKeys);
  const sessions = useTerminalStore((s) => s.sessions);
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const pending = zuzizAttachmentStore((s) => s.pending);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const fieldId = useId();

  // Dictated text lands at the caret while the composer is shown.
  const dictationOn = useServiceEnabled("voice-dictation");
  useEffect(() => {
    if (!dictationOn) return;
    registerComposerInsert((t) => {
      const el = fieldRef.current;
      const current = composerStore.getState().text;
      const r = insertAtSelection(current, el?.selectionStart ?? current.length, el?.selectionEnd ?? current.length, t);
      composerStore.setState({ text: r.value });
      requestAnimationFrame(() => {
        el?.focus();
        el?.setSelectionRange(r.caret, r.caret);
      });
    });
    return () => registerComposerInsert(null);
  }, [dictationOn]);

  useEffect(() => {
    if (!pending) return;
    setAttachment(pending);
    zuzizAttachmentStore.getState().setPending(null);
  }, [pending]);

  const row = providerRow(selected);
  const keyField = row.provider === "playbooks" ? undefined : FAMILY_FIELDS[row.provider].key;
  const keyMissing = row.requiresKey && !!keyField && !keys[keyField];
  const modelLabel = row.isLLM ? (effectiveModel(row, keys) ?? row.name) : "Playbooks";
  const active = activeId ? sessions[activeId] : undefined;
  const list = Object.values(sessions);
  const completions = completionsClosed
    ? null
    : completionsFor(text, {
        openSessions: list.map((s) => ({ name: sessionName(s) || describeSession(s), host: s.host ?? "" })),
        savedHosts: savedHosts.map((h) => ({ name: h.name ?? h.host ?? "", username: h.username ?? "", host: h.host ?? "" })),
      });
  const canSend = (text.trim() !== "" || !!attachment) && !generating && !keyMissing;

  const send = () => {
    if (!canSend) return;
    const t = text;
    const a = attachment ?? undefined;
    setText("");
    setAttachment(null);
    setStatus(null);
    menus.setMenu(null);
    void sendMessage(t, a);
  };
  const applyCompletion = (i: number) => {
    if (!completions) return;
    setText(completions.items[wrapIndex(i, completions.items.length)].apply(text));
    setPick(0);
    fieldRef.current?.focus();
  };
  const attach = (get: () => ZuzizAttachment | string) => {
    menus.setMenu(null);
    const r = get();
    if (typeof r === "string") setStatus(r);
    else {
      setAttachment(r);
      setStatus(null);
    }
  };
  const usageOn = useServiceEnabled(AI_USAGE_SERVICE);
  const pill = tokenPill(useZuzizStore((s) => s.messages), usageOn);

  return (
    <div className="relative shrink-0 border-t border-line px-3 py-2 text-xs" data-dictation-composer="">
      {status && (
        <div className="mb-2 flex items-center gap-2 text-warning" role="status">
          <span className="flex-1">{status}</span>
          <button type="button" className="underline" onClick={() => setStatus(null)}>
            Dismiss
          </button>
        </div>
      )}
      <ZuzizLimitBanner />
      {keyMissing && (
        <div className="mb-2">
          <KeyCard row={row} />
        </div>
      )}
      {mode === "auto" && <p className="mb-2 text-warning">{AUTO_RUN_BANNER}</p>}
      {dictationOn && (
        <div className="mb-2 flex justify-end empty:hidden">
          <DictationPill target={COMPOSER_TARGET} />
        </div>
      )}
      {completions && (
        <div role="listbox" aria-label={completions.title} className="mb-2 rounded-md border border-line bg-surface p-1">
          <div className="px-2 py-1 text-[11px] font-medium text-muted">{completions.title}</div>
          {completions.items.map((c, i) => (
            <button
              key={c.label}
              type="button"
              role="option"
              aria-selected={i === wrapIndex(pick, completions.items.length)}
              className={cn("flex w-full items-center gap-2 rounded px-2 py-1 text-left", i === wrapIndex(pick, completions.items.length) && "bg-hover")}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => applyCompletion(i)}
            >
              <span className="font-mono">{c.label}</span>
              <span className="truncate text-muted">{c.description}</span>
            </button>
          ))}
        </div>
      )}
      <div className="flex flex-col gap-1.5 rounded-md border border-line bg-canvas p-2">
        <div className="flex flex-wrap items-center gap-1.5">
          <div data-zuziz-menu="" className="relative">
            <button
              type="button"
              disabled={list.length === 0}
              className="inline-flex items-center gap-1 rounded border border-line px-1.5 py-0.5 disabled:opacity-50"
              title={active ? `Commands run in ${sessionName(active) || describeSession(active)}. Click to choose another session` : "No active terminal session. Open one to run commands."}
              onClick={() => menus.toggle("session")}
            >
              <Terminal className="size-3" />
              {active ? sessionName(active) || describeSession(active) : "No active session"}
            </button>
            {menus.menu === "session" && (
              <Menu label="Run commands in" className="bottom-7 left-0 w-64">
                {list.map((s) => (
                  <MenuItem
                    key={s.id}
                    checked={s.id === activeId}
                    onClick={() => {
                      menus.setMenu(null);
                      chooseSession(s.id);
                    }}
                  >
                    <span>{sessionName(s) || describeSession(s)}</span>
                    <span className="text-[11px] text-muted">{sessionDescription(s)}</span>
                  </MenuItem>
                ))}
              </Menu>
            )}
          </div>
          {attachment && (
            <span className="inline-flex items-center gap-1 rounded border border-line px-1.5 py-0.5" data-attachment-chip="">
              <Paperclip className="size-3" />
              <span className="max-w-48 truncate">{attachment.label}</span>
              <span className="text-muted">{attachment.image ? "image" : grouped(attachment.text.length) + " chars"}</span>
              <button type="button" aria-label="Remove attachment" title="Remove attachment" onClick={() => setAttachment(null)}>
                <X className="size-3" />
              </button>
            </span>
          )}
        </div>
        <textarea
          id={fieldId}
          ref={fieldRef}
          rows={2}
          aria-label={"Message " + modelLabel}
          placeholder={keyMissing ? "Add an API key above to start" : `Ask ${row.isLLM ? row.name : "Playbooks"}, / for quick prompts`}
          disabled={keyMissing}
          className="max-h-48 min-h-10 resize-none bg-transparent text-sm outline-none [field-sizing:content]"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setCompletionsClosed(false);
            setPick(0);
          }}
          onKeyDown={(e) => {
            if (completions) {
              if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                setPick((p) => wrapIndex(p + (e.key === "ArrowDown" ? 1 : -1), completions.items.length));
                return;
              }
              if ((e.key === "Enter" && !e.shiftKey) || e.key === "Tab") {
                e.preventDefault();
                applyCompletion(pick);
                return;
              }
              if (e.key === "Escape") {
                e.preventDefault();
                setCompletionsClosed(true);
                return;
              }
            }
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            } else if (e.key === "Escape" && generating) {
              e.preventDefault();
              stopGeneration();
            }
          }}
        />
        <div className="flex flex-wrap items-center gap-1.5">
          <div data-zuziz-menu="" className="relative">
            <IconButton size="sm" label="Add context" icon={<Plus />} active={menus.menu === "context"} onClick={() => menus.toggle("context")} />
            {menus.menu === "context" && (
              <Menu label="Add context" className="bottom-8 left-0 w-64">
                <MenuItem onClick={() => attach(activeOutputAttachment)}>
                  <span>Active terminal output</span>
                  <span className="text-[11px] text-muted">Last 6,000 characters of the focused session</span>
                </MenuItem>
                <MenuItem onClick={() => attach(savedHostList)}>
                  <span>Saved host list</span>
                  <span className="text-[11px] text-muted">Names and addresses, no credentials</span>
                </MenuItem>
              </Menu>
            )}
          </div>
          <div data-zuziz-menu="" className="relative">
            <button
              type="button"
              className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover"
              title={row.isLLM ? "Model" : "Not an AI model"}
              onClick={() => menus.toggle("model")}
            >
              <Bot className="size-3" />
              {modelLabel}
              <ChevronDown className="size-3" />
            </button>
            {menus.menu === "model" && (
              <Menu label="AI models" className="bottom-7 left-0 w-64">
                {PROVIDERS.filter((p) => p.isLLM).map((p) => (
                  <ModelRow key={p.id} p={p} selected={p.id === selected} close={() => menus.setMenu(null)} />
                ))}
                <div className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted">Without AI</div>
                {PROVIDERS.filter((p) => !p.isLLM).map((p) => (
                  <ModelRow key={p.id} p={p} selected={p.id === selected} close={() => menus.setMenu(null)} />
                ))}
                <MenuItem
                  onClick={() => {
                    menus.setMenu(null);
                    useZuzizStore.getState().setSettingsModalOpen(true);
                  }}
                >
                  Manage API keys
                </MenuItem>
              </Menu>
            )}
          </div>
          <div data-zuziz-menu="" className="relative">
            <button
              type="button"
              className={cn("inline-flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover", mode === "auto" && "text-warning")}
              title={mode === "auto" ? "Auto-run: read-only commands run without asking" : "Confirm: nothing runs until you press Run"}
              onClick={() => menus.toggle("mode")}
            >
              {mode === "auto" ? "Auto-run" : "Confirm"}
              <ChevronDown className="size-3" />
            </button>
            {menus.menu === "mode" && (
              <Menu label="Run mode" className="bottom-7 left-0 w-72">
                <MenuItem checked={mode === "confirm"} onClick={() => (menus.setMenu(null), setExecutionMode("confirm"))}>
                  <span>Confirm</span>
                  <span className="text-[11px] text-muted">Nothing runs until you press Run. Recommended</span>
                </MenuItem>
                <MenuItem checked={mode === "auto"} onClick={() => (menus.setMenu(null), setExecutionMode("auto"))}>
                  <span>Auto-run</span>
                  <span className="text-[11px] text-muted">
                    Types read-only commands (ls, df, logs, git status...) into your real terminal without asking. Anything else, steps for other sessions and chats with attached output still wait for you
                  </span>
                </MenuItem>
              </Menu>
            )}
          </div>
          {pill &&
            (usageOn ? (
              <button type="button" className="text-muted hover:text-fg" title={pill.tooltip} onClick={() => openUsageDialog()}>
                {pill.line}
              </button>
            ) : (
              <span className="text-muted" title={pill.tooltip}>
                {pill.line}
              </span>
            ))}
          <span className="flex-1" />
          {dictationOn && <MicButton target={COMPOSER_TARGET} />}
          {generating ? (
            <Button size="sm" icon={<Square />} onClick={() => stopGeneration()}>
              Stop (Esc)
            </Button>
          ) : (
            <Button size="sm" variant="primary" disabled={!canSend} onClick={send}>
              Send
            </Button>
          )}
        </div>
      </div>
      <p className="mt-1 flex gap-3 text-[11px] text-muted">
        <span>Enter send</span>
        <span>Shift Enter new line</span>
        <span>/ prompts</span>
        <span>@ hosts</span>
      </p>
    </div>
  );
}

function ModelRow({ p, selected, close }: { p: ZuzizProvider; selected: boolean; close: () => void }) {
  const keys = useZuzizStore((s) => s.providerKeys);
  const key = p.provider === "playbooks" ? undefined : FAMILY_FIELDS[p.provider].key;
  let hint: string;
  if (p.provider === "playbooks") hint = "Fixed diagnostic commands, no AI";
  else if (p.provider === "ollama") hint = "Runs locally";
  else if (p.provider === "custom") hint = "Your endpoint";
  else hint = key && keys[key] ? "Cloud · key saved" : "Cloud · needs an API key";
  return (
    <MenuItem
      checked={selected}
      onClick={() => {
        close();
        setSelectedModel(p.id);
      }}
    >
      <span>{p.name}</span>
      <span className="text-[11px] text-muted">{hint}</span>
    </MenuItem>
  );
}

export function tokenPill(messages: readonly ZuzizMessage[], usageOn = false): { line: string; tooltip: string } | null {
  const replies = messages.filter((m) => m.role === "assistant" && m.tokens);
  if (replies.length === 0) return null;
  let input = 0;
  let output = 0;
  let usd = 0;
  let unknown = false;
  for (const r of replies) {
    input += r.tokens!.input;
    output += r.tokens!.output;
    if (r.tokens!.usd === undefined) unknown = true;
    else usd += r.tokens!.usd;
  }
  const last = replies[replies.length - 1].tokens!;
  const tip = [
    `This chat: ${grouped(input + output)} tokens over ${replies.length} ${replies.length === 1 ? "reply" : "replies"}`,
    `${grouped(input)} input, ${grouped(output)} output`,
    `Context on the last reply: ${grouped(last.input)} tokens`,
  ];
  if (unknown) tip.push("Cost unknown for some replies");
  else if (usd > 0) tip.push("About " + formatUsd(usd));
  if (usageOn) tip.push("Click for usage across all chats");
  return { line: formatTokens(input + output) + " tokens", tooltip: tip.join("\n") };
}
