// Listens for the core's questions and answers them. Only inside the desktop application.
import { invokeCommand, isDesktop, listenEvent } from "../../bridge/bridge";
import { noteFirstShown } from "./memory";
import { rememberSignInAnswer } from "./offers";
import { enqueue, removeById, type AuthPromptPayload, type HostKeyPromptPayload } from "../model/prompts";

export interface PromptQueues {
  hostKeys: HostKeyPromptPayload[];
  signIns: AuthPromptPayload[];
}

type Listener = (q: PromptQueues) => void;

export class PromptCenter {
  private queues: PromptQueues = { hostKeys: [], signIns: [] };
  private listeners = new Set<Listener>();
  private unlisten: Array<() => void> = [];

  // `onNote` writes a sign-in note into the session's terminal (once per note and session).
  constructor(private onNote: (sessionId: string, note: string) => void = () => {}) {}

  async start(): Promise<void> {
    if (!isDesktop()) return;
    this.unlisten.push(
      await listenEvent<HostKeyPromptPayload>("ssh-host-key-prompt", (p) =>
        this.update({ ...this.queues, hostKeys: enqueue(this.queues.hostKeys, p) }),
      ),
      await listenEvent<{ requestId: string }>("ssh-host-key-prompt-closed", (p) =>
        this.update({ ...this.queues, hostKeys: removeById(this.queues.hostKeys, p.requestId) }),
      ),
      await listenEvent<AuthPromptPayload>("ssh-auth-prompt", (p) => this.addSignIn(p)),
      await listenEvent<{ requestId: string }>("ssh-auth-prompt-closed", (p) =>
        this.update({ ...this.queues, signIns: removeById(this.queues.signIns, p.requestId) }),
      ),
    );
  }

  stop(): void {
    for (const u of this.unlisten) u();
    this.unlisten = [];
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    l(this.queues);
    return () => this.listeners.delete(l);
  }

  addSignIn(p: AuthPromptPayload): void {
    if (!p || !p.requestId) return;
    for (const note of p.notes ?? []) if (noteFirstShown(p.sessionId, note)) this.onNote(p.sessionId, note);
    this.update({ ...this.queues, signIns: enqueue(this.queues.signIns, p) });
  }

  answerHostKey(p: HostKeyPromptPayload, accept: boolean): void {
    this.update({ ...this.queues, hostKeys: removeById(this.queues.hostKeys, p.requestId) });
    if (p.status === "changed" || !isDesktop()) return;
    invokeCommand("respond_host_key", { requestId: p.requestId, accept }).catch((e) =>
      console.error("Could not answer the host key prompt", e),
    );
  }

  answerSignIn(p: AuthPromptPayload, answers: string[] | null): void {
    this.update({ ...this.queues, signIns: removeById(this.queues.signIns, p.requestId) });
    // Kept in memory only, for the offer to save it once signed in.
    rememberSignInAnswer(p.sessionId, p.kind, answers);
    if (!isDesktop()) return;
    invokeCommand("respond_auth_prompt", { requestId: p.requestId, answers }).catch((e) =>
      console.error("Could not answer the sign-in prompt", e),
    );
  }

  private update(q: PromptQueues): void {
    this.queues = q;
    for (const l of this.listeners) l(q);
  }
}
