// What a reply is made of (text, code and command parts), the system prompt for a turn's target,
// and the built-in playbooks that answer without a model.

export type SessionShellKind = "posix" | "powershell" | "cmd";

export interface TurnTarget {
  sessionId: string;
  label: string;
  shell: SessionShellKind;
}

export type ReplyPart =
  | { kind: "text"; text: string }
  | { kind: "code"; language: string; code: string }
  | { kind: "command"; language: string; command: string; target?: string };

export interface ProposedCommand {
  command: string;
  language: string;
  target?: string;
}

const FENCE = /```([A-Za-z0-9_+-]*)(?:[ \t]+target=([^\s`]+))?[ \t]*\n([\s\S]*?)```/g;
const COMMAND_LANGUAGES = new Set(["bash", "sh", "shell", "zsh", "powershell", "ps1", "pwsh"]);

function stripPrompts(body: string): string {
  const lines = body.split("\n");
  const filled = lines.filter((l) => l.trim() !== "");
  if (filled.length === 0 || !filled.every((l) => /^[ \t]*\$[ \t]/.test(l))) return body;
  return lines.map((l) => l.replace(/^[ \t]*\$[ \t]/, "")).join("\n");
}

export function parseReply(text: string): ReplyPart[] {
  const parts: ReplyPart[] = [];
  let at = 0;
  for (const m of text.matchAll(FENCE)) {
    if (m.index > at) parts.push({ kind: "text", text: text.slice(at, m.index) });
    at = m.index + m[0].length;
    const language = m[1].toLowerCase();
    const body = m[3].replace(/\s+$/, "");
    if (COMMAND_LANGUAGES.has(language) && body.trim() !== "") {
      const part: ReplyPart = { kind: "command", language, command: stripPrompts(body) };
      if (m[2]) part.target = m[2];
      parts.push(part);
    } else parts.push({ kind: "code", language, code: body });
  }
  if (at < text.length) parts.push({ kind: "text", text: text.slice(at) });
  return parts;
}

export function proposedCommands(text: string): ProposedCommand[] {
  return parseReply(text).flatMap((p) =>
    p.kind === "command" ? [{ command: p.command, language: p.language || "bash", ...(p.target ? { target: p.target } : {}) }] : [],
  );
}

// ---- the system prompt ----

export function systemPrompt(target: TurnTarget | null): string {
  const who =
    "You are Viruz, the assistant built into Quenvel, an SSH and terminal client. You help the user understand and operate their servers.";
  let where: string;
  if (!target) where = "No terminal session is currently open in Quenvel, so nothing you suggest can be run until the user opens one.";
  else if (target.shell === "powershell")
    where = `The user's active terminal is ${target.label}, a local Windows PowerShell session. Write commands for PowerShell and tag them \`\`\`powershell.`;
  else if (target.shell === "cmd") where = `The user's active terminal is ${target.label}, a Windows cmd.exe session.`;
  else where = `The user's active terminal is ${target.label}, assumed to be a POSIX shell (bash/zsh). Tag commands \`\`\`bash.`;
  const how =
    "Put each command, or each short sequence of commands meant to run together, in its own fenced code block. Quenvel shows every such block as a step that the user can review and run in the active session, and the user then sees its real output. Put example output, logs and file contents in blocks tagged text, so that they are not taken for commands.";
  const limits =
    "You cannot run anything yourself, and you see the terminal only through output the user attaches or command results sent back to you. Never claim that a command ran and never invent its output. Prefer read-only diagnostic commands first, and point out anything destructive, anything that needs sudo and anything that changes configuration.";
  return [who, where, how, limits].join("\n\n");
}

// ---- built-in playbooks ----

export interface Playbook {
  title: string;
  keywords: readonly string[];
  commands: readonly string[];
}

export const PLAYBOOKS: readonly Playbook[] = [
  {
    title: "System health",
    keywords: ["cpu", "memory", "mem", "ram", "swap", "disk", "disks", "storage", "health", "load", "uptime"],
    commands: ["uptime", "free -h", "df -h -x tmpfs -x devtmpfs", "ps aux --sort=-%cpu | head -n 6", "systemctl --failed --no-pager"],
  },
  {
    title: "Network & ports",
    keywords: ["port", "ports", "firewall", "ufw", "iptables", "netstat", "network", "listening", "socket", "sockets"],
    commands: ["ss -tulpn", "sudo -n ufw status verbose"],
  },
  { title: "Docker", keywords: ["docker", "container", "containers"], commands: ["docker --version", "docker ps -a", "docker system df"] },
  { title: "Recent errors in logs", keywords: ["log", "logs", "error", "errors", "journal", "journalctl"], commands: ["journalctl -p err -n 50 --no-pager"] },
];

export interface PlaybookAnswer {
  content: string;
  commands: ProposedCommand[];
}

function words(text: string): Set<string> {
  return new Set(text.toLowerCase().match(/[a-z0-9]+/g) ?? []);
}

export function playbookReply(text: string, target: TurnTarget | null): PlaybookAnswer {
  const said = words(text);
  const matched = PLAYBOOKS.filter((p) => p.keywords.some((k) => said.has(k)));
  if (matched.length === 0) {
    const topics = PLAYBOOKS.map((p) => "- **" + p.title + "**: " + p.commands.map((c) => "`" + c + "`").join(", "));
    return {
      content: [
        "Built-in Playbooks is not an AI model, so it can't answer free-form requests. It only recognises these topics:",
        "",
        ...topics,
        "",
        'Mention one of them (e.g. "disk", "ports", "docker", "logs"), or choose an AI model in the model menu for anything else.',
      ].join("\n"),
      commands: [],
    };
  }
  const titles = matched.map((p) => p.title).join(", ");
  if (!target)
    return {
      content: `Matched playbook: **${titles}**. Playbook commands run in the active terminal session, and none is open. Open an SSH session and ask again.`,
      commands: [],
    };
  if (target.shell !== "posix")
    return {
      content: `Playbook commands are written for Linux/Unix shells, and the active session (${target.label}) is a Windows shell. Switch to an SSH session, or choose an AI model.`,
      commands: [],
    };
  return {
    content:
      `Playbook: **${titles}** for ${target.label}.\n\n` +
      "These are fixed commands, not AI suggestions. Each one shows its real output and exit status after it runs; the playbook does not interpret the results. To get an explanation, switch to an AI model and send the results.",
    commands: matched.flatMap((p) => p.commands.map((command) => ({ command, language: "bash" }))),
  };
}
