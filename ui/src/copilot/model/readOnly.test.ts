import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readOnlyCheck } from "./readOnly";

const SENSITIVE = "Reads a sensitive file (keys, credentials, .env, history)";
const KEEPS = "Keeps running (follows output)";
const COUNT = "Keeps running (give a count too)";
const VERSION = "Only `--version` runs without asking";

// Allowed forms: also run by bash below, which shows that they change no file.
const ALLOWED = [
  "df -h | sort -k5",
  "cat notes.txt | grep x",
  "ls -la 2>/dev/null",
  "ls > $null 2>&1",
  "ls >&2",
  "uptime; whoami && id",
  "echo hi",
  "ps aux",
  "ps -ef",
  "top -bn1",
  "top -b -n 1",
  "vmstat 1 2",
  "vmstat",
  "iostat 1 2",
  "mpstat -P ALL 1 2",
  "free -h",
  "free -s 1 -c 2",
  "ss -tlnp",
  "netstat -tln",
  "lsof -nP",
  "findmnt",
  "hostname -f",
  "date +%s",
  "date -u",
  "dmesg -T",
  "mount",
  "mount -l",
  "crontab -l",
  "crontab -u root -l",
  "timedatectl",
  "timedatectl status",
  "hostnamectl show",
  "tree -L 2",
  "file notes.txt",
  "find . -name '*.txt'",
  "tail -n 5 notes.txt",
  "grep -in x notes.txt",
  "uniq -c notes.txt",
  "service --status-all",
  "service nginx status",
  "journalctl -u ssh -n 5",
  "nginx -t",
  "get-content x.txt -tail 5",
  "apt list --installed",
  "apt-cache policy bash",
  "dpkg -l",
  "rpm -qa",
  "helm",
  "helm list",
  "systemctl",
  "systemctl -t service list-units",
  "systemctl --type service status ssh",
  "ip",
  "ip -br addr",
  "ip route show",
  "git status",
  "git -C . --no-pager log -n 1",
  "git",
  "git grep -n x",
  "git branch -a --sort=-committerdate --abbrev=7",
  "git tag",
  "git tag -l 'v*'",
  "git remote -v",
  "git remote get-url origin",
  "git stash list",
  "git reflog",
  "git reflog show",
  "docker",
  "docker --version",
  "docker ps -a",
  "docker container ls",
  "docker system df",
  "docker stats --no-stream",
  "docker logs web",
  "docker compose ps",
  "docker compose -f x.yml --project-name p logs web",
  "docker compose --version",
  "docker-compose config",
  "podman images",
  "kubectl",
  "kubectl version",
  "kubectl get pods -o wide",
  "kubectl rollout status deploy/web",
  "kubectl auth can-i get pods",
  "kubectl config current-context",
  "oc get pods",
  "node -v",
  "python3 --version",
  "python -V",
  "go version",
  "java -version",
  "Get-ChildItem | Select-Object -First 5",
  "echo a=b,c",
];

// command, reason
const REFUSED: [string, string, string?][] = [
  ["", "Empty command"],
  ["   \n ", "Empty command"],
  ["ls", "Auto-run is not available in cmd.exe sessions", "cmd"],
  ["echo " + "x".repeat(996), "Long command"],
  ["echo café", "Uses characters outside plain ASCII"],
  ["echo a\rb", "Uses characters outside plain ASCII"],
  ["ls $(pwd)", "Uses command substitution"],
  ["echo 'abc", "Uses an unterminated quote"],
  ["ls &", "Uses a background job (&)"],
  [";", "Empty command"],
  ["df -h > out.txt", "Writes output to a file"],
  ["ls >| out", "Writes output to a file"],
  ["ls &>> out", "Writes output to a file"],
  ["ls >&out", "Writes output to a file"],
  ["sort < in", "Reads input from a file"],
  ["> /dev/null", "Only a redirection"],
  ["A=1 ls", "Sets environment variables for the command"],
  ["./run.sh", "Runs a program by its path"],
  ["/bin/ls", "Runs a program by its path"],
  ["Rm x", "Rm is not on the read-only list"],
  ["ls | xargs rm", "xargs is not on the read-only list"],
  ["cat ~/.ssh/config", SENSITIVE],
  ["cat *.log", "Reads files matched by a wildcard"],
  ["ls *.log", ""],
  ["ls | cat", "Reads files named by another command"],
  ["ps e", "Shows the environment of processes"],
  ["ps auxe", "Shows the environment of processes"],
  ["top", "Interactive (use top -bn1)"],
  ["top -b", "Interactive (use top -bn1)"],
  ["vmstat 1", COUNT],
  ["iostat 2", COUNT],
  ["iostat -x 2", COUNT],
  ["mpstat 1", COUNT],
  ["mpstat -P 0 1", COUNT],
  ["free -s 1", COUNT],
  ["free -hs 2", COUNT],
  ["ss -K dst 10.0.0.1", "Closes network connections"],
  ["ss -tK", "Closes network connections"],
  ["ss --kill", "Closes network connections"],
  ["ss -E", KEEPS],
  ["netstat -c", KEEPS],
  ["netstat -tnc", KEEPS],
  ["lsof -r 2", KEEPS],
  ["lsof +r 2", KEEPS],
  ["findmnt --poll", KEEPS],
  ["hostname newname", "Changes the host name"],
  ["hostname -F /etc/hostname", "Changes the host name"],
  ["date -s 12:00", "Sets the clock"],
  ["date 0101", "Sets the clock"],
  ["dmesg -w", "Changes the kernel log or keeps running"],
  ["dmesg --clear", "Changes the kernel log or keeps running"],
  ["mount -t tmpfs x /mnt", "Mounts file systems"],
  ["crontab -e", "Changes scheduled jobs"],
  ["crontab file", "Changes scheduled jobs"],
  ["crontab -u root", "Changes scheduled jobs"],
  ["timedatectl set-ntp false", "timedatectl set-ntp changes the system"],
  ["hostnamectl set-hostname x", "hostnamectl set-hostname changes the system"],
  ["tree -o out", "Writes to a file"],
  ["file -C -m magic", "Writes to a file"],
  ["find . -delete", "Runs a command or deletes what it finds"],
  ["find . -fprint out", "Runs a command or deletes what it finds"],
  ["tail -f /var/log/syslog", KEEPS],
  ["tail --follow=name x", KEEPS],
  ["grep -rn x .", "Searches folders recursively"],
  ["zgrep -R x .", "Searches folders recursively"],
  ["sort -o out f", "Writes to a file"],
  ["sort --output=out f", "Writes to a file"],
  ["uniq f out", "Writes to a file"],
  ["service nginx restart", "Starts, stops or restarts a service"],
  ["service", "Starts, stops or restarts a service"],
  ["journalctl -fu ssh", "Changes the journal or keeps running"],
  ["journalctl --vacuum-time=1d", "Changes the journal or keeps running"],
  ["nginx", "Only nginx -t, -v and -V run without asking"],
  ["nginx -s reload", "Only nginx -t, -v and -V run without asking"],
  ["Get-Content log.txt -Wait", KEEPS],
  ["gc log.txt -wa:$true", "Uses variable expansion"],
  ["gc log.txt -Wa", KEEPS],
  ["apt install x", "Changes installed packages"],
  ["apt", "Changes installed packages"],
  ["apt-cache gencaches", "Not a read-only apt-cache command"],
  ["dpkg -i x.deb", "Changes installed packages"],
  ["rpm -e x", "Changes installed packages"],
  ["rpm -q --eval x", "Changes installed packages"],
  ["helm install x", "helm install is not on the read-only list"],
  ["systemctl restart ssh", "systemctl restart changes the system"],
  ["systemctl -p restart status", ""],
  ["ip link set eth0 down", "Changes network settings"],
  ["ip netns list", "ip netns is not on the read-only list"],
  ["git -c core.pager=x log", "Uses a git option that can change its configuration"],
  ["git log --output=out", "Uses a git option that writes files or runs programs"],
  ["git diff --ext-diff", "Uses a git option that writes files or runs programs"],
  ["git grep -O x", "Opens files in a program"],
  ["git branch new", "Creates, renames or deletes branches"],
  ["git branch -D old", "Creates, renames or deletes branches"],
  ["git tag v1", "Creates or deletes tags"],
  ["git tag -l -d v1", "Creates or deletes tags"],
  ["git tag -l --force", "Creates or deletes tags"],
  ["git remote add x y", "Changes remotes"],
  ["git stash", "Changes the stash"],
  ["git reflog expire", "Changes the reflog"],
  ["git push", "git push is not on the read-only list"],
  ["docker -H x ps", VERSION],
  ["docker run x", "docker run is not on the read-only list"],
  ["docker container rm x", "docker container rm is not on the read-only list"],
  ["docker container", "docker container is not on the read-only list"],
  ["docker logs -f web", KEEPS],
  ["docker container logs --follow web", KEEPS],
  ["docker stats", "Keeps running (add --no-stream)"],
  ["docker compose up", "compose up is not on the read-only list"],
  ["docker compose logs -f", KEEPS],
  ["docker compose", VERSION],
  ["podman compose down", "compose down is not on the read-only list"],
  ["kubectl delete pod x", "kubectl delete is not on the read-only list"],
  ["kubectl rollout restart deploy/x", "kubectl rollout restart is not on the read-only list"],
  ["kubectl config", "kubectl config is not on the read-only list"],
  ["oc apply -f x", "kubectl apply is not on the read-only list"],
  ["kubectl get pods -w", KEEPS],
  ["kubectl get --raw /api", "Shows raw credentials"],
  ["kubectl cluster-info dump", "Dumps the whole cluster state"],
  ["kubectl get secret db -o yaml", "Reads Kubernetes secrets"],
  ["kubectl get pods,secrets", "Reads Kubernetes secrets"],
  ["kubectl get secretstore", ""],
  ["kubectl -n x get pods", VERSION],
  ["node app.js", VERSION],
  ["python -v", VERSION],
  ["python3 -v", VERSION],
  ["mysql -v", VERSION],
  ["node -v -v", VERSION],
];

// Each sensitive entry with a near miss that is not.
const SENSITIVE_FILES: [string, string][] = [
  ["cat /home/u/.ssh/known_hosts", "cat /home/u/.sshx/a"],
  ["cat a=.ssh/config", "cat a.ssh"],
  ["cat id_ed25519_sk", "cat idrsa"],
  ["cat server.pem", "cat server.pem.txt"],
  ["cat a.KEY", "cat a.kex"],
  ["cat .env", "cat .envrc"],
  ["cat .env.local", "cat env.txt"],
  ["cat prod.env", "cat prod.envx"],
  ["gc env:PATH", "gc venv:x"],
  ["cat /proc/1/environ", "cat /proc/1/status"],
  ["cat /proc/self/task/1/mem", "cat /proc/meminfo"],
  ["cat /proc/kcore", "cat /proc/cpuinfo"],
  ["head -c 1 /dev/sda", "head -c 1 /dev/zero"],
  ["strings /dev/mem", "strings /dev/urandom"],
  ["cat ~/.bash_history", "cat history.txt"],
  ["cat .histfile", "cat hist"],
  ["cat /etc/shadow-", "cat /etc/passwd"],
  ["ls /etc/ssl/private/x", "ls /etc/ssl/certs"],
  ["cat /etc/sudoers.d/x", "cat /etc/sudo.conf"],
  ["cat ~/.netrc", "cat netrc"],
  ["cat .my.cnf", "cat my.cnf"],
  ["cat ~/.aws/config", "cat ~/.awsome"],
  ["ls .config/gh", "ls .config/ghostty"],
  ["cat ~/.kube/config", "cat ~/.kubectl_cache"],
  ["cat kubeconfig", "cat kubeconfig.md"],
  ["cat terraform.tfstate.backup", "cat terraform.tf"],
  ["cat wp-config.php", "cat wp-config-sample.txt"],
  ["cat C:\\Users\\u\\AppData\\x", "cat appdata"],
  ["cat ./monkey.txt", "cat monkey"],
  ["cat './Login Data'", "cat logindata"],
  ["echo x,/etc/gshadow", "echo x,etc"],
];

describe("readOnlyCheck", () => {
  it.each(ALLOWED)("%j runs by itself", (command) => {
    expect(readOnlyCheck(command, "posix")).toEqual({ allowed: true });
  });

  it.each(REFUSED)("%j waits: %j", (command, reason, shell = "posix") => {
    expect(readOnlyCheck(command, shell)).toEqual(reason ? { allowed: false, reason } : { allowed: true });
  });

  it("counts the limit on the trimmed command", () => {
    const at = "echo " + "x".repeat(995);
    expect(readOnlyCheck(at, "posix")).toEqual({ allowed: true });
    expect(readOnlyCheck(`  ${at}\n`, "powershell")).toEqual({ allowed: true });
    expect(readOnlyCheck(at + "x", "posix")).toEqual({ allowed: false, reason: "Long command" });
  });

  it.each(SENSITIVE_FILES)("%j is sensitive, %j is not", (hit, miss) => {
    expect(readOnlyCheck(hit, "posix")).toEqual({ allowed: false, reason: SENSITIVE });
    expect(readOnlyCheck(miss, "posix")).toEqual({ allowed: true });
  });
});

// Real writers: as a throwaway account in a scratch folder, bash shows that each refused form
// does write its file, and that the allowed forms whose programs are installed change nothing.
describe("against bash as a throwaway user", () => {
  const USER = "quenvelro";
  let root: string;
  let scratch: string;

  const asUser = (script: string) =>
    spawnSync("runuser", ["-u", USER, "--", "env", `HOME=${root}/home`, "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "bash", "-c", script], { encoding: "utf8", timeout: 30_000 });

  // Every file below the scratch folder except .git's with its content and mode.
  const snapshot = () => asUser(`cd ${scratch} && find . -path ./.git -prune -o -printf '%p %m %s %T@\\n' | sort && cat notes.txt f`).stdout;

  beforeAll(() => {
    execFileSync("flock", ["/tmp/quenvel-readonly-user.lock", "sh", "-c", `id ${USER} >/dev/null 2>&1 || useradd -M -s /bin/sh ${USER}`]);
    root = mkdtempSync(join(tmpdir(), "qv-ro-"));
    scratch = join(root, "scratch");
    mkdirSync(scratch);
    mkdirSync(join(root, "home"));
    writeFileSync(join(scratch, "notes.txt"), "b x\na x\nb x\n");
    writeFileSync(join(scratch, "f"), "2\n1\n1\n");
    writeFileSync(join(scratch, "x.txt"), "x\n");
    execFileSync("chown", ["-R", `${USER}:`, root]);
    const git = asUser(`cd ${scratch} && git init -q && git -c user.name=t -c user.email=t@t add -A && git -c user.name=t -c user.email=t@t commit -qm one`);
    expect(git.status, git.stderr).toBe(0);
  }, 60_000);

  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it.each(["sort -o out f", "sort --output=out f", "uniq f out", "find . -fprint out", "git log --output=out", "df -h > out", "ls >| out", "ls &>> out"])("%j writes its file and waits", (command) => {
    expect(readOnlyCheck(command, "posix").allowed).toBe(false);
    const run = asUser(`cd ${scratch} && rm -f out && ${command} </dev/null >/dev/null 2>&1; test -e out`);
    expect(run.status, command).toBe(0);
    asUser(`rm -f ${scratch}/out`);
  });

  const installed = (command: string) => asUser(`command -v ${command.split(/\s/)[0]}`).status === 0;

  it("most of the allowed forms' programs are installed", () => {
    expect(ALLOWED.filter(installed).length).toBeGreaterThan(40);
  }, 120_000);

  // One case per form, each with its own time: on a loaded machine a single case over all of them
  // ran past any limit.
  it.each(ALLOWED)("%j changes no file", (command) => {
    if (!installed(command)) return;
    const before = snapshot();
    asUser(`cd ${scratch} && timeout 20 bash -c ${JSON.stringify(command)} </dev/null >/dev/null 2>&1`);
    expect(snapshot(), command).toBe(before);
  }, 90_000);
});
