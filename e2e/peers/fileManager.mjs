// A file manager of the test's own on a private session bus: it owns
// org.freedesktop.FileManager1, answers ShowItems and notes the items it was asked to show.
// It speaks the little of the D-Bus wire protocol this needs (little-endian messages, EXTERNAL
// sign-in), since no D-Bus library is installed for node here.
import { connect } from "node:net";
import { startSessionBus } from "./sessionBus.mjs";

const NAME = "org.freedesktop.FileManager1";
const PATH = "/org/freedesktop/FileManager1";
const CALL = 1;
const RETURN = 2;
const ERROR = 3;
const FIELD = { path: 1, interface: 2, member: 3, error: 4, replySerial: 5, destination: 6, sender: 7, signature: 8 };
const FIELD_TYPE = { 1: "o", 2: "s", 3: "s", 4: "s", 5: "u", 6: "s", 7: "s", 8: "g" };
const INTROSPECTION = `<node><interface name="${NAME}"><method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method></interface></node>`;

class Writer {
  parts = [];
  length = 0;
  raw(b) {
    this.parts.push(b);
    this.length += b.length;
  }
  align(n) {
    const pad = (n - (this.length % n)) % n;
    if (pad) this.raw(Buffer.alloc(pad));
  }
  byte(v) {
    this.raw(Buffer.from([v]));
  }
  u32(v) {
    this.align(4);
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v);
    this.raw(b);
  }
  string(s) {
    const b = Buffer.from(s, "utf8");
    this.u32(b.length);
    this.raw(Buffer.concat([b, Buffer.alloc(1)]));
  }
  signature(s) {
    this.byte(s.length);
    this.raw(Buffer.from(s + "\0", "ascii"));
  }
  value(type, v) {
    if (type === "u") this.u32(v);
    else if (type === "g") this.signature(v);
    else this.string(v);
  }
  bytes() {
    return Buffer.concat(this.parts);
  }
}

// One message: `fields` by name, `body` as [type, value] pairs of basic types.
function encode(type, serial, fields, body = []) {
  const b = new Writer();
  for (const [t, v] of body) b.value(t, v);
  const sig = body.map(([t]) => t).join("");
  const all = { ...fields, ...(sig ? { signature: sig } : {}) };
  // The field array starts at offset 16, a multiple of 8, so its own offsets keep alignment.
  const f = new Writer();
  for (const [name, v] of Object.entries(all)) {
    const code = FIELD[name];
    f.align(8);
    f.byte(code);
    f.signature(FIELD_TYPE[code]);
    f.value(FIELD_TYPE[code], v);
  }
  const h = new Writer();
  h.raw(Buffer.from([0x6c, type, 0, 1]));
  h.u32(b.length);
  h.u32(serial);
  h.u32(f.length);
  h.raw(f.bytes());
  h.align(8);
  return Buffer.concat([h.bytes(), b.bytes()]);
}

class Reader {
  constructor(buf, pos = 0) {
    this.buf = buf;
    this.pos = pos;
  }
  align(n) {
    this.pos += (n - (this.pos % n)) % n;
  }
  u32() {
    this.align(4);
    const v = this.buf.readUInt32LE(this.pos);
    this.pos += 4;
    return v;
  }
  string() {
    const n = this.u32();
    const s = this.buf.toString("utf8", this.pos, this.pos + n);
    this.pos += n + 1;
    return s;
  }
  signature() {
    const n = this.buf[this.pos];
    const s = this.buf.toString("ascii", this.pos + 1, this.pos + 1 + n);
    this.pos += n + 2;
    return s;
  }
  value(type) {
    if (type === "u") return this.u32();
    if (type === "g") return this.signature();
    if (type === "as") {
      const n = this.u32();
      const end = this.pos + n;
      const out = [];
      while (this.pos < end) out.push(this.string());
      return out;
    }
    return this.string();
  }
}

// The whole message at the start of `buf`, or null while it is still coming.
function decode(buf) {
  if (buf.length < 16) return null;
  if (buf[0] !== 0x6c) throw new Error("file manager peer: only little-endian messages");
  const bodyLength = buf.readUInt32LE(4);
  const fieldsLength = buf.readUInt32LE(12);
  const bodyStart = 16 + fieldsLength + ((8 - ((16 + fieldsLength) % 8)) % 8);
  if (buf.length < bodyStart + bodyLength) return null;
  const r = new Reader(buf, 16);
  const fields = {};
  const names = Object.fromEntries(Object.entries(FIELD).map(([k, v]) => [v, k]));
  while (r.pos < 16 + fieldsLength) {
    r.align(8);
    const code = buf[r.pos++];
    const type = r.signature();
    fields[names[code] ?? code] = r.value(type);
  }
  const body = [];
  const br = new Reader(buf, bodyStart);
  if (fields.signature === "ass") body.push(br.value("as"), br.value("s"));
  else if (fields.signature === "u") body.push(br.value("u"));
  return { type: buf[1], serial: buf.readUInt32LE(8), fields, body, size: bodyStart + bodyLength };
}

// Answers {env (for the core), shown (URIs asked for, in order), stop}.
export async function startFileManager() {
  const bus = await startSessionBus("quenvel-files-bus-");
  const shown = [];
  const socket = connect(bus.path);
  let serial = 0;
  const pending = new Map();
  const call = (member, body = []) =>
    new Promise((resolve, reject) => {
      const s = ++serial;
      pending.set(s, { resolve, reject });
      socket.write(encode(CALL, s, { path: "/org/freedesktop/DBus", interface: "org.freedesktop.DBus", member, destination: "org.freedesktop.DBus" }, body));
    });
  const answer = (m, body = [], error) =>
    socket.write(
      encode(error ? ERROR : RETURN, ++serial, { replySerial: m.serial, destination: m.fields.sender, ...(error ? { error } : {}) }, body),
    );
  const onCall = (m) => {
    const { interface: iface, member, path } = m.fields;
    if (member === "Introspect" && path === PATH) answer(m, [["s", INTROSPECTION]]);
    else if (member === "ShowItems" && path === PATH && (!iface || iface === NAME)) {
      shown.push(...m.body[0]);
      answer(m);
    } else answer(m, [["s", "no such method"]], "org.freedesktop.DBus.Error.UnknownMethod");
  };
  let buf = Buffer.alloc(0);
  let signedIn = false;
  const ready = new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.on("data", (d) => {
      buf = Buffer.concat([buf, d]);
      if (!signedIn) {
        const end = buf.indexOf("\r\n");
        if (end < 0) return;
        if (!buf.toString("ascii", 0, end).startsWith("OK ")) return reject(new Error("file manager peer: bus refused sign-in"));
        signedIn = true;
        buf = buf.subarray(end + 2);
        socket.write("BEGIN\r\n");
        resolve();
      }
      for (let m = decode(buf); m; m = decode(buf)) {
        buf = buf.subarray(m.size);
        if (m.type === CALL) onCall(m);
        else if (m.type === RETURN || m.type === ERROR) {
          const p = pending.get(m.fields.replySerial);
          pending.delete(m.fields.replySerial);
          if (m.type === ERROR) p?.reject(new Error(m.fields.error));
          else p?.resolve(m.body);
        }
      }
    });
  });
  socket.write("\0AUTH EXTERNAL " + Buffer.from(String(process.getuid())).toString("hex") + "\r\n");
  try {
    await ready;
    await call("Hello");
    const [reply] = await call("RequestName", [["s", NAME], ["u", 4]]);
    if (reply !== 1) throw new Error("file manager peer: the name was taken");
  } catch (e) {
    socket.destroy();
    await bus.stop();
    throw e;
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    shown,
    async stop() {
      socket.destroy();
      await bus.stop();
    },
  };
}
