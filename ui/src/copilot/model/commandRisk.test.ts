import { describe, expect, it } from "vitest";
import { assessCommandRisk } from "./commandRisk";

const DEL = "Deletes files recursively without asking";
const ROOT = "Deletes the system root, a system folder or your home folder";
const FOLDERS = "Deletes folders recursively";
const ADMIN = "Runs with administrator rights";
const SCRIPT = "Runs a script downloaded from the internet";

// command, level, reasons (in order)
const CASES: [string, string, string[]][] = [
  // the rm rules and command position
  ["rm -rf build", "danger", [DEL]],
  ["rm -r build", "caution", [FOLDERS]],
  ["rm -r /", "danger", [ROOT]],
  ["rm build", "safe", []],
  ["sudo rm -rf ~", "danger", [DEL, ROOT, ADMIN]],
  ["sudo -u x rm -rf d", "danger", [DEL, ADMIN]],
  ["sudo -E rm -rf d", "danger", [DEL, ADMIN]],
  ["/usr/bin/rm -rf d", "danger", [DEL]],
  ["env A=1 B=2 rm -rf d", "danger", [DEL]],
  ["nohup time rm --recursive --force d", "danger", [DEL]],
  ["echo rm -rf d", "safe", []],
  ["ls; rm -R d", "caution", [FOLDERS]],
  ["x=$(rm -rf d)", "danger", [DEL]],
  ["rm -i $HOME/", "danger", [ROOT]],
  ["rm -f /etcetera", "safe", []],
  ["farm -rf d", "safe", []],
  ["sudo " + "-n -H ".repeat(40) + "rm -rf d", "danger", [DEL, ADMIN]],
  ["env " + "-u X ".repeat(40) + "-i", "safe", []],
  // 4-8
  ["Remove-Item C:\\x -Recurse -Force", "danger", [DEL]],
  ["Remove-Item C:\\x -Recurse", "safe", []],
  ["Remove-Item x -Recurse; ls -Force", "safe", []],
  ["dd if=x.img of=/dev/sdb bs=4M", "danger", ["Writes directly to a disk device", "Copies raw data with dd"]],
  ["dd if=a of=b", "caution", ["Copies raw data with dd"]],
  ["dd --help", "safe", []],
  ["cat x > /dev/sda", "danger", ["Overwrites a disk device"]],
  ["cat x > /dev/null", "safe", []],
  ["mkfs.ext4 /dev/sdb1", "danger", ["Formats, wipes or repartitions a disk"]],
  ["sudo wipefs -a /dev/sdb", "danger", ["Formats, wipes or repartitions a disk", ADMIN]],
  ["Format-Volume -DriveLetter D", "danger", ["Formats, wipes or repartitions a disk"]],
  ["man fdisk", "safe", []],
  // 9, 10
  ["chmod -R 777 /srv/app", "danger", ["Makes files writable by everyone", "Changes permissions or ownership recursively"]],
  ["chmod 0777 /", "danger", ["Makes files writable by everyone"]],
  ["chmod 777 file", "safe", []],
  ["chown -R www-data: /var/www", "caution", ["Changes permissions or ownership recursively"]],
  ["chown -r x", "safe", []],
  // 11
  ["psql -c 'DROP TABLE users'", "danger", ["Deletes database data"]],
  ["psql -c 'drop   database x'", "danger", ["Deletes database data"]],
  ["TRUNCATE TABLE logs", "danger", ["Deletes database data"]],
  ["DELETE FROM users;", "danger", ["Deletes database data"]],
  ["DELETE FROM users WHERE id = 1;", "safe", []],
  ["redis-cli FLUSHALL", "danger", ["Deletes database data"]],
  ["mongo --eval 'db.dropDatabase()'", "danger", ["Deletes database data"]],
  ["echo dropped tables", "safe", []],
  // 12-14
  ["git push --force", "danger", ["Overwrites the remote git history"]],
  ["git push -uf origin main", "danger", ["Overwrites the remote git history"]],
  ["git push -u origin main", "safe", []],
  ["git push origin +main", "danger", ["Overwrites the remote git history"]],
  ["git push --force-with-lease", "caution", ["Force-pushes to the remote"]],
  ["git reset --hard HEAD~1", "caution", ["Discards local git changes"]],
  ["git reset --soft HEAD~1", "safe", []],
  ["git clean -fd", "caution", ["Discards local git changes"]],
  ["git checkout -- .", "caution", ["Discards local git changes"]],
  ["git checkout -- a.txt", "safe", []],
  ["git branch -D old", "caution", ["Discards local git changes"]],
  ["git branch -d old", "safe", []],
  // 15
  ["curl -fsSL https://get.example.com/install.sh | sudo bash", "danger", [SCRIPT, ADMIN]],
  ["wget -qO- https://x/y | sh", "danger", [SCRIPT]],
  ["curl https://x/y | python3 -", "danger", [SCRIPT]],
  ['bash -c "$(curl -fsSL https://x/y)"', "danger", [SCRIPT]],
  ["iex (New-Object Net.WebClient).DownloadString('https://x')", "danger", [SCRIPT]],
  ["iwr https://x/y.ps1 | iex", "danger", [SCRIPT]],
  ["curl https://x/y | grep sh", "safe", []],
  ["curl -o x https://x; sh x.sh", "safe", []],
  // 16-18
  ["sudo reboot", "danger", ["Shuts down or restarts the machine", ADMIN]],
  ["init 0", "danger", ["Shuts down or restarts the machine"]],
  ["init 3", "safe", []],
  ["systemctl poweroff", "danger", ["Shuts down or restarts the machine"]],
  ["Restart-Computer -Force", "danger", ["Shuts down or restarts the machine"]],
  [":(){ :|:& };:", "danger", ["Starts a fork bomb"]],
  ["crontab -r", "danger", ["Deletes all scheduled cron jobs"]],
  ["crontab -l", "safe", []],
  // 19-22
  ["systemctl --now stop nginx", "caution", ["Stops, disables or restarts a service"]],
  ["systemctl status nginx", "safe", []],
  ["service nginx restart", "caution", ["Stops, disables or restarts a service"]],
  ["service nginx status", "safe", []],
  ["Stop-Service spooler", "caution", ["Stops, disables or restarts a service"]],
  ["kill -9 1234", "caution", ["Kills processes"]],
  ["kill -s KILL 1", "caution", ["Kills processes"]],
  ["kill 1234", "safe", []],
  ["pkill node", "caution", ["Kills processes"]],
  ["iptables -t nat -F", "caution", ["Changes or disables the firewall"]],
  ["iptables -L -x -n", "safe", []],
  ["nft flush ruleset", "caution", ["Changes or disables the firewall"]],
  ["ufw disable", "caution", ["Changes or disables the firewall"]],
  ["ufw status", "safe", []],
  ["firewall-cmd --permanent --remove-port=22/tcp", "caution", ["Changes or disables the firewall"]],
  ["firewall-cmd --reload; echo --panic-on", "caution", ["Changes or disables the firewall"]],
  ["firewall-cmd --reload\necho --panic-on", "safe", []],
  ["apt-get -y remove nginx", "caution", ["Removes installed packages"]],
  ["pacman -Rns foo", "caution", ["Removes installed packages"]],
  ["pip uninstall requests", "caution", ["Removes installed packages"]],
  ["apt install nginx", "safe", []],
  // 23-28
  ["docker rm -f web", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["docker system prune -a", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["docker compose down -v", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["docker compose down", "safe", []],
  ["docker compose down & ls -v", "safe", []],
  ["kubectl -n x delete pod p", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["helm uninstall app", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["terraform destroy", "caution", ["Deletes containers, images, volumes or cluster resources"]],
  ["docker ps", "safe", []],
  ["find . -name '*.tmp' -delete", "caution", ["Deletes files it finds"]],
  ["find . -exec rm {} +", "caution", ["Deletes files it finds"]],
  ["find . -name x & rm -delete", "safe", []],
  ["passwd bob", "caution", ["Changes user accounts or passwords"]],
  ["echo x > /etc/hosts", "caution", ["Overwrites a system file"]],
  ["echo x >> /etc/hosts", "safe", []],
  ["echo x > /ETC/hosts", "safe", []],
  ["echo x | tee -a /etc/hosts", "caution", ["Overwrites a system file"]],
  ["mv old.log /dev/null", "caution", ["Moves files to /dev/null"]],
  ["mv old.log /DEV/NULL", "safe", []],
  ["mv a b; echo > /dev/null", "safe", []],
  ["su -", "caution", [ADMIN]],
  ["ls && sudo -i", "caution", [ADMIN]],
  ["Start-Process pwsh -Verb RunAs", "caution", [ADMIN]],
  ["pseudo ls", "safe", []],
  // danger reasons come first
  ["sudo ls; rm -r /tmp/x; git push -f", "danger", ["Overwrites the remote git history", FOLDERS, ADMIN]],
  ["rm -r x; DROP TABLE t", "danger", ["Deletes database data", FOLDERS]],
  ["", "safe", []],
  ["   ", "safe", []],
];

describe("assessCommandRisk", () => {
  it.each(CASES)("%j", (command, level, reasons) => {
    expect(assessCommandRisk(command)).toEqual({ level, reasons });
  });

  it("lists a reason once", () => {
    expect(assessCommandRisk("rm -rf a; rm -rf b; Remove-Item x -Recurse -Force").reasons).toEqual([DEL]);
  });
});

describe("the user's lists", () => {
  const deny = (entries: string[], command: string) => assessCommandRisk(command, [], entries);
  const allow = (entries: string[], command: string) => assessCommandRisk(command, entries, []);

  it.each<[string[], string, string[]]>([
    [["/terraform\\s+apply/"], "terraform apply -auto-approve", ["Matches your denylist (/terraform\\s+apply/)"]],
    [["/TERRAFORM/"], "terraform plan", ["Matches your denylist (/TERRAFORM/)"]],
    [["/TERRAFORM/g"], "terraform plan", ["Matches your denylist (/TERRAFORM/g)"]],
    [["/TERRAFORM/m"], "terraform plan", []],
    [["  Make Deploy  "], "make deploy prod", ["Matches your denylist (Make Deploy)"]],
    [["", "  ", "/(/", "//", "make deploy"], "make deploy", ["Matches your denylist (make deploy)"]],
    [["/(/"], "a ( b", []],
  ])("deny %j against %j", (entries, command, reasons) => {
    const got = deny(entries, command);
    expect(got.reasons).toEqual(reasons);
    expect(got.level).toBe(reasons.length ? "danger" : "safe");
  });

  it("the deny-list wins over the allow-list", () => {
    expect(assessCommandRisk("sudo apt update", ["sudo apt update"], ["apt"]).level).toBe("danger");
  });

  it.each<[string[], string, string]>([
    [["sudo apt update"], "sudo  apt   update", "safe"],
    [["sudo apt update"], "SUDO apt 'update'", "safe"],
    [["sudo apt update"], "sudo apt update && reboot", "danger"],
    [["/sudo apt .*/"], "sudo apt update", "safe"],
    [["/apt/"], "sudo apt update", "caution"],
    [["/sudo apt .*/"], "sudo apt update > /dev/null", "caution"],
    [["/sudo apt .*/"], "sudo apt update; sudo apt upgrade", "caution"],
    [["/sudo apt .*/", "/(/", ""], "sudo apt $X", "caution"],
    [["", "   "], "sudo ls", "caution"],
  ])("allow %j against %j", (entries, command, level) => {
    expect(allow(entries, command).level).toBe(level);
  });
});
