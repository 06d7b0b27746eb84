// The parts of zmodem.js the page uses.
declare module "zmodem.js" {
  type Octets = number[];
  interface FileDetails {
    name: string;
    size?: number;
    mtime?: Date | null;
  }
  interface Offer {
    get_details(): FileDetails;
    accept(opts: { on_input: (payload: Octets) => void }): Promise<unknown>;
    skip(): void;
  }
  interface Transfer {
    send(bytes: Uint8Array | Octets): void;
    end(bytes?: Uint8Array | Octets): Promise<unknown>;
  }
  interface OfferParams {
    name: string;
    size: number;
    mtime?: number;
    files_remaining?: number;
    bytes_remaining?: number;
  }
  interface Session {
    type: "send" | "receive";
    on(event: "offer", fn: (offer: Offer) => void): Session;
    on(event: "session_end", fn: () => void): Session;
    start(): void;
    send_offer(params: OfferParams): Promise<Transfer | undefined>;
    close(): Promise<void>;
    abort(): void;
    set_sender(sender: (octets: Octets) => void): Session;
    aborted(): boolean;
    has_ended(): boolean;
  }
  interface Detection {
    confirm(): Session;
    deny(): void;
    is_valid(): boolean;
    get_session_role(): "send" | "receive";
  }
  class Sentry {
    constructor(options: {
      to_terminal: (octets: Octets) => void;
      sender: (octets: Octets) => void;
      on_detect: (detection: Detection) => void;
      on_retract: () => void;
    });
    consume(input: Octets | ArrayBuffer | Uint8Array): void;
  }
  const Zmodem: { Sentry: typeof Sentry };
  export default Zmodem;
  export { Sentry, Detection, Offer, Session, Transfer };
}
