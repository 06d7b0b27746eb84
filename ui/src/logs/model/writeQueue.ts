// One logger's outgoing text: batched to one send a second or 65,536 characters, sends chained
// so they reach the core in order, and after a failure nothing more.
export const LOG_FLUSH_CHARS = 65_536;
export const LOG_FLUSH_DELAY_MS = 1_000;

export type LogWrite = (id: number, data: string) => Promise<void>;

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class LogWriteQueue {
  private queue = "";
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();
  private failed = false;

  constructor(
    private readonly id: Promise<number>,
    private readonly write: LogWrite,
    private readonly onError: (message: string) => void,
  ) {}

  append(text: string): void {
    if (this.failed || !text) return;
    this.queue += text;
    if (this.queue.length >= LOG_FLUSH_CHARS) this.send();
    else this.timer ??= setTimeout(() => this.send(), LOG_FLUSH_DELAY_MS);
  }

  send(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const data = this.queue;
    this.queue = "";
    if (!data || this.failed) return;
    this.chain = this.chain.then(async () => {
      if (this.failed) return;
      try {
        await this.write(await this.id, data);
      } catch (e) {
        this.fail(e);
      }
    });
  }

  // Sends the final text after everything queued; the log's id, or null when it never started.
  async close(final: string): Promise<number | null> {
    this.append(final);
    this.send();
    await this.chain;
    return this.id.catch(() => null);
  }

  private fail(e: unknown): void {
    if (this.failed) return;
    this.failed = true;
    this.queue = "";
    this.onError(messageOf(e));
  }
}
