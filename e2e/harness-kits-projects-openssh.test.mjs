// The four built-in project kits through the panel on the OpenSSH engine (the system ssh client,
// one run per file operation) against a real sshd at 127.0.0.2: each applies, applying again writes
// nothing, and removal gives back the tree as it was (`diff -r` against a copy).
import { test, before, after } from "node:test";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { allFour, page, startRig, stopRig } from "./harness-kits/rig.mjs";

before(startRig);
after(stopRig);

test("the OpenSSH engine: each project kit applies to its fixture, again writes nothing, removal gives the tree back", async () => {
  await allFour(await openSavedHost(page, "host-openssh"), "openssh");
});
