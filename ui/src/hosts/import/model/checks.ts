// The checks the importer runs on every found host before it becomes a saved host.
import type { ImportCandidate } from "./types";
import { isLocalTarget } from "../../model/normalise";

const REMOTE_PATH = /^[\\/]{2}|^\\\?\?\\/;

export function preImportCheck(candidate: ImportCandidate): ImportCandidate {
  const out: ImportCandidate = { ...candidate };
  const notes = [...(candidate.notes ?? [])];
  if (out.keyPath !== undefined && REMOTE_PATH.test(out.keyPath)) {
    notes.push(`The key file ${out.keyPath} is on another computer, so it wasn't imported.`);
    delete out.keyPath;
  }
  if (
    out.startupCommand !== undefined &&
    out.protocol === "ssh" &&
    isLocalTarget(out.host.trim().toLowerCase(), out.username)
  ) {
    notes.push("Its startup command wasn't imported: this host is this computer.");
    delete out.startupCommand;
  }
  if (notes.length > 0) out.notes = notes;
  else delete out.notes;
  return out;
}
