// The frames of the event socket. From the core: text frames carry an event
// {"event", "payload"} or the answer to a call {"reply", "status", "value"}; binary frames
// carry terminal output: the session id's length in two bytes (big-endian), the id in UTF-8,
// then the output's bytes. A text frame holding a JSON array carries several events or answers
// in order (sent to a page that offers "quenvel-event-batches"). From the page:
// "call <id> <command>\n" and the argument object's JSON text.
export type SocketFrame =
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "reply"; id: number; status: number; value: unknown }
  | { kind: "output"; session: string; buffer: ArrayBuffer; offset: number };

const ids = new TextDecoder("utf-8");

type TextFrame = { event?: unknown; payload?: unknown; reply?: unknown; status?: unknown; value?: unknown };

function textFrame(f: TextFrame): SocketFrame | null {
  if (typeof f !== "object" || f === null) return null;
  if (typeof f.reply === "number")
    return { kind: "reply", id: f.reply, status: typeof f.status === "number" ? f.status : 400, value: f.value ?? null };
  if (typeof f.event === "string") return { kind: "event", event: f.event, payload: f.payload };
  return null;
}

// Every frame a socket message carries, in order; what is none of them is passed over.
export function readFrames(data: string | ArrayBuffer): SocketFrame[] {
  if (typeof data !== "string" || !data.startsWith("[")) {
    const one = readFrame(data);
    return one ? [one] : [];
  }
  let list: unknown;
  try {
    list = JSON.parse(data);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out: SocketFrame[] = [];
  for (const f of list) {
    const frame = textFrame(f as TextFrame);
    if (frame) out.push(frame);
  }
  return out;
}

export function readFrame(data: string | ArrayBuffer): SocketFrame | null {
  if (typeof data !== "string") {
    if (data.byteLength < 2) return null;
    const head = new DataView(data);
    const n = head.getUint16(0);
    if (2 + n > data.byteLength) return null;
    return { kind: "output", session: ids.decode(new Uint8Array(data, 2, n)), buffer: data, offset: 2 + n };
  }
  let f: TextFrame;
  try {
    f = JSON.parse(data) as TextFrame;
  } catch {
    return null;
  }
  return Array.isArray(f) ? null : textFrame(f);
}

export function callFrame(id: number, command: string, args: unknown): string {
  return `call ${id} ${command}\n${JSON.stringify(args ?? {})}`;
}
