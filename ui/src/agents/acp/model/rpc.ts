// JSON-RPC 2.0 over any transport that takes one message object at a time: requests with
// numbered ids, notifications, handlers for what the other side asks, and a close that fails
// everything still waiting.

export const RpcErrorCode = {
  parse: -32700,
  invalidRequest: -32600,
  methodNotFound: -32601,
  invalidParams: -32602,
  internal: -32603,
  cancelled: -32800,
  server: -32000,
} as const;

export class JsonRpcError extends Error {
  readonly code: number;
  readonly data?: unknown;
  constructor(code: number, message: string, data?: unknown) {
    super(message);
    this.name = "JsonRpcError";
    this.code = code;
    if (data !== undefined) this.data = data;
  }
}

export type RpcMessage = Record<string, unknown>;
export type RpcSend = (message: RpcMessage) => void | Promise<unknown>;
export type RequestHandler = (params: unknown) => unknown;
export type NotificationHandler = (params: unknown) => void;

interface Pending {
  method: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export const errorMessage = (e: unknown): string => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

function codeOf(code: unknown): number {
  const n = typeof code === "number" ? code : typeof code === "string" && code.trim() !== "" ? Number(code) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : RpcErrorCode.internal;
}

function withParams(message: RpcMessage, params: unknown): RpcMessage {
  if (params !== undefined) message.params = params;
  return message;
}

export class JsonRpcPeer {
  private nextId = 0;
  private readonly pending = new Map<number, Pending>();
  private readonly requestHandlers = new Map<string, RequestHandler>();
  private readonly notificationHandlers = new Map<string, NotificationHandler>();
  private closedReason: string | null = null;
  private readonly send: RpcSend;

  constructor(send: RpcSend) {
    this.send = send;
  }

  get closed(): string | null {
    return this.closedReason;
  }

  request(method: string, params?: unknown): Promise<unknown> {
    if (this.closedReason !== null) return Promise.reject(new Error(this.closedReason));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { method, resolve, reject });
      const fail = (e: unknown) => {
        if (this.pending.delete(id)) reject(e);
      };
      try {
        const sent = this.send(withParams({ jsonrpc: "2.0", id, method }, params));
        if (sent && typeof (sent as Promise<unknown>).then === "function") (sent as Promise<unknown>).then(undefined, fail);
      } catch (e) {
        fail(e);
      }
    });
  }

  notify(method: string, params?: unknown): void {
    if (this.closedReason !== null) return;
    this.trySend(withParams({ jsonrpc: "2.0", method }, params));
  }

  onRequest(method: string, handler: RequestHandler): void {
    this.requestHandlers.set(method, handler);
  }

  onNotification(method: string, handler: NotificationHandler): void {
    this.notificationHandlers.set(method, handler);
  }

  receive(message: unknown): void {
    if (!isPlainObject(message)) return;
    const { method, id } = message;
    if (typeof method === "string" && (typeof id === "number" || typeof id === "string")) {
      void this.answer(id, method, message.params);
      return;
    }
    if (typeof method === "string") {
      const handler = this.notificationHandlers.get(method);
      try {
        handler?.(message.params);
      } catch {
        // A notification has nobody to answer.
      }
      return;
    }
    if (id === undefined || !("result" in message || "error" in message)) return;
    if (typeof id !== "number") return;
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    const error = message.error;
    if (isPlainObject(error)) {
      const text = error.message === undefined ? "Error" : String(error.message);
      entry.reject(new JsonRpcError(codeOf(error.code), text, error.data));
    } else entry.resolve(message.result);
  }

  close(reason: string): void {
    this.closedReason = reason;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(new Error(reason));
  }

  private trySend(message: RpcMessage): void {
    try {
      const sent = this.send(message);
      if (sent && typeof (sent as Promise<unknown>).then === "function") (sent as Promise<unknown>).then(undefined, () => {});
    } catch {
      // Nobody waits on this message.
    }
  }

  private async answer(id: number | string, method: string, params: unknown): Promise<void> {
    const handler = this.requestHandlers.get(method);
    if (!handler) {
      this.trySend({ jsonrpc: "2.0", id, error: { code: RpcErrorCode.methodNotFound, message: "Method not found: " + method } });
      return;
    }
    try {
      const value = await handler(params);
      this.trySend({ jsonrpc: "2.0", id, result: value === undefined ? null : value });
    } catch (e) {
      if (e instanceof JsonRpcError) {
        const error: RpcMessage = { code: e.code, message: e.message };
        if (e.data !== undefined) error.data = e.data;
        this.trySend({ jsonrpc: "2.0", id, error });
      } else this.trySend({ jsonrpc: "2.0", id, error: { code: RpcErrorCode.internal, message: errorMessage(e) } });
    }
  }
}
