// The frames of the event socket. From the core: text frames carry an event
// {"event", "payload"} or the answer to a call {"reply", "status", "value"}; binary frames
// carry terminal output: the session id's length in two bytes (big-endian), the id in UTF-8,
// then the output's bytes. From the page: "call <id> <command>\n" and the argument object's
// JSON text.
export type SocketFrame =
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "reply"; id: number; status: number; value: unknown }
  | { kind: "output"; session: string; buffer: ArrayBuffer; offset: number };

const ids = new TextDecoder("utf-8");

export function readFrame(data: string | ArrayBuffer): SocketFrame | null {
  if (typeof data !== "string") {
    if (data.byteLength < 2) return null;
    const head = new DataView(data);
    const n = head.getUint16(0);
    if (2 + n > data.byteLength) return null;
    return { kind: "output", session: ids.decode(new Uint8Array(data, 2, n)), buffer: data, offset: 2 + n };
  }
  let f: { event?: unknown; payload?: unknown; reply?: unknown; status?: unknown; value?: unknown };
  try {
    f = JSON.parse(data) as typeof f;
  } catch {
    return null;
  }
  if (typeof f !== "object" || f === null) return null;
  if (typeof f.reply === "number")
    return { kind: "reply", id: f.reply, status: typeof f.status === "number" ? f.status : 400, value: f.value ?? null };
  if (typeof f.event === "string") return { kind: "event", event: f.event, payload: f.payload };
  return null;
}

export function callFrame(id: number, command: string, args: unknown): string {
  return `call ${id} ${command}\n${JSON.stringify(args ?? {})}`;
}
