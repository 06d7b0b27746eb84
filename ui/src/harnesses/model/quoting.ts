// How a folder and a command are typed into a terminal: POSIX shells and PowerShell.
export type ShellFamily = "posix" | "powershell";

const singleQuoted = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

// A plain folder stands as it is; "~/" stays unquoted so the shell still expands it.
export function quoteFolder(folder: string): string {
  if (/^[A-Za-z0-9_~./-]+$/.test(folder)) return folder;
  if (folder.startsWith("~/")) return "~/" + singleQuoted(folder.slice(2));
  return singleQuoted(folder);
}

// An argument in a callout, quoted only when a shell would read it otherwise.
export function quoteArgument(arg: string): string {
  return /^[A-Za-z0-9_@%+=:,./${}~-]+$/.test(arg) ? arg : singleQuoted(arg);
}

const psQuoted = (text: string) => `'${text.replace(/'/g, "''")}'`;

// A check runs in a subshell (or a pushed location) so the terminal's own folder stays put.
export function checkCommandIn(shell: ShellFamily, folder: string, command: string): string {
  if (shell === "powershell") return `Push-Location -LiteralPath ${psQuoted(folder)}; try { ${command} } finally { Pop-Location }`;
  return `(cd ${quoteFolder(folder)} && ${command})`;
}

// A setup step or tool is typed as the user would: change folder, then run.
export function typedCommandIn(shell: ShellFamily, folder: string, command: string): string {
  if (shell === "powershell") return `Set-Location -LiteralPath ${psQuoted(folder)}; ${command}`;
  return `cd ${quoteFolder(folder)} && ${command}`;
}
