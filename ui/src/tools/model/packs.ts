// Command packs: fixed catalogues of ready-made commands for common server tools, which of
// them show, how a command is filled in before it runs, and the cPanel detection rules.
import { quoteForShell } from "./templates";

export interface PackParam {
  key: string;
  label: string;
  placeholder: string;
  defaultValue?: string;
}

export interface PackCommand {
  id: string;
  name: string;
  command: string;
  description: string;
  category: string;
  tags: string[];
  changesState?: boolean;
  params?: PackParam[];
  asUser?: string;
}

export interface CommandPack {
  id: string;
  name: string;
  description: string;
  defaultEnabled: boolean;
  commands: PackCommand[];
}

interface Extra {
  changes?: boolean;
  params?: PackParam[];
  asUser?: string;
}

const c = (id: string, name: string, command: string, category: string, description: string, tags: string, extra: Extra = {}): PackCommand =>
  Object.freeze({
    id,
    name,
    command,
    category,
    description,
    tags: tags.split(",").map((t) => t.trim()),
    ...(extra.changes ? { changesState: true } : {}),
    ...(extra.params ? { params: extra.params } : {}),
    ...(extra.asUser ? { asUser: extra.asUser } : {}),
  });
const p = (key: string, label: string, placeholder: string, defaultValue?: string): PackParam =>
  defaultValue === undefined ? { key, label, placeholder } : { key, label, placeholder, defaultValue };

const SERVICE = p("service", "Service", "nginx");
const TMUX_NAME = p("name", "Session name", "main", "main");
const CONTAINER = p("container", "Container", "web");
const PLUGIN = p("plugin", "Plugin slug", "woocommerce");
const CP_USER = p("user", "cPanel user", "example");
const DOMAIN = p("domain", "Domain", "example.com");

const TMUX = [
  c("tmux-new-session", "Start Named Session", "tmux new-session -s main", "Sessions", "Starts a new tmux session named main.", "tmux, new, session, start"),
  c("tmux-attach", "Attach to Existing Session", "tmux attach-session -t main", "Sessions", "Attaches to the tmux session named main.", "tmux, attach, session"),
  c("tmux-attach-last", "Attach to Last Active Session", "tmux a", "Sessions", "Attaches to the most recently used tmux session.", "tmux, attach, last"),
  c("tmux-new-or-attach", "Attach or Create a Session", "tmux new-session -A -s {name}", "Sessions", "Attaches to the named session, creating it when it does not exist.", "tmux, attach, create, session", { params: [TMUX_NAME] }),
  c("tmux-detach", "Detach from the Session", "tmux detach-client", "Sessions", "Leaves the tmux session running in the background.", "tmux, detach"),
  c("tmux-list-sessions", "List Active Sessions", "tmux ls", "Sessions", "Lists the tmux sessions on this host.", "tmux, list, sessions, ls"),
  c("tmux-kill-session", "Kill Specific Session", "tmux kill-session -t {name}", "Sessions", "Ends the named tmux session and everything running in it.", "tmux, kill, session", { changes: true, params: [TMUX_NAME] }),
  c("tmux-kill-server", "Kill Entire Tmux Server", "tmux kill-server", "Sessions", "Ends every tmux session on this host.", "tmux, kill, server", { changes: true }),
  c("tmux-new-window", "Create New Window", "tmux new-window -n editor", "Windows", "Opens a new window named editor in the current session.", "tmux, window, new"),
  c("tmux-list-windows", "List Windows in Session", "tmux list-windows", "Windows", "Lists the windows of the current session.", "tmux, window, list"),
  c("tmux-rename-window", "Rename Current Window", "tmux rename-window new_name", "Windows", "Renames the current window.", "tmux, window, rename"),
  c("tmux-split-horizontal", "Split Pane Horizontally", "tmux split-window -v", "Panes", "Splits the current pane into a top and a bottom pane.", "tmux, split, pane"),
  c("tmux-split-vertical", "Split Pane Vertically (Side-by-Side)", "tmux split-window -h", "Panes", "Splits the current pane into a left and a right pane.", "tmux, split, pane"),
  c("tmux-sync-panes-on", "Enable Synchronized Panes (Broadcast)", "tmux set-window-option synchronize-panes on", "Panes", "Sends what you type to every pane of the window.", "tmux, synchronize, broadcast, panes"),
  c("tmux-sync-panes-off", "Disable Synchronized Panes", "tmux set-window-option synchronize-panes off", "Panes", "Stops sending typing to every pane of the window.", "tmux, synchronize, panes"),
  c("tmux-mouse-on", "Enable Mouse Support", "tmux set -g mouse on", "Config", "Lets the mouse select panes, resize them and scroll.", "tmux, mouse, config"),
  c("tmux-clear-history", "Clear Pane Scrollback History", "tmux clear-history", "Buffer", "Clears the scrollback of the current pane.", "tmux, clear, history, scrollback"),
];

const SYSTEM = [
  c("sys-df", "Disk space", "df -h", "Disk", "Free and used space on each mounted filesystem.", "disk, space, df"),
  c("sys-du-here", "Largest items here", "du -sh -- * .[!.]* 2>/dev/null | sort -rh | head -n 20", "Disk", "The 20 largest files and folders in the current directory.", "disk, du, size"),
  c("sys-free", "Memory", "free -h", "Resources", "Used and available memory and swap.", "memory, ram, swap"),
  c("sys-uptime", "Uptime and load", "uptime", "Resources", "How long the host has been up and its load averages.", "load, uptime"),
  c("sys-top-cpu", "Top processes by CPU", "ps aux --sort=-%cpu | head -n 15", "Resources", "Processes using the most CPU.", "process, cpu, ps"),
  c("sys-top-mem", "Top processes by memory", "ps aux --sort=-%mem | head -n 15", "Resources", "Processes using the most memory.", "process, memory, ps"),
  c("sys-ports", "Listening ports", "ss -tulpn", "Network", "TCP and UDP sockets that are listening (process names need root).", "ports, network, ss"),
  c("sys-os", "OS release", "cat /etc/os-release", "Info", "Distribution name and version.", "os, version, distro"),
  c("sys-failed", "Failed services", "systemctl --failed", "Services", "systemd units that failed to start.", "systemd, failed, services"),
  c("sys-status", "Service status", "systemctl status {service} --no-pager", "Services", "State and recent log lines of a systemd service.", "systemd, status, service", { params: [SERVICE] }),
  c("sys-restart", "Restart service", "sudo systemctl restart {service}", "Services", "Restarts a systemd service.", "systemd, restart, service", { changes: true, params: [SERVICE] }),
  c("sys-journal-errors", "Recent errors in the journal", "journalctl -p err -n 50 --no-pager", "Logs", "The last 50 error-level messages from the system journal.", "journal, logs, errors"),
];

const GIT = [
  c("git-status", "Status", "git status -sb", "Inspect", "The branch and the changed files, in short form.", "git, status, changes"),
  c("git-log", "Recent commits", "git log --oneline --graph --decorate -n 20", "Inspect", "The last 20 commits as a graph.", "git, log, history, commits"),
  c("git-diff-stat", "Changed lines", "git diff --stat", "Inspect", "How many lines changed in each file not yet staged.", "git, diff, changes"),
  c("git-branches", "Branches", "git branch -vv", "Inspect", "Local branches with their upstream and last commit.", "git, branch, upstream"),
  c("git-remotes", "Remotes", "git remote -v", "Inspect", "The remotes and their addresses.", "git, remote, origin"),
  c("git-stash-list", "Stashes", "git stash list", "Inspect", "The stashed changes.", "git, stash"),
  c("git-fetch", "Fetch all remotes", "git fetch --all --prune", "Sync", "Fetches every remote and drops deleted remote branches.", "git, fetch, sync"),
  c("git-pull", "Pull (fast-forward only)", "git pull --ff-only", "Sync", "Brings in the upstream's commits when no merge is needed.", "git, pull, sync", { changes: true }),
  c("git-stash", "Stash changes", "git stash push", "Sync", "Puts the uncommitted changes aside in a stash.", "git, stash, save", { changes: true }),
];

const DOCKER = [
  c("docker-ps", "Running containers", "docker ps", "Containers", "The containers that are running.", "docker, containers, ps"),
  c("docker-ps-all", "All containers", "docker ps -a", "Containers", "Every container, stopped ones too.", "docker, containers, all"),
  c("docker-stats", "Resource usage", "docker stats --no-stream", "Containers", "CPU, memory and network use of each running container.", "docker, stats, cpu, memory"),
  c("docker-logs", "Container logs", "docker logs --tail 100 {container}", "Containers", "The last 100 log lines of a container.", "docker, logs", { params: [CONTAINER] }),
  c("docker-exec", "Shell in container", "docker exec -it {container} sh", "Containers", "Opens a shell inside a running container.", "docker, exec, shell", { params: [CONTAINER] }),
  c("docker-restart", "Restart container", "docker restart {container}", "Containers", "Stops and starts a container again.", "docker, restart", { changes: true, params: [CONTAINER] }),
  c("docker-images", "Images", "docker images", "Images", "The images on this host.", "docker, images"),
  c("docker-df", "Disk usage", "docker system df", "Images", "Space used by images, containers, volumes and the build cache.", "docker, disk, space"),
  c("docker-prune", "Remove unused data", "docker system prune", "Images", "Removes stopped containers, unused networks, dangling images and the build cache.", "docker, prune, clean", { changes: true }),
  c("docker-compose-ps", "Compose services", "docker compose ps", "Compose", "The services of the Compose project in this folder.", "docker, compose, services"),
  c("docker-compose-up", "Compose up", "docker compose up -d", "Compose", "Starts the Compose project in this folder in the background.", "docker, compose, up, start", { changes: true }),
  c("docker-compose-down", "Compose down", "docker compose down", "Compose", "Stops and removes the Compose project's containers.", "docker, compose, down, stop", { changes: true }),
];

const WP = [
  c("wp-core-version", "Check WP Version", "wp core version --extra", "Core", "The WordPress version with its database and TinyMCE versions.", "wordpress, wp, version"),
  c("wp-core-check-update", "Check for Core Updates", "wp core check-update", "Core", "Whether a newer WordPress version is available.", "wordpress, wp, update"),
  c("wp-core-update", "Update WordPress Core", "wp core update", "Core", "Updates WordPress to the latest version.", "wordpress, wp, update, core", { changes: true }),
  c("wp-core-verify-checksums", "Verify Core File Integrity", "wp core verify-checksums", "Core", "Checks the core files against the official checksums.", "wordpress, wp, checksums, integrity, security"),
  c("wp-plugin-list", "List All Plugins", "wp plugin list --fields=name,status,update,version", "Plugins", "The installed plugins with their status and version.", "wordpress, wp, plugins, list"),
  c("wp-plugin-update-all", "Update All Plugins", "wp plugin update --all", "Plugins", "Updates every plugin that has an update.", "wordpress, wp, plugins, update", { changes: true }),
  c("wp-plugin-install", "Install & Activate Plugin", "wp plugin install {plugin} --activate", "Plugins", "Installs a plugin from the directory and activates it.", "wordpress, wp, plugin, install", { changes: true, params: [PLUGIN] }),
  c("wp-plugin-deactivate", "Deactivate Plugin", "wp plugin deactivate {plugin}", "Plugins", "Deactivates a plugin.", "wordpress, wp, plugin, deactivate", { changes: true, params: [PLUGIN] }),
  c("wp-db-export", "Export Database Dump", "wp db export backup-$(date +%F-%T).sql", "Database", "Writes a dated SQL dump of the database into this folder.", "wordpress, wp, database, export, backup"),
  c("wp-db-import", "Import Database Dump", "wp db import {file}", "Database", "Loads an SQL dump into the database.", "wordpress, wp, database, import", { changes: true, params: [p("file", "SQL file", "backup.sql")] }),
  c("wp-db-optimize", "Optimize Database Tables", "wp db optimize", "Database", "Optimizes the database tables.", "wordpress, wp, database, optimize", { changes: true }),
  c("wp-search-replace", "Search & Replace URLs (Dry Run)", "wp search-replace 'http://old.example.com' 'https://new.example.com' --dry-run", "Database", "Shows what replacing the old site address with the new one would change, without changing it.", "wordpress, wp, search, replace, url, migrate"),
  c("wp-user-list", "List Users", "wp user list --fields=ID,user_login,user_email,roles", "Users", "The users with their e-mail addresses and roles.", "wordpress, wp, users, list"),
  c("wp-user-create-admin", "Create Admin User", "wp user create {username} {email} --role=administrator", "Users", "Creates a user with the administrator role.", "wordpress, wp, user, admin, create", { changes: true, params: [p("username", "Username", "jane"), p("email", "Email", "jane@example.com")] }),
  c("wp-user-reset-password", "Reset User Password", "wp user update {user} --prompt=user_pass", "Users", "Sets a new password for a user, asking for it at the prompt.", "wordpress, wp, user, password", { changes: true, params: [p("user", "User ID or login", "admin")] }),
  c("wp-cache-flush", "Flush Object Cache", "wp cache flush", "Cache", "Empties the object cache.", "wordpress, wp, cache, flush", { changes: true }),
  c("wp-transient-delete-all", "Delete All Transients", "wp transient delete --all", "Cache", "Deletes every transient from the database.", "wordpress, wp, transients, cache", { changes: true }),
  c("wp-maintenance-enable", "Enable Maintenance Mode", "wp maintenance-mode activate", "Maintenance", "Shows visitors the maintenance page.", "wordpress, wp, maintenance", { changes: true }),
  c("wp-maintenance-disable", "Disable Maintenance Mode", "wp maintenance-mode deactivate", "Maintenance", "Takes the site out of maintenance mode.", "wordpress, wp, maintenance", { changes: true }),
];

const J = "uapi --output=jsonpretty ";
const CPANEL = [
  c("cp-user-info", "Account info", J + "Variables get_user_information", "Account", "The account's owner, plan, contact and limits.", "cpanel, account, user"),
  c("cp-quota", "Disk quota", J + "Quota get_quota_info", "Account", "Disk space used and allowed.", "cpanel, quota, disk"),
  c("cp-usage", "Resource usage", J + "ResourceUsage get_usages", "Account", "Usage of the account's resources against their limits.", "cpanel, usage, limits"),
  c("cp-domains", "List domains", J + "DomainInfo list_domains", "Domains", "The main, addon, parked and subdomains of the account.", "cpanel, domains"),
  c("cp-domains-data", "Domain details", J + "DomainInfo domains_data", "Domains", "Document roots and settings of each domain.", "cpanel, domains, docroot"),
  c("cp-email-list", "Email accounts", J + "Email list_pops_with_disk", "Email", "The e-mail accounts with their disk use.", "cpanel, email, mailbox"),
  c("cp-email-forwarders", "Email forwarders", J + "Email list_forwarders", "Email", "The e-mail forwarders of the account.", "cpanel, email, forwarders"),
  c("cp-mysql-dbs", "MySQL databases", J + "Mysql list_databases", "Databases", "The account's MySQL databases.", "cpanel, mysql, databases"),
  c("cp-mysql-users", "MySQL users", J + "Mysql list_users", "Databases", "The account's MySQL users.", "cpanel, mysql, users"),
  c("cp-ssl-hosts", "Installed SSL certificates", J + "SSL installed_hosts", "SSL", "The certificates installed for the account's domains.", "cpanel, ssl, certificates"),
  c("cp-autossl-problems", "AutoSSL problems", J + "SSL get_autossl_problems", "SSL", "Problems AutoSSL met with the account's domains.", "cpanel, autossl, ssl"),
  c("cp-autossl-run", "Run AutoSSL check", "uapi SSL start_autossl_check", "SSL", "Starts an AutoSSL check for the account.", "cpanel, autossl, ssl", { changes: true }),
  c("cp-php-vhosts", "PHP version per domain", J + "LangPHP php_get_vhost_versions", "PHP", "The PHP version each domain uses.", "cpanel, php, version"),
  c("cp-php-installed", "Installed PHP versions", J + "LangPHP php_get_installed_versions", "PHP", "The PHP versions available on the server.", "cpanel, php, versions"),
  c("cp-php-set", "Set PHP version for a domain", "uapi LangPHP php_set_vhost_versions vhost={domain} version={version}", "PHP", "Changes the PHP version a domain uses.", "cpanel, php, version, set", { changes: true, params: [DOMAIN, p("version", "PHP version", "ea-php82")] }),
  c("cp-ftp", "FTP accounts", J + "Ftp list_ftp", "Files", "The account's FTP accounts.", "cpanel, ftp"),
  c("cp-cron", "Cron jobs", "crontab -l", "Files", "The account's scheduled cron jobs.", "cpanel, cron, crontab", { asUser: "crontab -l -u {user}" }),
  c("cp-error-log", "PHP error log", "tail -n 100 ~/public_html/error_log", "Files", "The last 100 lines of the site's PHP error log.", "cpanel, php, errors, log", { asUser: "tail -n 100 ~{user}/public_html/error_log" }),
  c("cp-backups", "Backup files", J + "Backup list_backups", "Backups", "The account's backup files.", "cpanel, backups"),
  c("cp-backup-create", "Create full backup", "uapi Backup fullbackup_to_homedir", "Backups", "Writes a full backup of the account into its home folder.", "cpanel, backup, create", { changes: true }),
];

const W = "whmapi1 --output=jsonpretty ";
const restart = (id: string, name: string, script: string, what: string) =>
  c(id, name, "/scripts/" + script, "Services", "Restarts " + what + ".", "whm, restart, service", { changes: true });
const WHM = [
  c("whm-listaccts", "List accounts", W + "listaccts want=user,domain,plan,diskused,suspended", "Accounts", "Every cPanel account with its domain, plan, disk use and suspension.", "whm, accounts, list"),
  c("whm-accountsummary", "Account summary", W + "accountsummary user={user}", "Accounts", "The details of one cPanel account.", "whm, account, summary", { params: [CP_USER] }),
  c("whm-suspended", "Suspended accounts", W + "listsuspended", "Accounts", "The suspended accounts and why.", "whm, suspended, accounts"),
  c("whm-disk-usage", "Disk usage by account", W + "get_disk_usage", "Accounts", "Disk space used by each account.", "whm, disk, usage"),
  c("whm-packages", "Hosting packages", W + "listpkgs", "Accounts", "The hosting packages and their limits.", "whm, packages, plans"),
  c("whm-whoowns", "Find domain owner", "/scripts/whoowns {domain}", "Accounts", "The cPanel account that owns a domain.", "whm, domain, owner", { params: [DOMAIN] }),
  c("whm-suspend", "Suspend account", "whmapi1 suspendacct user={user} reason={reason}", "Accounts", "Suspends a cPanel account.", "whm, suspend, account", { changes: true, params: [CP_USER, p("reason", "Reason", "Unpaid invoice")] }),
  c("whm-unsuspend", "Unsuspend account", "whmapi1 unsuspendacct user={user}", "Accounts", "Lifts the suspension of a cPanel account.", "whm, unsuspend, account", { changes: true, params: [CP_USER] }),
  c("whm-version", "cPanel version", "/usr/local/cpanel/cpanel -V", "Server", "The installed cPanel and WHM version.", "whm, cpanel, version"),
  c("whm-load", "Server load", W + "systemloadavg", "Server", "The server's load averages.", "whm, load"),
  c("whm-services", "Service status", W + "servicestatus", "Server", "Whether each monitored service runs.", "whm, services, status"),
  c("whm-hostname", "Hostname", W + "gethostname", "Server", "The server's host name.", "whm, hostname"),
  c("whm-ips", "IP addresses", W + "listips", "Server", "The server's IP addresses.", "whm, ip, addresses"),
  c("whm-php", "Installed PHP versions", W + "php_get_installed_versions", "Server", "The PHP versions installed on the server.", "whm, php, versions"),
  c("whm-mailqueue", "Mail queue size", "exim -bpc", "Server", "How many messages wait in the mail queue.", "whm, exim, mail, queue"),
  c("whm-autossl-providers", "AutoSSL providers", W + "get_autossl_providers", "SSL", "The AutoSSL providers and which one is used.", "whm, autossl, ssl"),
  c("whm-autossl-user", "Run AutoSSL for an account", "/usr/local/cpanel/bin/autossl_check --user={user}", "SSL", "Runs an AutoSSL check for one account.", "whm, autossl, ssl, account", { changes: true, params: [CP_USER] }),
  c("whm-autossl-all", "Run AutoSSL for all accounts", "whmapi1 start_autossl_check_for_all_users", "SSL", "Starts an AutoSSL check for every account.", "whm, autossl, ssl", { changes: true }),
  c("whm-backup-config", "Backup configuration", W + "backup_config_get", "Backups", "The server's backup settings.", "whm, backup, config"),
  c("whm-backup-destinations", "Backup destinations", W + "backup_destination_list", "Backups", "Where backups are sent.", "whm, backup, destinations"),
  c("whm-backup-run", "Run backups now", "/usr/local/cpanel/bin/backup --force", "Backups", "Starts the configured backups now.", "whm, backup, run", { changes: true }),
  c("whm-apache-log", "Apache error log", "tail -n 100 /usr/local/apache/logs/error_log", "Logs", "The last 100 lines of Apache's error log.", "whm, apache, log, errors"),
  c("whm-cpanel-log", "cPanel error log", "tail -n 100 /usr/local/cpanel/logs/error_log", "Logs", "The last 100 lines of cPanel's error log.", "whm, cpanel, log, errors"),
  c("whm-exim-log", "Mail log", "tail -n 100 /var/log/exim_mainlog", "Logs", "The last 100 lines of the mail log.", "whm, exim, mail, log"),
  restart("whm-restart-httpd", "Restart Apache", "restartsrv_httpd", "the Apache web server"),
  restart("whm-restart-phpfpm", "Restart PHP-FPM", "restartsrv_apache_php_fpm", "PHP-FPM"),
  restart("whm-restart-mysql", "Restart MySQL", "restartsrv_mysql", "the MySQL server"),
  restart("whm-restart-exim", "Restart Exim", "restartsrv_exim", "the Exim mail server"),
  restart("whm-restart-dovecot", "Restart Dovecot", "restartsrv_dovecot", "the Dovecot mail server"),
  restart("whm-restart-cpsrvd", "Restart cpsrvd", "restartsrv_cpsrvd", "the cPanel service daemon"),
  c("whm-rebuild-httpd", "Rebuild Apache config", "/scripts/rebuildhttpdconf", "Services", "Rebuilds Apache's configuration file.", "whm, apache, config, rebuild", { changes: true }),
  c("whm-upcp", "Update cPanel & WHM", "/scripts/upcp", "Services", "Updates cPanel and WHM to the latest build.", "whm, cpanel, update, upcp", { changes: true }),
];

const pack = (id: string, name: string, description: string, defaultEnabled: boolean, commands: PackCommand[]): CommandPack =>
  Object.freeze({ id, name, description, defaultEnabled, commands: Object.freeze(commands) as PackCommand[] });

export const COMMAND_PACKS: readonly CommandPack[] = Object.freeze([
  pack("tmux", "tmux", "Sessions on this host and common tmux commands", true, TMUX),
  pack("system", "System", "Disk, memory, processes, ports and services", true, SYSTEM),
  pack("git", "Git", "Status, history and syncing in the current repository", true, GIT),
  pack("docker", "Docker", "Containers, images and Compose", true, DOCKER),
  pack("wp-cli", "WP-CLI", "WordPress core, plugins, database and users", true, WP),
  pack("cpanel", "cPanel", "Account commands (uapi): domains, email, databases, SSL, PHP", false, CPANEL),
  pack("whm", "WHM", "Server commands for root (whmapi1, /scripts): accounts, services, backups", false, WHM),
]);

export function packShown(pack: Pick<CommandPack, "id" | "defaultEnabled">, toolPacks: unknown): boolean {
  const v = (toolPacks as Record<string, unknown> | null | undefined)?.[pack.id];
  return typeof v === "boolean" ? v : pack.defaultEnabled;
}

export function enabledPacks(toolPacks: unknown): CommandPack[] {
  return COMMAND_PACKS.filter((p) => packShown(p, toolPacks));
}

export function withPackSetting(toolPacks: unknown, id: string, on: boolean): Record<string, boolean> {
  const base = typeof toolPacks === "object" && toolPacks !== null ? (toolPacks as Record<string, boolean>) : {};
  return { ...base, [id]: on };
}

// ---- search ----

export function commandMatches(cmd: PackCommand, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return [cmd.name, cmd.command, cmd.description, cmd.category].some((t) => t.toLowerCase().includes(q)) || cmd.tags.some((t) => t.toLowerCase().includes(q));
}

export function groupByCategory<T extends { category: string }>(items: readonly T[]): { category: string; items: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const it of items) {
    const g = groups.get(it.category);
    if (g) g.push(it);
    else groups.set(it.category, [it]);
  }
  return [...groups].map(([category, list]) => ({ category, items: list }));
}

// ---- filling a command in ----

// The command as a root user sends it for a cPanel account.
export function forAccount(cmd: Pick<PackCommand, "command" | "asUser">, account: string): string {
  const a = account.trim();
  if (!a) return cmd.command;
  const quoted = quoteForShell(a, "posix");
  if (cmd.asUser) return cmd.asUser.split("{user}").join(quoted);
  if (cmd.command.startsWith("uapi ")) return "uapi --user=" + quoted + " " + cmd.command.slice("uapi ".length);
  return cmd.command;
}

export interface PackPromptOptions {
  title: string;
  message: string;
  inputLabel: string;
  placeholder: string;
  defaultValue: string;
  confirmText: string;
}

export interface PackConfirmOptions {
  title: string;
  message: string;
  type: "warning";
  confirmText: string;
}

export interface PackDialogs {
  prompt: (o: PackPromptOptions) => Promise<string | null>;
  confirm: (o: PackConfirmOptions) => Promise<boolean>;
}

export interface PrepareOptions {
  cpanelUser?: string;
  // True when the command is to run; false when it is only typed at the prompt.
  confirm: boolean;
}

export function confirmTitle(name: string): string {
  return name.replace(/[.?]$/, "") + "?";
}

export async function preparePackCommand(cmd: PackCommand, options: PrepareOptions, ask: PackDialogs): Promise<string | null> {
  let line = options.cpanelUser ? forAccount(cmd, options.cpanelUser) : cmd.command;
  const params = cmd.params ?? [];
  const confirming = options.confirm && cmd.changesState === true;
  const last = confirming ? "Next" : options.confirm ? "Run" : "Type in";
  const answers = new Map<string, string>();
  for (const [i, param] of params.entries()) {
    const answer = await ask.prompt({
      title: cmd.name,
      message: cmd.description,
      inputLabel: param.label,
      placeholder: param.placeholder,
      defaultValue: param.defaultValue ?? "",
      confirmText: i < params.length - 1 ? "Next" : last,
    });
    const trimmed = (answer ?? "").trim();
    if (trimmed === "") return null;
    answers.set(param.key, trimmed);
  }
  line = line.replace(/\{([a-z][a-z0-9_]*)\}/g, (whole, key: string) => {
    const a = answers.get(key);
    return a === undefined ? whole : quoteForShell(a, "posix");
  });
  if (confirming) {
    const ok = await ask.confirm({ title: confirmTitle(cmd.name), message: cmd.description + "\n\n" + line, type: "warning", confirmText: "Run" });
    if (!ok) return null;
  }
  return line;
}

// ---- cPanel detection ----

export interface CpanelRecord {
  checking: boolean;
  cpanel?: boolean;
  root: boolean;
  checkedAt?: number;
  error?: string;
}

export const CPANEL_RECHECK_MS = 600_000;
export const CPANEL_FOLDER = "/usr/local/cpanel";
const CPANEL_ENTRIES = new Set(["bin", "whostmgr", "version", "cpanel", "scripts"]);
const ABSENT = /no such file|not found|cannot find|can'?t cd|not a directory|os error [23]\b/i;

export function cpanelCheckDue(r: CpanelRecord | undefined, now: number): boolean {
  if (!r) return true;
  if (r.checking) return false;
  return !(r.cpanel !== undefined && r.checkedAt !== undefined && now - r.checkedAt < CPANEL_RECHECK_MS);
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// One check: the folder's entry names decide; a failure that says the folder is missing
// means absent, any other leaves the answer open with its message.
export async function checkCpanel(list: (folder: string) => Promise<readonly string[]>, root: boolean, now: () => number): Promise<CpanelRecord> {
  try {
    const names = await list(CPANEL_FOLDER);
    return { checking: false, cpanel: names.some((n) => CPANEL_ENTRIES.has(n)), root, checkedAt: now() };
  } catch (e) {
    const error = messageOf(e);
    if (ABSENT.test(error)) return { checking: false, cpanel: false, root, checkedAt: now() };
    return { checking: false, root, checkedAt: now(), error };
  }
}

export interface StatusLine {
  text: string;
  warning?: boolean;
}

export function cpanelStatusLine(r: CpanelRecord | undefined, packId: string): StatusLine | null {
  if (!r) return null;
  if (r.checking && r.checkedAt === undefined) return { text: "Checking for cPanel…" };
  if (r.cpanel === true) {
    if (packId !== "whm") return { text: "cPanel found on this host" };
    return r.root ? { text: "cPanel found, logged in as root" } : { text: "cPanel found. WHM commands need root: run sudo -i or su - first", warning: true };
  }
  if (r.cpanel === false) return { text: "cPanel wasn’t found on this host (no /usr/local/cpanel)" };
  return { text: "Couldn’t check for cPanel" + (r.error ? ": " + r.error : "") };
}

export function cpanelOffer(r: CpanelRecord | undefined, toolPacks: unknown): { text: string; cpanel: boolean; whm: boolean } | null {
  if (r?.cpanel !== true) return null;
  const byId = (id: string) => COMMAND_PACKS.find((p) => p.id === id)!;
  if (packShown(byId("cpanel"), toolPacks)) return null;
  return {
    text: "This host runs cPanel" + (r.root ? " and you’re root" : "") + ".",
    cpanel: true,
    whm: r.root && !packShown(byId("whm"), toolPacks),
  };
}
