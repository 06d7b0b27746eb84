// The import dialog's sources: their wording, and a picked text read the way its source reads.
import { csvHasColumnNames, csvRowsToBatch, detectCsvRoles, readCsvRows, type CsvRole } from "./csv";
import { readJsonHosts } from "./jsonHosts";
import { readMobaxterm } from "./mobaxterm";
import { PUTTY_SESSIONS_KEY, puttySessionsToBatch, readPuttyReg } from "./putty";
import type { ImportBatch } from "./types";

export type ImportSource = "termius" | "putty" | "mobaxterm" | "csv";

export interface SourceText {
  title: string;
  description: string;
  accept: string;
  pick: string;
}

export const SOURCES: Record<ImportSource, SourceText> = {
  termius: {
    title: "Import from Termius",
    description: "A CSV or JSON file exported from Termius",
    accept: ".csv,.json,text/csv,application/json",
    pick: "Choose Termius export",
  },
  putty: { title: "Import from PuTTY", description: "Saved sessions from PuTTY", accept: ".reg", pick: "Open a .reg export" },
  mobaxterm: {
    title: "Import from MobaXterm",
    description: "Bookmarks from a .mxtsessions export or MobaXterm.ini",
    accept: ".mxtsessions,.ini,.txt",
    pick: "Choose a file",
  },
  csv: {
    title: "Import from a file",
    description: "A CSV file (you choose the columns) or a JSON host list",
    accept: ".csv,.tsv,.txt,.json",
    pick: "Choose a file",
  },
};

// PuTTY for Unix keeps its saved sessions as files in this folder.
export const PUTTY_SESSIONS_FOLDER = "~/.putty/sessions";
const PUTTY_KEY = "HKEY_CURRENT_USER\\" + PUTTY_SESSIONS_KEY;

export function pickHint(source: ImportSource, desktop: boolean): string {
  switch (source) {
    case "putty":
      return desktop
        ? `PuTTY has no saved sessions in ${PUTTY_SESSIONS_FOLDER}. You can also open a .reg export from another computer.`
        : `Open a .reg export of ${PUTTY_KEY}.`;
    case "termius":
      return "In Termius, export your hosts as CSV or JSON, then choose the file here.";
    case "mobaxterm":
      return "In MobaXterm, right-click User sessions and choose Export, or pick MobaXterm.ini.";
    case "csv":
      return "The first row can hold column names. You choose what each column is next.";
  }
}

export function pickTitle(source: ImportSource, desktop: boolean): string {
  return source === "putty" && desktop ? "No PuTTY sessions found" : SOURCES[source].pick;
}

export const NO_PUTTY_SESSIONS = `No PuTTY sessions were found in this file. Export ${PUTTY_KEY} with regedit.`;
export const EMPTY_FILE = "This file is empty.";

export interface CsvMapping {
  rows: string[][];
  roles: CsvRole[];
  firstRowNames: boolean;
}

export type ParsedText =
  | { kind: "error"; message: string }
  | { kind: "batch"; batch: ImportBatch }
  | { kind: "csv"; mapping: CsvMapping; straightToPreview: boolean };

export function parsePicked(source: ImportSource, text: string): ParsedText {
  if (source === "putty") {
    const sessions = readPuttyReg(text);
    if (sessions.length === 0) return { kind: "error", message: NO_PUTTY_SESSIONS };
    return { kind: "batch", batch: puttySessionsToBatch(sessions) };
  }
  if (source === "mobaxterm") return { kind: "batch", batch: readMobaxterm(text) };
  const lead = text.replace(/^\uFEFF/, "").trimStart()[0];
  if (lead === "[" || lead === "{") return { kind: "batch", batch: readJsonHosts(text) };
  const rows = readCsvRows(text);
  if (rows.length === 0) return { kind: "error", message: EMPTY_FILE };
  const firstRowNames = csvHasColumnNames(rows[0]);
  const roles = firstRowNames ? detectCsvRoles(rows[0]) : rows[0].map((): CsvRole => "ignore");
  return {
    kind: "csv",
    mapping: { rows, roles: widen(roles, columnCount(rows)), firstRowNames },
    straightToPreview: source === "termius" && roles.includes("host"),
  };
}

// The columns shown: as many as the longest of the first 20 rows.
export const MAPPING_SAMPLE_ROWS = 20;

export function columnCount(rows: readonly string[][]): number {
  return Math.max(0, ...rows.slice(0, MAPPING_SAMPLE_ROWS).map((r) => r.length));
}

function widen(roles: CsvRole[], n: number): CsvRole[] {
  const out = roles.slice(0, Math.max(n, roles.length));
  while (out.length < n) out.push("ignore");
  return out;
}

// A role chosen for one column leaves every other column that had it.
export function chooseRole(roles: readonly CsvRole[], column: number, role: CsvRole): CsvRole[] {
  return roles.map((r, i) => (i === column ? role : role !== "ignore" && r === role ? "ignore" : r));
}

export function mappedBatch(m: CsvMapping): ImportBatch {
  return csvRowsToBatch(m.rows, m.roles, m.firstRowNames);
}

export const ROLE_LABELS: [CsvRole, string][] = [
  ["ignore", "Skip"],
  ["name", "Name"],
  ["host", "Host or IP"],
  ["port", "Port"],
  ["username", "User name"],
  ["group", "Group"],
  ["tags", "Tags"],
  ["protocol", "Protocol"],
  ["password", "Password"],
  ["keyPath", "Key file"],
];
