// Feeds one browser file to a chunked upload that the core has begun: piece by piece, each piece
// read from the file only after the core took the one before, so at most one piece per upload
// is held in memory.
import { invokeCommand, invokeRaw } from "../../../bridge/bridge";

export const PIECE_BYTES = 2_097_152;

export interface PieceHooks {
  // Awaited before each read and each send: where a pause waits and a cancel throws.
  gate?: () => Promise<void>;
  // The file's offset once the core took a piece.
  onSent?: (offset: number) => void;
}

// Sends the file from `offset` to its end under the upload's id; answers the end offset.
export async function sendPieces(id: string, file: Blob, offset: number, hooks: PieceHooks = {}): Promise<number> {
  let at = offset;
  while (at < file.size) {
    await hooks.gate?.();
    const end = Math.min(file.size, at + PIECE_BYTES);
    const bytes = new Uint8Array(await file.slice(at, end).arrayBuffer());
    await hooks.gate?.();
    await invokeRaw<null>("transfer_chunk_write", bytes, { headers: { "x-transfer-id": id } });
    at = end;
    hooks.onSent?.(at);
  }
  return at;
}

// A file's last-modified time in whole seconds, or null when the browser gives none.
export function fileMtime(file: { lastModified: number }): number | null {
  const seconds = Math.floor(file.lastModified / 1000);
  return seconds > 0 ? seconds : null;
}

export interface PieceUpload {
  id: string;
  sessionId: string;
  remotePath: string;
  overwrite: boolean;
  offset: number;
}

// One file: begin (the core answers where to continue), the pieces, end with the file's time.
// Any failure aborts the upload in the core (removing the partial file only when asked) and is
// rethrown unchanged.
export async function uploadFile(u: PieceUpload, file: File, hooks: PieceHooks & { removeOnFailure?: boolean } = {}) {
  try {
    const start = await invokeCommand<number>("transfer_chunk_begin", {
      id: u.id,
      sessionId: u.sessionId,
      remotePath: u.remotePath,
      overwrite: u.overwrite,
      offset: u.offset,
    });
    const end = await sendPieces(u.id, file, start, hooks);
    await invokeCommand<null>("transfer_chunk_end", { id: u.id, mtime: fileMtime(file) });
    return end;
  } catch (e) {
    await invokeCommand("transfer_chunk_abort", { id: u.id, removePartial: hooks.removeOnFailure ?? false }).catch(
      () => {},
    );
    throw e;
  }
}
