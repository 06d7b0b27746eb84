// CSV host lists: rows with quoting, column roles from a names row, and rows to found hosts.
import { emptyBatch, type ImportBatch, type ImportCandidate } from "./types";
import { importGroupPath, importPort, importTags, parseImportAddress, withoutBom } from "./shared";

export type CsvRole =
  | "ignore"
  | "name"
  | "host"
  | "port"
  | "username"
  | "group"
  | "tags"
  | "protocol"
  | "password"
  | "keyPath";

const SEPARATORS = [",", ";", "\t"];

function separatorOf(text: string): string {
  const end = text.search(/[\r\n]/);
  const first = end < 0 ? text : text.slice(0, end);
  let best = ",";
  let most = 0;
  for (const s of SEPARATORS) {
    const n = first.split(s).length - 1;
    if (n > most) {
      best = s;
      most = n;
    }
  }
  return best;
}

export function readCsvRows(input: string): string[][] {
  const text = withoutBom(input);
  const sep = separatorOf(text);
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let fieldStart = true;
  let quoted = false;
  let pending = false;
  const endField = () => {
    row.push(field);
    field = "";
    fieldStart = true;
  };
  const endRow = () => {
    endField();
    rows.push(row);
    row = [];
    pending = false;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
      continue;
    }
    pending = true;
    if (c === '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c === sep) endField();
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      endRow();
    } else {
      field += c;
      fieldStart = false;
    }
  }
  if (pending || quoted) endRow();
  return rows.filter((r) => r.some((cell) => cell.trim() !== ""));
}

const ROLE_NAMES: [CsvRole, string[]][] = [
  ["host", ["hostname", "host name", "hostname/ip", "host name/ip", "host", "address", "ip", "ip address", "server", "host/ip"]],
  ["name", ["name", "label", "alias", "title", "session", "session name", "display name"]],
  ["port", ["port", "ssh port"]],
  ["username", ["user", "username", "user name", "login", "account"]],
  ["group", ["group", "groups", "folder", "folders", "directory", "path", "category"]],
  ["tags", ["tag", "tags", "labels"]],
  ["protocol", ["protocol", "type", "connection type"]],
  ["password", ["password", "pass", "passwd", "secret"]],
  [
    "keyPath",
    [
      "key", "keyfile", "key file", "privatekey", "private key", "identityfile", "identity file", "key path",
      "ssh_keyfile", "ssh keyfile", "ssh_key file", "ssh key file",
    ],
  ],
];

// One role per column name; a role goes to the first column that names it.
export function detectCsvRoles(names: string[]): CsvRole[] {
  const taken = new Set<CsvRole>();
  return names.map((cell) => {
    const name = cell.trim().toLowerCase();
    for (const [role, words] of ROLE_NAMES) {
      if (!taken.has(role) && words.includes(name)) {
        taken.add(role);
        return role;
      }
    }
    return "ignore";
  });
}

export function csvHasColumnNames(firstRow: string[]): boolean {
  const roles = detectCsvRoles(firstRow);
  return roles.includes("host") || roles.includes("name");
}

const CSV_PROTOCOLS = ["ssh", "ssh2", "sftp", "telnet", "mosh"];

export function csvRowsToBatch(rows: string[][], roles: CsvRole[], firstRowNames: boolean): ImportBatch {
  const batch = emptyBatch();
  if (!roles.includes("host")) {
    batch.warnings.push("Choose the column that holds the host name or IP address.");
    return batch;
  }
  rows.forEach((row, index) => {
    if (firstRowNames && index === 0) return;
    const number = index + 1;
    const cell = (role: CsvRole) => {
      const column = roles.indexOf(role);
      return column < 0 ? "" : (row[column] ?? "").trim();
    };
    const address = parseImportAddress(cell("host"));
    const name = cell("name") || address.host;
    if (address.host === "") {
      batch.skipped.push({ name: name || `Row ${number}`, reason: "No host name or IP address" });
      return;
    }
    const protocolCell = cell("protocol");
    const protocol = protocolCell.toLowerCase();
    if (protocol !== "" && !CSV_PROTOCOLS.includes(protocol)) {
      batch.skipped.push({ name, reason: `${protocolCell} connections aren't supported` });
      return;
    }
    const telnet = protocol === "telnet";
    const candidate: ImportCandidate = {
      key: `csv-${number}`,
      name,
      host: address.host,
      port: importPort(cell("port"), address.port ?? (telnet ? 23 : 22)),
      username: cell("username") || address.user || "",
      protocol: telnet ? "telnet" : "ssh",
      tags: importTags(cell("tags")),
    };
    const group = importGroupPath(cell("group"));
    if (group !== undefined) candidate.group = group;
    if (cell("password") !== "") candidate.password = cell("password");
    if (cell("keyPath") !== "") candidate.keyPath = cell("keyPath");
    batch.candidates.push(candidate);
  });
  return batch;
}
