// The client side of one agent-protocol session: the start handshake, prompt turns one at a
// time, the agent's questions waiting on the user, and file access checked against the
// agent's working folder. It is handed its transport and files; it calls nothing itself.
import { errorMessage, isPlainObject, JsonRpcError, JsonRpcPeer, RpcErrorCode } from "./rpc";
import { isAbsolutePath, isInsideFolder, sliceLines } from "./paths";
import {
  appendChunk, applySessionUpdate, chunkOf, initialSessionState, noticeItem, toolDetail, toolTitle, userItem,
  type AcpItem, type Chunk, type AcpQuestion, type AcpQuestionOption, type AcpSessionState, type QuestionOptionKind,
} from "./session";

export interface AcpTransport {
  send(message: Record<string, unknown>): void | Promise<unknown>;
  stop(): void | Promise<unknown>;
}

export interface AcpFiles {
  read(path: string): Promise<string>;
  write(path: string, content: string): Promise<unknown>;
}

export interface AcpClientOptions {
  cwd: string;
  agentName: string;
  clientVersion?: string;
  transport: AcpTransport;
  files: AcpFiles;
  // The state changed: read it from the client.
  onChange(): void;
  now?: () => number;
}

export const PROTOCOL_VERSION = 1;
const TITLE_LIMIT = 120;
const RATE_LIMITED = /rate.?limit|usage limit|quota|too many requests|\b429\b/i;

const OPTION_KINDS: Record<string, QuestionOptionKind> = {
  allow_once: "allow",
  allow_always: "allow-always",
  reject_once: "deny",
  reject_always: "deny",
};

const DEFAULT_OPTIONS: AcpQuestionOption[] = [
  { id: "allow", label: "Allow", kind: "allow" },
  { id: "deny", label: "Deny", kind: "deny" },
];

const FILE_OPTIONS: AcpQuestionOption[] = [
  { id: "allow", label: "Allow once", kind: "allow" },
  { id: "deny", label: "Deny", kind: "deny" },
];

const STOP_NOTICES: Record<string, { phase: AcpSessionState["phase"]; notice?: string; tone?: "info" | "error" }> = {
  max_tokens: { phase: "done", notice: "The agent stopped: it reached its token limit.", tone: "error" },
  max_turn_requests: { phase: "done", notice: "The agent stopped: it reached its limit of model requests for one turn.", tone: "error" },
  refusal: { phase: "error", notice: "The agent declined to continue.", tone: "error" },
  cancelled: { phase: "cancelled", notice: "Stopped.", tone: "info" },
};

export function versionMessage(v: number): string {
  return "The agent speaks ACP version " + v + "; Quenvel supports version 1.";
}

class VersionError extends Error {}

// Chunks of one message in a row, not yet in the items.
interface ChunkRun extends Chunk {
  parts: string[];
  at: number;
  lastAt: number;
}

export class AcpClient {
  private current: AcpSessionState;
  // An agent streams a message in thousands of chunks: they are kept as they come and joined
  // into the items once, when the state is next read, rather than copying the items each time.
  private run: ChunkRun | null = null;
  sessionId: string | null = null;
  info: Record<string, unknown> | null = null;
  readonly peer: JsonRpcPeer;
  readonly options: AcpClientOptions;
  private readonly answers = new Map<string, (optionId?: string) => void>();
  private turn: Promise<unknown> | null = null;
  private questionCount = 0;
  private readonly now: () => number;

  constructor(options: AcpClientOptions) {
    this.options = options;
    this.now = options.now ?? Date.now;
    this.current = initialSessionState(this.now());
    this.peer = new JsonRpcPeer((m) => options.transport.send(m));
    this.peer.onNotification("session/update", (params) => {
      const chunk = chunkOf(params, this.sessionId);
      if (chunk) return this.addChunk(chunk);
      const next = applySessionUpdate(this.state, params, this.sessionId, this.now());
      if (next !== this.state) this.set(next);
    });
    this.peer.onRequest("session/request_permission", (params) => this.requestPermission(params));
    this.peer.onRequest("fs/read_text_file", (params) => this.readTextFile(params));
    this.peer.onRequest("fs/write_text_file", (params) => this.writeTextFile(params));
  }

  get state(): AcpSessionState {
    return this.settle();
  }

  private settle(): AcpSessionState {
    const run = this.run;
    if (run) {
      this.run = null;
      const items = run.parts.length ? appendChunk(this.current.items, run.kind, run.parts.join(""), run.at, run.messageId) : this.current.items;
      this.current = { ...this.current, items, lastActivityAt: run.lastAt };
    }
    return this.current;
  }

  private addChunk(chunk: Chunk): void {
    const at = this.now();
    let run = this.run;
    if (!run || run.kind !== chunk.kind || run.messageId !== chunk.messageId) {
      if (run) this.settle();
      run = this.run = { ...chunk, parts: [], at, lastAt: at };
    }
    if (chunk.text !== "") {
      if (run.parts.length === 0) run.at = at;
      run.parts.push(chunk.text);
    }
    run.lastAt = at;
    this.options.onChange();
  }

  receive(message: unknown): void {
    this.peer.receive(message);
  }

  async start(): Promise<void> {
    const o = this.options;
    try {
      const info = await this.peer.request("initialize", {
        protocolVersion: PROTOCOL_VERSION,
        clientCapabilities: { fs: { readTextFile: true, writeTextFile: true }, terminal: false },
        clientInfo: { name: "quenvel", title: "Quenvel", version: o.clientVersion || "0" },
      });
      this.info = isPlainObject(info) ? info : {};
      const v = this.info.protocolVersion;
      if (typeof v === "number" && v !== PROTOCOL_VERSION) throw new VersionError(versionMessage(v));
      const created = await this.peer.request("session/new", { cwd: o.cwd, mcpServers: [] });
      const c = isPlainObject(created) ? created : {};
      if (typeof c.sessionId !== "string" || c.sessionId === "") throw new Error("the agent gave no session id");
      this.sessionId = c.sessionId;
      const modes = isPlainObject(c.modes) ? c.modes : {};
      this.set({
        ...this.state,
        phase: "ready",
        modeId: typeof modes.currentModeId === "string" ? modes.currentModeId : this.state.modeId,
        lastActivityAt: this.now(),
      });
    } catch (e) {
      const message = this.startFailure(e);
      if (this.state.phase !== "exited") {
        const at = this.now();
        this.set({ ...this.state, phase: "error", error: message, items: [...this.state.items, noticeItem(message, "error", at)], lastActivityAt: at });
      }
      throw new Error(message);
    }
  }

  private startFailure(e: unknown): string {
    const text = errorMessage(e);
    if (e instanceof VersionError) return text;
    const methods = this.info?.authMethods;
    if (Array.isArray(methods) && methods.length > 0 && /auth/i.test(text))
      return this.options.agentName + " needs you to sign in. Run it once in a terminal on this host and sign in, then start it again. (" + text + ")";
    return this.options.agentName + " didn't start: " + text;
  }

  prompt(input: string): void {
    const text = input.trim();
    if (text === "" || this.sessionId === null || this.state.phase === "exited") return;
    if (this.turn) {
      this.set({ ...this.state, queued: [...this.state.queued, text] });
      return;
    }
    this.runTurn(text);
  }

  private runTurn(text: string): void {
    const at = this.now();
    this.set({
      ...this.state,
      phase: "working",
      error: undefined,
      title: this.state.title ?? text.split("\n")[0].slice(0, TITLE_LIMIT),
      items: [...this.state.items, userItem(text, at)],
      lastActivityAt: at,
    });
    const turn = this.peer.request("session/prompt", { sessionId: this.sessionId, prompt: [{ type: "text", text }] });
    this.turn = turn;
    turn
      .then(
        (result) => {
          const reason = isPlainObject(result) && typeof result.stopReason === "string" ? result.stopReason : "end_turn";
          if (this.state.phase !== "exited") this.endTurn(reason);
        },
        (e) => {
          if (this.state.phase === "exited") return;
          if (e instanceof JsonRpcError && e.code === RpcErrorCode.cancelled) this.endTurn("cancelled");
          else this.failTurn(errorMessage(e));
        },
      )
      .finally(() => {
        this.turn = null;
        if (this.state.phase === "exited" || this.state.queued.length === 0) return;
        const [next, ...rest] = this.state.queued;
        this.set({ ...this.state, queued: rest });
        this.runTurn(next);
      });
  }

  private dropQuestions(): void {
    this.answers.clear();
  }

  private endTurn(stopReason: string): void {
    const at = this.now();
    const row = STOP_NOTICES[stopReason] ?? { phase: "done" as const };
    const items: AcpItem[] = this.state.items.map((it) =>
      it.kind === "tool" && (it.status === "pending" || it.status === "in_progress") ? { ...it, status: "failed" } : it,
    );
    if (row.notice) items.push(noticeItem(row.notice, row.tone ?? "info", at));
    this.dropQuestions();
    this.set({ ...this.state, phase: row.phase, items, pending: [], lastActivityAt: at });
  }

  private failTurn(text: string): void {
    const at = this.now();
    this.dropQuestions();
    this.set({
      ...this.state,
      phase: RATE_LIMITED.test(text) ? "rate-limited" : "error",
      error: text,
      pending: [],
      items: [...this.state.items, noticeItem(text, "error", at)],
      lastActivityAt: at,
    });
  }

  cancel(): void {
    if (this.sessionId === null) return;
    this.peer.notify("session/cancel", { sessionId: this.sessionId });
    for (const q of [...this.state.pending]) this.answers.get(q.id)?.();
    if (this.state.queued.length) this.set({ ...this.state, queued: [] });
  }

  answer(questionId: string, optionId?: string): boolean {
    const fn = this.answers.get(questionId);
    if (!fn) return false;
    fn(optionId);
    return true;
  }

  exited(reason: string): void {
    if (this.state.phase === "exited") return;
    this.peer.close(reason || "The agent exited");
    for (const q of [...this.state.pending]) this.answers.get(q.id)?.();
    this.answers.clear();
    const at = this.now();
    this.set({
      ...this.state,
      phase: "exited",
      pending: [],
      queued: [],
      items: [...this.state.items, noticeItem(reason || "The agent exited.", "info", at)],
      lastActivityAt: at,
    });
  }

  stop(): void {
    try {
      void Promise.resolve(this.options.transport.stop()).catch(() => {});
    } catch {
      // The end of the process still comes through exited.
    }
  }

  private set(next: AcpSessionState): void {
    this.run = null;
    this.current = next;
    this.options.onChange();
  }

  // Waits for the user's choice, with no time limit: the option id, or nothing when the
  // question was set aside.
  private ask(q: Omit<AcpQuestion, "createdAt">): Promise<string | undefined> {
    return new Promise((resolve) => {
      const at = this.now();
      const question: AcpQuestion = { ...q, createdAt: at };
      this.answers.set(q.id, (optionId) => {
        this.answers.delete(q.id);
        if (this.state.phase !== "exited") {
          const label = optionId === undefined ? "Cancelled" : (q.options.find((o) => o.id === optionId)?.label ?? optionId);
          this.set({
            ...this.state,
            pending: this.state.pending.filter((p) => p.id !== q.id),
            items: this.state.items.map((it) => (it.kind === "permission" && it.id === q.id ? { ...it, answer: label } : it)),
          });
        }
        resolve(optionId);
      });
      const item: AcpItem = { kind: "permission", id: q.id, at, text: q.text, ...(q.detail !== undefined ? { detail: q.detail } : {}) };
      this.set({ ...this.state, pending: [...this.state.pending, question], items: [...this.state.items, item] });
    });
  }

  private async requestPermission(params: unknown): Promise<unknown> {
    const p = isPlainObject(params) ? params : {};
    const listed = Array.isArray(p.options) ? p.options.filter(isPlainObject) : [];
    const options: AcpQuestionOption[] = listed.length
      ? listed.map((o) => ({ id: String(o.optionId), label: String(o.name ?? o.optionId), kind: OPTION_KINDS[String(o.kind)] ?? "other" }))
      : DEFAULT_OPTIONS;
    const detail = toolDetail(p.toolCall);
    const chosen = await this.ask({
      id: "perm-" + ++this.questionCount,
      origin: "permission",
      text: toolTitle(p.toolCall),
      ...(detail !== undefined ? { detail } : {}),
      options,
    });
    return chosen === undefined ? { outcome: { outcome: "cancelled" } } : { outcome: { outcome: "selected", optionId: chosen } };
  }

  private async checkAccess(path: unknown, mode: "read" | "write"): Promise<string> {
    if (!isAbsolutePath(path)) throw new JsonRpcError(RpcErrorCode.invalidParams, 'Expected an absolute path, got "' + String(path) + '"');
    const cwd = this.options.cwd;
    if (!isInsideFolder(cwd, path)) {
      const chosen = await this.ask({
        id: "file-" + ++this.questionCount,
        origin: "file",
        text: (mode === "read" ? "Read" : "Write") + " a file outside " + cwd + "?",
        detail: path,
        options: FILE_OPTIONS,
      });
      if (chosen !== "allow")
        throw new JsonRpcError(RpcErrorCode.server, "The user didn't allow the agent to " + mode + " " + path + " (outside " + cwd + ")");
    }
    return path;
  }

  private async readTextFile(params: unknown): Promise<unknown> {
    const p = isPlainObject(params) ? params : {};
    const path = await this.checkAccess(p.path, "read");
    const content = await this.options.files.read(path);
    return { content: sliceLines(content, p.line, p.limit) };
  }

  private async writeTextFile(params: unknown): Promise<unknown> {
    const p = isPlainObject(params) ? params : {};
    const path = await this.checkAccess(p.path, "write");
    if (typeof p.content !== "string") throw new JsonRpcError(RpcErrorCode.invalidParams, "Missing file content");
    await this.options.files.write(path, p.content);
    return null;
  }
}
