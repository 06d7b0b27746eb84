// The advanced SSH options of a host as they are stored: only what says something.
export interface HostProxy {
  type: "http" | "socks5";
  host: string;
  port: number;
  credentialId?: string;
}
export interface HostEnvVar {
  name: string;
  value: string;
}
export interface HostScriptStep {
  expect: string;
  send: string;
  timeoutSec: number;
}
export interface HostSshAdvanced {
  identityId?: string;
  jumpHostIds?: string[];
  proxy?: HostProxy;
  agentForwarding?: true;
  env?: HostEnvVar[];
  loginScript?: HostScriptStep[];
  certificate?: string;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

// A login-script step's wait in whole seconds, 1 to 600, 10 when it is not a number: the
// editor's rule, kept for steps that arrive by sync or import too.
export function scriptTimeout(value: unknown): number {
  const n = typeof value === "number" || (typeof value === "string" && value.trim() !== "") ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.min(600, Math.max(1, Math.round(n))) : 10;
}

export function cleanSshAdvanced(input: unknown): HostSshAdvanced | undefined {
  if (!input || typeof input !== "object") return undefined;
  const a = input as Record<string, unknown>;
  const out: HostSshAdvanced = {};
  if (str(a.identityId)) out.identityId = str(a.identityId);
  if (Array.isArray(a.jumpHostIds)) {
    const ids = a.jumpHostIds.filter((id): id is string => typeof id === "string" && id !== "");
    if (ids.length > 0) out.jumpHostIds = ids;
  }
  const proxy = a.proxy as Partial<HostProxy> | undefined;
  if (proxy && typeof proxy === "object" && str(proxy.host).trim()) {
    out.proxy = { type: proxy.type === "socks5" ? "socks5" : "http", host: str(proxy.host).trim(), port: Number(proxy.port) || 0 };
    if (str(proxy.credentialId)) out.proxy.credentialId = str(proxy.credentialId);
  }
  if (a.agentForwarding === true) out.agentForwarding = true;
  if (Array.isArray(a.env)) {
    const env = (a.env as Partial<HostEnvVar>[])
      .filter((e) => e && str(e.name).trim())
      .map((e) => ({ name: str(e.name).trim(), value: str(e.value) }));
    if (env.length > 0) out.env = env;
  }
  if (Array.isArray(a.loginScript)) {
    const steps = (a.loginScript as Partial<HostScriptStep>[])
      .filter((s) => s && (str(s.expect).trim() || str(s.send) !== ""))
      .map((s) => ({ expect: str(s.expect), send: str(s.send), timeoutSec: scriptTimeout(s.timeoutSec) }));
    if (steps.length > 0) out.loginScript = steps;
  }
  if (str(a.certificate).trim()) out.certificate = str(a.certificate).trim();
  return Object.keys(out).length > 0 ? out : undefined;
}
