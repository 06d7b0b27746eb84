// Starting agents: the command lines for each kind, quoting, the cd line, the install table and
// what the host probe prints.
import { detectCommand } from "./feed";
import type { AgentKind } from "./profiles";

export function shellQuote(text: string): string {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

export function quotePath(path: string): string {
  const p = path.trim();
  if (p === "~") return "~";
  if (p.startsWith("~/")) return "~/" + shellQuote(p.slice(2));
  return shellQuote(p);
}

export function cdCommand(folder: string, powershell: boolean): string {
  const f = folder.trim();
  if (/^[A-Za-z0-9_~./:\\-]+$/.test(f)) return "cd " + f;
  if (powershell) return "cd '" + f.replace(/'/g, "''") + "'";
  return "cd " + quotePath(f);
}

export function customCommand(template: string, prompt: string): string {
  const t = template.trim();
  const p = prompt.trim();
  const q = p === "" ? "" : shellQuote(p);
  if (t.includes("{prompt}")) return t.split("{prompt}").join(q).replace(/\s+$/, "");
  return q === "" ? t : t + " " + q;
}

export type LaunchKindId = "claude" | "codex" | "gemini" | "opencode" | "aider" | "custom";
export type LaunchMode = "interactive" | "headless";

interface LaunchKind {
  id: LaunchKindId;
  name: string;
  interactive: (q: string) => string;
  headless: (q: string) => string;
}

export const LAUNCH_KINDS: LaunchKind[] = [
  { id: "claude", name: "Claude Code", interactive: (q) => (q ? "claude " + q : "claude"), headless: (q) => "claude -p " + q },
  { id: "codex", name: "Codex", interactive: (q) => (q ? "codex " + q : "codex"), headless: (q) => "codex exec " + q },
  { id: "gemini", name: "Gemini CLI", interactive: (q) => (q ? "gemini -i " + q : "gemini"), headless: (q) => "gemini -p " + q },
  { id: "opencode", name: "opencode", interactive: (q) => (q ? "opencode --prompt " + q : "opencode"), headless: (q) => "opencode run " + q },
  { id: "aider", name: "Aider", interactive: () => "aider", headless: (q) => "aider --yes-always --message " + q },
  { id: "custom", name: "Custom command", interactive: () => "", headless: () => "" },
];

export function commandFor(kind: string, prompt: string, mode: LaunchMode, custom = ""): string {
  if (kind === "custom") return customCommand(custom, prompt);
  const row = LAUNCH_KINDS.find((k) => k.id === kind) ?? LAUNCH_KINDS[0];
  const p = prompt.trim();
  const q = p === "" ? "" : shellQuote(p);
  return mode === "headless" ? row.headless(q || "''") : row.interactive(q);
}

// --- the tag a launch gives its session ---

// The launcher's agent names the status engine follows, and the kind each maps to.
const LAUNCHER_KINDS: Record<string, AgentKind> = {
  claude: "claude", codex: "codex", gemini: "gemini", grok: "grok", cursor: "cursor", custom: "other", aider: "aider", opencode: "opencode",
};

export function launcherKind(name: unknown): AgentKind | null {
  return typeof name === "string" && Object.hasOwn(LAUNCHER_KINDS, name) ? LAUNCHER_KINDS[name] : null;
}

// The agent a launch tags its session with: the one its command line starts when it names one
// (an Aider snippet stored as "codex" still runs aider), else the name it was saved with.
export function launchedAgentName(savedName: string, launchLine: string): string {
  const kind = detectCommand(launchLine)?.kind;
  return kind && kind !== "other" ? kind : savedName;
}

// --- install view ---

export type MethodShell = "posix" | "powershell";

export interface InstallMethod {
  label: string;
  shell: MethodShell;
  command: string;
  note?: string;
}

export interface AgentTool {
  id: string;
  name: string;
  provider: string;
  description: string;
  methods: InstallMethod[];
  run: string;
  version: string;
  binaries: string[];
}

export const CLAUDE_INSTALL_SH = "https://claude.ai/install.sh";
export const CLAUDE_INSTALL_PS1 = "https://claude.ai/install.ps1";
export const CODEX_INSTALL_SH = "https://chatgpt.com/codex/install.sh";
export const CODEX_INSTALL_PS1 = "https://chatgpt.com/codex/install.ps1";
export const GROK_INSTALL_SH = "https://x.ai/cli/install.sh";
export const GROK_INSTALL_PS1 = "https://x.ai/cli/install.ps1";
export const OPENCODE_INSTALL_SH = "https://opencode.ai/install";
export const CURSOR_INSTALL_SH = "https://cursor.com/install";
export const CURSOR_INSTALL_PS1 = "https://cursor.com/install?win32=true";
export const AIDER_INSTALL_SH = "https://aider.chat/install.sh";

const NO_NODE = "Recommended. No Node.js needed";

export const AGENT_TOOLS: AgentTool[] = [
  {
    id: "claude-code", name: "Claude Code", provider: "Anthropic",
    description: "Anthropic agentic coding CLI that reads repos and edits files directly.",
    methods: [
      { label: "Script", shell: "posix", command: "curl -fsSL " + CLAUDE_INSTALL_SH + " | bash", note: NO_NODE },
      { label: "PowerShell", shell: "powershell", command: "irm " + CLAUDE_INSTALL_PS1 + " | iex", note: "Windows. No Node.js needed" },
      { label: "npm", shell: "posix", command: "npm install -g @anthropic-ai/claude-code", note: "Needs Node.js 18+" },
    ],
    run: "claude", version: "claude --version", binaries: ["claude"],
  },
  {
    id: "codex", name: "OpenAI Codex", provider: "OpenAI",
    description: "OpenAI coding agent for the terminal. Signs in with ChatGPT or uses an API key.",
    methods: [
      { label: "Script", shell: "posix", command: "curl -fsSL " + CODEX_INSTALL_SH + " | sh", note: NO_NODE },
      { label: "PowerShell", shell: "powershell", command: 'powershell -ExecutionPolicy ByPass -c "irm ' + CODEX_INSTALL_PS1 + ' | iex"', note: "Windows. No Node.js needed" },
      { label: "npm", shell: "posix", command: "npm install -g @openai/codex" },
      { label: "Homebrew", shell: "posix", command: "brew install --cask codex" },
    ],
    run: "codex", version: "codex --version", binaries: ["codex"],
  },
  {
    id: "grok-build", name: "Grok Build (xAI)", provider: "xAI",
    description: "xAI coding agent for the terminal. Signs in through the browser or uses XAI_API_KEY.",
    methods: [
      { label: "Script", shell: "posix", command: "curl -fsSL " + GROK_INSTALL_SH + " | bash", note: NO_NODE },
      { label: "PowerShell", shell: "powershell", command: "irm " + GROK_INSTALL_PS1 + " | iex", note: "Windows" },
      { label: "npm", shell: "posix", command: "npm install -g @xai-official/grok" },
    ],
    run: "grok", version: "grok --version", binaries: ["grok"],
  },
  {
    id: "gemini-cli", name: "Google Gemini CLI", provider: "Google",
    description: "Google open-source AI agent that brings Gemini into the terminal.",
    methods: [
      { label: "npm", shell: "posix", command: "npm install -g @google/gemini-cli", note: "Needs Node.js 20+. Google offers no install script" },
      { label: "Homebrew", shell: "posix", command: "brew install gemini-cli" },
      { label: "PowerShell", shell: "powershell", command: "npm install -g @google/gemini-cli", note: "Windows. Needs Node.js 20+" },
    ],
    run: "gemini", version: "gemini --version", binaries: ["gemini"],
  },
  {
    id: "opencode", name: "OpenCode", provider: "OpenCode (open source)",
    description: "Open-source coding agent that works with many model providers.",
    methods: [
      { label: "Script", shell: "posix", command: "curl -fsSL " + OPENCODE_INSTALL_SH + " | bash", note: NO_NODE },
      { label: "npm", shell: "posix", command: "npm install -g opencode-ai" },
      { label: "Homebrew", shell: "posix", command: "brew install opencode" },
    ],
    run: "opencode", version: "opencode --version", binaries: ["opencode"],
  },
  {
    id: "cursor-cli", name: "Cursor CLI", provider: "Cursor",
    description: "Cursor's coding agent in the terminal (Agent, Plan and Ask modes).",
    methods: [
      { label: "Script", shell: "posix", command: "curl -fsS " + CURSOR_INSTALL_SH + " | bash", note: "macOS, Linux and WSL" },
      { label: "PowerShell", shell: "powershell", command: "irm '" + CURSOR_INSTALL_PS1 + "' | iex", note: "Windows" },
    ],
    run: "cursor-agent", version: "cursor-agent --version", binaries: ["cursor-agent", "agent"],
  },
  {
    id: "aider", name: "Aider", provider: "Aider (open source)",
    description: "Open-source AI pair programming CLI with git integration. Works with OpenAI, Anthropic and other model APIs.",
    methods: [
      { label: "Script", shell: "posix", command: "curl -LsSf " + AIDER_INSTALL_SH + " | sh", note: "Recommended. Installs its own Python" },
      { label: "pip", shell: "posix", command: "python3 -m pip install aider-install && aider-install", note: "Needs Python 3.8+" },
    ],
    run: "aider", version: "aider --version", binaries: ["aider"],
  },
];

export const PROBED_BINARIES: string[] = [...new Set(AGENT_TOOLS.flatMap((t) => t.binaries))];

// The tool whose "installed" line shows under a snippet: by the program its launch command
// starts when it names one, else by its agent.
const AGENT_TOOL_IDS: Record<string, string> = { claude: "claude-code", codex: "codex", gemini: "gemini-cli", grok: "grok-build", aider: "aider", opencode: "opencode", cursor: "cursor-cli" };

export function toolForSnippet(agent: string | undefined, launchLine: string): AgentTool | undefined {
  const name = launchedAgentName(agent ?? "", launchLine);
  const id = Object.hasOwn(AGENT_TOOL_IDS, name) ? AGENT_TOOL_IDS[name] : undefined;
  return AGENT_TOOLS.find((t) => t.id === id);
}

export function shownMethod(tool: AgentTool, picked: string | undefined, powershell: boolean): InstallMethod {
  const want: MethodShell = powershell ? "powershell" : "posix";
  return tool.methods.find((m) => m.label === picked) ?? tool.methods.find((m) => m.shell === want) ?? tool.methods[0];
}

export const methodPrefix = (m: InstallMethod) => (m.shell === "powershell" ? "PS> " : "$ ");

export function versionText(version: string): string {
  const m = /\d+\.\d+(?:\.\d+)?[A-Za-z0-9.-]*/.exec(version);
  return m ? m[0] : version.slice(0, 24);
}

export interface FoundBinary {
  command: string;
  path: string;
  version?: string;
}

export function readProbe(stdout: string): Record<string, FoundBinary> {
  const found: Record<string, FoundBinary> = {};
  for (const line of stdout.split("\n")) {
    const f = line.replace(/\r$/, "").split("\t");
    if (f.length !== 3 || !f[1].startsWith("/")) continue;
    const entry: FoundBinary = { command: f[0], path: f[1] };
    const v = f[2].trim().replace(/\s+/g, " ").slice(0, 80);
    if (v) entry.version = v;
    found[f[0]] = entry;
  }
  return found;
}

export function foundFor(found: Record<string, FoundBinary> | undefined, tool: AgentTool): FoundBinary | undefined {
  if (!found) return undefined;
  for (const b of tool.binaries) if (Object.hasOwn(found, b)) return found[b];
  return undefined;
}

export const PROBE_SCRIPT = `PATH="$PATH:/usr/local/bin:/usr/bin:/bin"
for d in "$HOME/.local/bin" "$HOME/bin" "$HOME/.claude/local" "$HOME/.npm-global/bin" "$HOME/.bun/bin" "$HOME/.opencode/bin" "$HOME/.grok/bin" "$HOME/.cursor/bin" "$HOME/.codex/bin" "$HOME/.cargo/bin" "$HOME/.volta/bin" "$HOME/.yarn/bin" "$HOME/.deno/bin" /opt/homebrew/bin /snap/bin "$HOME"/.nvm/versions/node/*/bin "$HOME"/.local/share/fnm/node-versions/*/installation/bin; do
  [ -d "$d" ] && PATH="$PATH:$d"
done
to=""
command -v timeout >/dev/null 2>&1 && to="timeout"
if [ -n "\${SHELL:-}" ] && [ -x "$SHELL" ]; then
  if [ -n "$to" ]; then lp=$(timeout 5 "$SHELL" -lc 'printf "%s" "$PATH"' </dev/null 2>/dev/null); else lp=$("$SHELL" -lc 'printf "%s" "$PATH"' </dev/null 2>/dev/null); fi
  case "$lp" in */*) PATH="$PATH:$lp" ;; esac
fi
export PATH
for name in "$@"; do
  p=$(command -v "$name" 2>/dev/null) || continue
  case "$p" in /*) ;; *) continue ;; esac
  if [ -n "$to" ]; then v=$(timeout 8 "$p" --version </dev/null 2>/dev/null | head -n 1); else v=$("$p" --version </dev/null 2>/dev/null | head -n 1); fi
  printf '%s\\t%s\\t%s\\n' "$name" "$p" "$v"
done
exit 0
`;
