import { describe, expect, it } from "vitest";
import { initialLife, retriedOnNetworkBack, sessionFields, step, type Effect, type LifeEvent, type LifeState, type Moment } from "./life";

const policy = { auto: true, intervalSec: 5, windowSec: 600 };
const at = (over: Partial<Moment> = {}): Moment => ({ now: 0, random: 0, online: true, policy, ...over });
const life = (over: Partial<LifeState> = {}): LifeState => ({ ...initialLife(), connect: 1, ...over });
const say = (text: string): Effect => ({ type: "notice", text, tone: "info" });
const err = (text: string): Effect => ({ type: "notice", text, tone: "error" });
const tickOn: Effect = { type: "ticking", on: true };
const tickOff: Effect = { type: "ticking", on: false };
const connect = (n: number): Effect => ({ type: "connect", connect: n });
const refused = (code: string, over: Partial<Moment> = {}, n = 1): LifeEvent =>
  ({ type: "refused", connect: n, code, message: "m", at: at(over) }) as LifeEvent;
const exit = (code: number | null, uptimeMs = 100, openSshClass: string | null = null, over: Partial<Moment> = {}): LifeEvent =>
  ({ type: "exit", code, uptimeMs, openSshClass, at: at(over) }) as LifeEvent;
const waiting = (over: Partial<LifeState> = {}) => life({ phase: "waiting", usedSec: 40, dueAt: 40_000, countdown: 40, ...over });

const SIGN_IN_HINT =
  "Not reconnecting automatically: repeated failed sign-ins can get this computer blocked. Check the credentials, then press Reconnect.";
const STOP_TEXT = "Stopped reconnecting after 2 attempts over 10 min. Quenvel tries again when the network comes back, or press Reconnect.";

describe("a session's life", () => {
  it.each<[string, LifeState, LifeEvent, Partial<LifeState>, Effect[]]>([
    ["a new session connects", initialLife(), { type: "start" }, { phase: "connecting", connect: 1 }, [connect(1)]],
    ["the first output connects it", life(), { type: "output" }, { phase: "connected" }, [{ type: "connected" }]],
    ["later output changes nothing", life({ phase: "connected" }), { type: "output" }, { phase: "connected" }, []],
    ["a serial line is connected once opened", life(), { type: "created", connect: 1, connectedNow: true }, { phase: "connected" }, []],
    ["an SSH answer waits for output", life(), { type: "created", connect: 1, connectedNow: false }, { phase: "connecting" }, []],
    ["a connect stopped before it is sent", life(), { type: "halted", connect: 1, text: "locked" }, { phase: "disconnected" }, [err("locked")]],
    ["a cancelled connect is silent", life(), refused("cancelled"), { phase: "connecting" }, []],
    ["an answer of an older connect is ignored", life({ connect: 2 }), refused("timeout"), { phase: "connecting", connect: 2 }, []],
    ["a refused sign-in does not reconnect", life({ usedSec: 30, stopped: true }), refused("auth_failed"),
      { phase: "disconnected", usedSec: 0, stopped: false, error: "m" }, [err("Could not start the session: m"), say(SIGN_IN_HINT)]],
    ["a timeout waits the interval", life(), refused("timeout"), { phase: "waiting", usedSec: 5, dueAt: 5_000, countdown: 5 },
      [err("Could not start the session: m"), tickOn]],
    ["jitter shortens the wait by up to a fifth", life(), refused("timeout", { random: 1 }), { countdown: 4 }, [err("Could not start the session: m"), tickOn]],
    ["waits double from the interval", life({ attempts: 3 }), refused("other"), { countdown: 40 }, [err("Could not start the session: m"), tickOn]],
    ["and stop at a minute", life({ attempts: 6 }), refused("other"), { countdown: 60 }, [err("Could not start the session: m"), tickOn]],
    ["a long interval caps the wait itself", life({ attempts: 2 }), refused("other", { policy: { ...policy, intervalSec: 90 } }), { countdown: 90 },
      [err("Could not start the session: m"), tickOn]],
    ["the wait is cut to what is left of the window", life({ attempts: 5, usedSec: 580.6 }), refused("other"), { countdown: 19 },
      [err("Could not start the session: m"), tickOn]],
    ["a refusal's hint shows only for the first attempts", life({ attempts: 2 }), refused("dns"), { phase: "waiting" },
      [err("Could not start the session: m"), tickOn]],
    ["a spent window stops reconnecting", life({ attempts: 2, usedSec: 600 }), refused("timeout"), { phase: "disconnected", stopped: true, usedSec: 0 },
      [err("Could not start the session: m"), tickOff, err(STOP_TEXT)]],
    ["offline it waits for the network", life(), refused("timeout", { online: false }), { phase: "offline" },
      [err("Could not start the session: m"), say("Waiting for the network to come back before reconnecting…"), tickOff]],
    ["without automatic reconnect it stays down", life(), refused("timeout", { policy: { ...policy, auto: false } }), { phase: "disconnected" },
      [err("Could not start the session: m"), tickOff]],
    ["exit 0 ends it", life({ phase: "connected" }), exit(0), { phase: "disconnected" }, [say("Session ended.")]],
    ["another exit reconnects", life({ phase: "connected" }), exit(null), { phase: "waiting", countdown: 5 },
      [err("Connection closed (exit code unknown)."), tickOn]],
    ["an OpenSSH sign-in failure does not", life({ phase: "connected", usedSec: 9 }), exit(255, 100, "auth_failed"), { phase: "disconnected", usedSec: 0 },
      [err("Connection closed (exit code 255)."), say(SIGN_IN_HINT)]],
    ["a session that ran 20 s starts a fresh window", life({ phase: "connected", attempts: 4, usedSec: 300 }), exit(1, 20_000),
      { phase: "waiting", attempts: 0, usedSec: 5 }, [err("Connection closed (exit code 1)."), tickOn]],
    ["a tick counts down", waiting(), { type: "tick", now: 10_500 }, { countdown: 30 }, []],
    ["the last tick reconnects", waiting({ attempts: 1 }), { type: "tick", now: 40_000 },
      { phase: "connecting", attempts: 2, connect: 2, dueAt: undefined, usedSec: 40 }, [tickOff, say("Reconnecting (attempt 2)…"), connect(2)]],
    ["a tick of a session no longer waiting stops", life({ phase: "connected" }), { type: "tick", now: 1 }, { phase: "connected" }, [tickOff]],
    ["going offline gives the unwaited seconds back", waiting(), { type: "offline", now: 10_000 }, { phase: "offline", usedSec: 10, dueAt: undefined }, [tickOff]],
    ["offline leaves a connected session alone", life({ phase: "connected" }), { type: "offline", now: 0 }, { phase: "connected" }, []],
    ["the network back retries a waiting session", life({ phase: "offline" }), { type: "retry" }, { phase: "connecting", attempts: 1 },
      [tickOff, say("Reconnecting (attempt 1)…"), connect(2)]],
    ["and a stopped one from attempt 1", life({ phase: "disconnected", stopped: true, attempts: 7 }), { type: "retry" },
      { phase: "connecting", stopped: false, attempts: 1 }, [say("The network is back."), tickOff, say("Reconnecting (attempt 1)…"), connect(2)]],
    ["but not one the user stopped", life({ phase: "disconnected" }), { type: "retry" }, { phase: "disconnected" }, []],
    ["Reconnect starts over", waiting({ attempts: 4, stopped: true }), { type: "reconnect" }, { phase: "connecting", attempts: 1, usedSec: 0, stopped: false },
      [tickOff, say("Reconnecting (attempt 1)…"), connect(2)]],
    ["Cancel while waiting says so", waiting(), { type: "cancel" }, { phase: "disconnected", usedSec: 0, connect: 2 },
      [tickOff, say("Stopped reconnecting. Press Reconnect to try again.")]],
    ["Cancel while connecting outdates the connect", life(), { type: "cancel" }, { phase: "disconnected", connect: 2 }, [tickOff]],
    ["a refusal after Cancel is ignored", life({ phase: "disconnected", connect: 2 }), refused("timeout"), { phase: "disconnected" }, []],
    ["close ends it", waiting(), { type: "close" }, { phase: "closed" }, [tickOff]],
    ["nothing reaches a closed session", life({ phase: "closed" }), exit(1), { phase: "closed" }, []],
  ])("%s", (_name, before, event, after, effects) => {
    const got = step(before, event);
    expect(got.state).toMatchObject(after);
    expect(got.effects).toEqual(effects);
  });

  it.each<[LifeState, "online" | "wake", boolean]>([
    [life({ phase: "waiting" }), "wake", true],
    [life({ phase: "offline" }), "online", true],
    [life({ phase: "disconnected", stopped: true }), "online", true],
    [life({ phase: "disconnected", stopped: true }), "wake", false],
    [life({ phase: "connected" }), "online", false],
  ])("%o is retried on %s: %s", (s, kind, want) => {
    expect(retriedOnNetworkBack(s, kind)).toBe(want);
  });

  it("shows waiting and offline as reconnecting, with a countdown only while waiting", () => {
    expect(sessionFields(waiting())).toMatchObject({ status: "reconnecting", reconnectCountdown: 40, reconnectWaitingForNetwork: false });
    expect(sessionFields(life({ phase: "offline", countdown: 3 }))).toMatchObject({
      status: "reconnecting",
      reconnectCountdown: undefined,
      reconnectWaitingForNetwork: true,
    });
  });
});
