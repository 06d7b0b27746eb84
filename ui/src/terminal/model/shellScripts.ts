// The shell integration scripts a user adds to a shell's start-up file, and the one line the
// page types into a new SSH session when asked to, so that the shell prints command marks.

export interface ShellIntegrationScript {
  shell: "bash" | "zsh" | "fish" | "powershell";
  label: string;
  file: string;
  script: string;
  note?: string;
}

export const shellIntegrationScripts: readonly ShellIntegrationScript[] = Object.freeze([
  {
    shell: "bash",
    label: "bash",
    file: "~/.bashrc",
    script: "# Quenvel shell integration: command marks and the current folder\nif [[ $- == *i* && -z $__quenvel_si ]]; then\n  __quenvel_si=1\n  __quenvel_prompt() {\n    local st=$?\n    __quenvel_wait=\n    [[ -n $__quenvel_ran ]] && printf '\\e]133;D;%s\\a' \"$st\"\n    __quenvel_ran=\n    printf '\\e]7;file://%s%s\\a' \"$HOSTNAME\" \"$PWD\"\n  }\n  __quenvel_ready() { __quenvel_wait=1; }\n  __quenvel_preexec() {\n    [[ -n $__quenvel_wait && $BASH_COMMAND != __quenvel_prompt* ]] || return\n    __quenvel_wait=\n    __quenvel_ran=1\n    printf '\\e]133;C\\a'\n  }\n  PROMPT_COMMAND=\"__quenvel_prompt${PROMPT_COMMAND:+;$PROMPT_COMMAND};__quenvel_ready\"\n  PS1=\"\\[\\e]133;A\\a\\]$PS1\\[\\e]133;B\\a\\]\"\n  trap '__quenvel_preexec' DEBUG\nfi",
    note: "Uses the DEBUG trap: if you already use bash-preexec, add the printf lines to its hooks instead.",
  },
  { shell: "zsh", label: "zsh", file: "~/.zshrc", script: "# Quenvel shell integration: command marks and the current folder\nif [[ -o interactive && -z $__quenvel_si ]]; then\n  __quenvel_si=1\n  __quenvel_precmd() {\n    local st=$?\n    [[ -n $__quenvel_ran ]] && printf '\\e]133;D;%s\\a' \"$st\"\n    __quenvel_ran=\n    printf '\\e]7;file://%s%s\\a' \"$HOST\" \"$PWD\"\n    printf '\\e]133;A\\a'\n  }\n  __quenvel_preexec() { __quenvel_ran=1; printf '\\e]133;C\\a'; }\n  precmd_functions=(__quenvel_precmd $precmd_functions)\n  preexec_functions+=(__quenvel_preexec)\n  PS1=\"$PS1%{$(printf '\\e]133;B\\a')%}\"\nfi" },
  {
    shell: "fish",
    label: "fish",
    file: "~/.config/fish/config.fish",
    script: "# Quenvel shell integration: command marks and the current folder\nif status is-interactive; and not set -q __quenvel_si\n    set -g __quenvel_si 1\n    function __quenvel_prompt --on-event fish_prompt\n        printf '\\e]7;file://%s%s\\a' $hostname $PWD\n        printf '\\e]133;A\\a'\n    end\n    function __quenvel_preexec --on-event fish_preexec\n        printf '\\e]133;C\\a'\n    end\n    function __quenvel_postexec --on-event fish_postexec\n        printf '\\e]133;D;%s\\a' $status\n    end\nend",
    note: "fish 4 sends these marks itself; you only need this for fish 3.",
  },
  {
    shell: "powershell",
    label: "PowerShell",
    file: "$PROFILE",
    script: "# Quenvel shell integration: command marks and the current folder\nif (-not $global:__QuenvelSI) {\n  $global:__QuenvelSI = $true\n  $global:__QuenvelRan = $false\n  $global:__QuenvelPrompt = $function:prompt\n  function global:prompt {\n    $ok = $?; $code = $global:LASTEXITCODE\n    $e = [char]27; $b = [char]7; $out = ''\n    if ($global:__QuenvelRan) {\n      $st = if ($ok) { 0 } elseif ($code) { $code } else { 1 }\n      $out += \"$e]133;D;$st$b\"\n    }\n    $global:__QuenvelRan = $true\n    $out += \"$e]7;file://$([Environment]::MachineName)/$($PWD.ProviderPath -replace '\\\\', '/')$b\"\n    $out += \"$e]133;A$b\" + (& $global:__QuenvelPrompt) + \"$e]133;B$b\"\n    $global:LASTEXITCODE = $code\n    $out\n  }\n}",
    note: "PowerShell has no \"command starts\" hook, so output is taken from the line after the prompt.",
  },
]);

// Typed with a carriage return; the leading blank keeps it out of the shell's history.
export const autoIntegrationLine =
  " if [ -n \"$ZSH_VERSION\" ]; then __qv_p(){ local e=$?; printf '\\033]133;D;%s\\007\\033]7;file://%s%s\\007' \"$e\" \"$HOST\" \"$PWD\"; }; __qv_x(){ printf '\\033]133;C\\007'; }; eval 'precmd_functions+=(__qv_p); preexec_functions+=(__qv_x)'; PS1=\"$PS1%{$(printf '\\033]133;B\\007')%}\"; elif [ -n \"$BASH_VERSION\" ]; then __qv_p(){ local e=$?; printf '\\033]133;D;%s\\007\\033]7;file://%s%s\\007' \"$e\" \"$HOSTNAME\" \"$PWD\"; }; PROMPT_COMMAND=\"__qv_p${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"; PS1=\"$PS1\\[\\033]133;B\\007\\]\"; fi";
