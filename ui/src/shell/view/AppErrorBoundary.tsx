import { Component, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle, RefreshCw } from "lucide-react";
import { Button } from "../../kit/ui";

// Local-storage entries that survive "Reset cache": the vault and the two sync states.
export const KEPT_STORAGE_PREFIXES = ["brastonel_vault_", "quenvel_device_sync", "quenvel_agent_bridge"];
// This tab's bridge token lives in session storage; without it the page could not reach the core.
const KEPT_SESSION_KEYS = ["quenvel_bridge_token"];
const STACK_PREVIEW_CHARS = 600;

function keepEntries(storage: Storage, keep: (key: string) => boolean): [string, string][] {
  const kept: [string, string][] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && keep(key)) kept.push([key, storage.getItem(key) ?? ""]);
  }
  return kept;
}

export function resetCache(): void {
  try {
    const kept = keepEntries(localStorage, (k) => KEPT_STORAGE_PREFIXES.some((p) => k.startsWith(p)));
    localStorage.clear();
    for (const [k, v] of kept) localStorage.setItem(k, v);
  } catch {
    // Best effort: the reload below still happens.
  }
  try {
    const kept = keepEntries(sessionStorage, (k) => KEPT_SESSION_KEYS.includes(k));
    sessionStorage.clear();
    for (const [k, v] of kept) sessionStorage.setItem(k, v);
  } catch {
    // Same.
  }
}

interface State {
  hasError: boolean;
  error: Error | null;
  errorInfo: ErrorInfo | null;
}

export class AppErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, errorInfo: ErrorInfo): void {
    console.error("[Uncaught Quenvel Error]:", error, errorInfo);
    this.setState({ errorInfo });
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    const { error, errorInfo } = this.state;
    const stack = (errorInfo?.componentStack ?? "").trim().slice(0, STACK_PREVIEW_CHARS);
    return (
      <div className="flex h-full w-full items-center justify-center bg-canvas p-6 font-sans text-fg">
        <div role="alert" className="w-full max-w-[32rem] rounded-md border border-line bg-surface shadow-modal">
          <div className="flex items-start gap-3 p-5">
            <AlertTriangle className="mt-0.5 size-5 shrink-0 text-danger" aria-hidden="true" />
            <div className="min-w-0 flex-1">
              <h1 className="text-lg font-semibold">Something went wrong</h1>
              <p className="mt-1 text-sm text-muted">Reload to continue. If it keeps happening, reset the cache.</p>
              {error && (
                <div className="mt-3 max-h-40 overflow-auto rounded-md border border-line bg-canvas p-2.5 select-text">
                  <p className="font-mono text-xs text-danger">
                    {error.name}: {error.message}
                  </p>
                  {stack && <pre className="mt-2 whitespace-pre-wrap font-mono text-2xs text-subtle">{stack}</pre>}
                </div>
              )}
            </div>
          </div>
          <div className="flex items-center justify-end gap-2 border-t border-line px-5 py-3">
            <Button
              variant="ghost"
              title="Clears locally cached app state, then reloads"
              onClick={() => {
                resetCache();
                window.location.reload();
              }}
            >
              Reset cache
            </Button>
            <Button variant="primary" icon={<RefreshCw />} onClick={() => window.location.reload()}>
              Reload
            </Button>
          </div>
        </div>
      </div>
    );
  }
}
