// The scripts the workflows run on a host in the background. Every value arrives as $1, $2…;
// nothing from the user is ever part of a script's text.

const FIND_TMUX =
  'T=$(command -v tmux 2>/dev/null); case "$T" in /*) ;; *) T= ;; esac; if [ -z "$T" ]; then for d in /usr/local/bin /opt/homebrew/bin /home/linuxbrew/.linuxbrew/bin "$HOME/.linuxbrew/bin" "$HOME/.nix-profile/bin" /nix/var/nix/profiles/default/bin /run/current-system/sw/bin /snap/bin /opt/local/bin "$HOME/.local/bin" "$HOME/bin"; do if [ -f "$d/tmux" ] && [ -x "$d/tmux" ]; then T="$d/tmux"; break; fi; done; fi;';

export const LONG_LIMIT_SECS = 120;

export const INSPECT_SCRIPT =
  'r=$(expand "$1"); cd -- "$r" 2>/dev/null || { echo "Folder not found: $r" >&2; exit 3; }; top=$(git rev-parse --show-toplevel 2>/dev/null) || { echo "$r is not inside a git repository" >&2; exit 4; }; echo "TOP=$top"; echo "BRANCH=$(git rev-parse --abbrev-ref HEAD 2>/dev/null)"; ' +
  FIND_TMUX +
  ' echo "TMUX=$T"; if command -v gh >/dev/null 2>&1; then echo GH=1; else echo GH=0; fi';

export const ADD_WORKTREE_SCRIPT =
  'r=$(expand "$1"); p=$(expand "$2"); cd -- "$r" || exit 3; if [ -e "$p" ]; then echo "$p already exists" >&2; exit 5; fi; mkdir -p -- "$(dirname -- "$p")" || exit 6; if [ -n "$4" ]; then git worktree add -b "$3" "$p" "$4"; else git worktree add -b "$3" "$p"; fi || exit 7; cd -- "$p" && echo "WT=$(pwd)"';

export const LIST_SCRIPT = 'r=$(expand "$1"); cd -- "$r" || exit 3; git worktree list --porcelain';

export const STATUS_SCRIPT =
  'p=$(expand "$1"); cd -- "$p" 2>/dev/null || { echo "Folder not found: $p" >&2; exit 3; }; git rev-parse --git-dir >/dev/null 2>&1 || { echo "$p is not a git repository" >&2; exit 4; }; echo "BRANCH=$(git rev-parse --abbrev-ref HEAD 2>/dev/null)"; echo "UPSTREAM=$(git rev-parse --abbrev-ref --symbolic-full-name "@{u}" 2>/dev/null)"; echo "AHEADBEHIND=$(git rev-list --left-right --count "@{u}...HEAD" 2>/dev/null)"; if command -v gh >/dev/null 2>&1; then echo GH=1; else echo GH=0; fi; echo "---STATUS---"; git -c core.quotePath=false status --porcelain=v1 -z --untracked-files=all';

export const REMOVE_WORKTREE_SCRIPT =
  'r=$(expand "$1"); p=$(expand "$2"); cd -- "$r" || exit 3; if [ "$3" = 1 ]; then git worktree remove --force "$p"; else git worktree remove "$p"; fi';

export const DELETE_BRANCH_SCRIPT =
  'r=$(expand "$1"); cd -- "$r" || exit 3; if [ "$3" = 1 ]; then git branch -D "$2"; else git branch -d "$2"; fi';

export const PRUNE_SCRIPT = 'r=$(expand "$1"); cd -- "$r" && git worktree prune';

export const END_TMUX_SCRIPT = FIND_TMUX + ' if [ -n "$T" ]; then "$T" kill-session -t "=$1" 2>/dev/null; fi; exit 0';

// --- schedules ---

export const START_RUN_SCRIPT =
  'd=$(expand "$1"); L="$HOME/.quenvel/runs"; mkdir -p "$L" || exit 3; log="$L/$3.log"; if ! cd -- "$d" 2>/dev/null; then echo "Folder not found: $d" > "$log"; echo 127 > "$log.exit"; echo "PID=0"; echo "LOG=$log"; exit 0; fi; nohup sh -c \'"${SHELL:-sh}" -lc "$1" < /dev/null; echo $? > "$0.exit"\' "$log" "$2" > "$log" 2>&1 < /dev/null & echo "PID=$!"; echo "LOG=$log"';

export const POLL_RUN_SCRIPT =
  'if [ -f "$1.exit" ]; then echo "STATE=exit:$(cat "$1.exit")"; elif [ "$2" != 0 ] && kill -0 "$2" 2>/dev/null; then echo STATE=running; else echo STATE=lost; fi; echo "---LOG---"; tail -c "$3" "$1" 2>/dev/null; exit 0';

const NEEDS_CRONTAB = 'command -v crontab >/dev/null 2>&1 || { echo "crontab is not installed on this host" >&2; exit 127; };';

export const INSTALL_CRON_SCRIPT =
  NEEDS_CRONTAB + ' mkdir -p "$HOME/.quenvel/runs"; { crontab -l 2>/dev/null | grep -v -F -- "$2"; printf "%s\\n" "$1"; } | crontab -';

export const REMOVE_CRON_SCRIPT = NEEDS_CRONTAB + ' crontab -l 2>/dev/null | grep -v -F -- "$1" | crontab -';

// --- reviews ---

export const DIFF_SCRIPT =
  'p=$(expand "$1"); cd -- "$p" || exit 3; if git rev-parse -q --verify HEAD >/dev/null 2>&1; then git -c core.quotePath=false diff HEAD --no-color --no-ext-diff -M; else git -c core.quotePath=false diff --cached --no-color --no-ext-diff; fi; git -c core.quotePath=false ls-files --others --exclude-standard | head -n "$2" | while IFS= read -r f; do git diff --no-index --no-color --no-ext-diff -- /dev/null "$f"; done; exit 0';

export const STAGE_SCRIPT =
  'p=$(expand "$1"); a="$2"; shift 2; cd -- "$p" || exit 3; if [ "$a" = stage ]; then if [ "$#" -gt 0 ]; then git add -A -- "$@"; else git add -A; fi; else if git rev-parse -q --verify HEAD >/dev/null 2>&1; then git reset -q HEAD -- "$@"; else git rm -q --cached -r -- "$@"; fi; fi';

export const COMMIT_SCRIPT =
  'p=$(expand "$1"); cd -- "$p" || exit 3; if [ "$3" = 1 ]; then echo "+ git add -A"; git add -A || exit 4; fi; echo "+ git commit -m <message>"; git commit -m "$2"';

export const PUSH_SCRIPT =
  'p=$(expand "$1"); cd -- "$p" || exit 3; b=$(git rev-parse --abbrev-ref HEAD); [ "$b" = HEAD ] && { echo "Not on a branch (detached HEAD); nothing to push" >&2; exit 5; }; if git rev-parse --abbrev-ref --symbolic-full-name "@{u}" >/dev/null 2>&1; then echo "+ git push"; git push 2>&1; else r=$(git remote | head -n 1); [ -n "$r" ] || { echo "No git remote is configured" >&2; exit 6; }; echo "+ git push -u $r $b"; git push -u "$r" "$b" 2>&1; fi';

export const PULL_REQUEST_SCRIPT =
  'p=$(expand "$1"); cd -- "$p" || exit 3; command -v gh >/dev/null 2>&1 || { echo "The GitHub CLI (gh) is not installed on this host" >&2; exit 127; }; set -- "$2" "$3" "$4" "$5"; if [ -n "$3" ] && [ "$4" = 1 ]; then GH_PROMPT_DISABLED=1 gh pr create --title "$1" --body "$2" --base "$3" --draft 2>&1; elif [ -n "$3" ]; then GH_PROMPT_DISABLED=1 gh pr create --title "$1" --body "$2" --base "$3" 2>&1; elif [ "$4" = 1 ]; then GH_PROMPT_DISABLED=1 gh pr create --title "$1" --body "$2" --draft 2>&1; else GH_PROMPT_DISABLED=1 gh pr create --title "$1" --body "$2" 2>&1; fi';
