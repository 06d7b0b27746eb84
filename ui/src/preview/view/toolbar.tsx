// The toolbar page of a web preview window: one row that drives the page view beside it
// through the preview commands. Nothing else of the application starts in this view.
import { StrictMode, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createRoot } from "react-dom/client";
import { ArrowLeft, ArrowRight, Camera, ExternalLink, Loader2, RotateCw, Sparkles } from "lucide-react";
import { postCall } from "../../bridge/transport";
import { IconButton } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { deviceOptionLabel, errorText, isPreviewStart, normalizePreviewAddress, previewDevice, previewDevices, type PreviewStart } from "../model/preview";

export const POLL_MS = 800;
export const NOTICE_MS = 4000;

interface PageState {
  url: string;
  loading: boolean;
}

interface Notice {
  text: string;
  tone: "info" | "error";
}

// Over HTTP only: this view's token may not open the event socket.
async function invokeCommand<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  const reply = await postCall(command, args);
  if (!reply.ok) throw reply.value;
  return reply.value as T;
}

export function PreviewToolbar({ start }: { start: PreviewStart }) {
  const { label } = start;
  const [url, setUrl] = useState(start.url);
  const [field, setField] = useState(start.url);
  const [loading, setLoading] = useState(true);
  const [device, setDevice] = useState("");
  const [notice, setNotice] = useState<Notice | null>(null);
  const [busy, setBusy] = useState(false);
  const editing = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    const poll = () => {
      invokeCommand<PageState>("web_preview_state", { label }).then(
        (s) => {
          if (!live) return;
          setLoading(s.loading);
          setUrl(s.url);
          if (!editing.current) setField(s.url);
        },
        () => {},
      );
    };
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [label]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const run = (p: Promise<unknown>) => p.catch((e) => setNotice({ text: errorText(e), tone: "error" }));
  const history = (action: "back" | "forward" | "reload") => void run(invokeCommand("web_preview_history", { label, action }));

  const submit = () => {
    editing.current = false;
    if (!normalizePreviewAddress(field)) return;
    void run(
      invokeCommand<string>("web_preview_navigate", { label, url: field }).then((next) => {
        setUrl(next);
        setField(next);
        setLoading(true);
      }),
    );
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
      input.current?.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      setField(url);
      editing.current = false;
      input.current?.blur();
    }
  };

  const chooseDevice = (id: string) => {
    setDevice(id);
    const d = previewDevice(id);
    void run(invokeCommand("web_preview_set_size", { label, width: d.width, height: d.height }));
  };

  const screenshot = (attach: boolean) => {
    setBusy(true);
    invokeCommand<{ path: string }>("web_preview_screenshot", { label, attach })
      .then(
        (s) => setNotice({ text: attach ? "Attached to Viruz in Quenvel" : "Saved " + s.path, tone: "info" }),
        (e) => setNotice({ text: errorText(e), tone: "error" }),
      )
      .finally(() => setBusy(false));
  };

  return (
    <div className="flex h-11 items-center gap-1 border-b border-line bg-panel px-2 text-fg" data-preview-toolbar={label}>
      <IconButton label="Back" icon={<ArrowLeft />} onClick={() => history("back")} />
      <IconButton label="Forward" icon={<ArrowRight />} onClick={() => history("forward")} />
      <IconButton
        label="Reload"
        icon={loading ? <Loader2 className="animate-spin" /> : <RotateCw />}
        aria-busy={loading ? "true" : undefined}
        onClick={() => history("reload")}
      />
      <input
        ref={input}
        aria-label="Address"
        spellCheck={false}
        autoComplete="off"
        className="h-8 min-w-0 flex-1 rounded-md border border-line bg-canvas px-2.5 font-mono text-sm focus:border-ring focus:outline-none"
        value={field}
        onChange={(e) => setField(e.target.value)}
        onFocus={(e) => {
          editing.current = true;
          e.target.select();
        }}
        onBlur={() => {
          editing.current = false;
          setField(url);
        }}
        onKeyDown={onKey}
      />
      {notice && (
        <span
          role="status"
          className={cn("hidden max-w-80 truncate text-xs md:inline", notice.tone === "error" ? "text-danger" : "text-muted")}
          title={notice.text}
        >
          {notice.text}
        </span>
      )}
      <select
        aria-label="Device size"
        className="h-8 rounded-md border border-line bg-canvas px-2 text-sm"
        value={device}
        onChange={(e) => chooseDevice(e.target.value)}
      >
        <option value="" disabled>
          Size
        </option>
        {previewDevices.map((d) => (
          <option key={d.id} value={d.id}>
            {deviceOptionLabel(d, false)}
          </option>
        ))}
      </select>
      <IconButton label="Save screenshot" icon={<Camera />} disabled={busy} onClick={() => screenshot(false)} />
      <IconButton label="Screenshot to Viruz" icon={<Sparkles />} disabled={busy} onClick={() => screenshot(true)} />
      <IconButton label="Open in browser" icon={<ExternalLink />} onClick={() => void run(invokeCommand("web_preview_open_external", { label }))} />
    </div>
  );
}

export function mountPreviewToolbar(start: unknown): void {
  document.documentElement.dataset.view = "preview-toolbar";
  const root = document.getElementById("root");
  if (!root || !isPreviewStart(start)) return;
  createRoot(root).render(
    <StrictMode>
      <PreviewToolbar start={start} />
    </StrictMode>,
  );
}
