// @vitest-environment jsdom
// The catalogue as the page loads it, against a catalogue service on loopback, on a fake clock.
import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { BUILTIN_CATALOGUE, CATALOGUE_CACHE_KEY, CATALOGUE_MAX_AGE_MS } from "../model/catalogue";
import { fetchBestCatalogue } from "./catalogue";

let server: Server;
let base = "";
let answer: { status: number; body: string } = { status: 200, body: "{}" };
const seen: { url: string }[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ url: req.url ?? "" });
    res.writeHead(answer.status, { "content-type": "application/json" });
    res.end(answer.body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  base = "http://127.0.0.1:" + (server.address() as { port: number }).port;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const NOW = 1_800_000_000_000;
const fetched = { version: 9, updated: "2026-12-01", providers: { openai: [{ id: "gpt-7", tier: 2 }] } };
const old = { version: 8, updated: "2026-11-01", providers: { xai: [{ id: "grok-5" }] } };
const cache = (age: number) => localStorage.setItem(CATALOGUE_CACHE_KEY, JSON.stringify({ fetchedAt: NOW - age, data: old }));
const deps = (over: Partial<Parameters<typeof fetchBestCatalogue>[0]> = {}) => ({ base, storage: localStorage, now: () => NOW, fetch: (...a: Parameters<typeof fetch>) => fetch(...a), ...over });

beforeEach(() => {
  localStorage.clear();
  seen.length = 0;
  answer = { status: 200, body: JSON.stringify(fetched) };
});

describe("loading the catalogue", () => {
  it.each([
    ["a cache a millisecond short of a day", CATALOGUE_MAX_AGE_MS - 1, old, 0],
    ["a day-old cache", CATALOGUE_MAX_AGE_MS, fetched, 1],
  ])("%s", async (_name, age, expected, requests) => {
    cache(age);
    expect(await fetchBestCatalogue(deps())).toEqual(expected);
    expect(seen).toHaveLength(requests);
  });

  it("asks the service's path past the browser's cache, in five seconds, and keeps the answer with its time", async () => {
    const inits: (RequestInit | undefined)[] = [];
    const record = (input: Parameters<typeof fetch>[0], init?: RequestInit) => (inits.push(init), fetch(input, init));
    expect(await fetchBestCatalogue(deps({ fetch: record }))).toEqual(fetched);
    expect(seen.map((r) => r.url)).toEqual(["/config/models.json"]);
    expect(inits.map((i) => [i?.cache, i?.signal instanceof AbortSignal])).toEqual([["no-cache", true]]);
    expect(JSON.parse(localStorage.getItem(CATALOGUE_CACHE_KEY)!)).toEqual({ fetchedAt: NOW, data: fetched });
  });

  it.each([
    ["a row without a string id", { status: 200, body: JSON.stringify({ providers: { openai: [{ id: 7 }] } }) }],
    ["a failure status", { status: 503, body: "{}" }],
    ["a body that is not JSON", { status: 200, body: "<html>" }],
  ])("%s leaves the old cache in use, or the built-in table", async (_name, a) => {
    answer = a;
    expect(await fetchBestCatalogue(deps())).toBe(BUILTIN_CATALOGUE);
    cache(CATALOGUE_MAX_AGE_MS * 2);
    expect(await fetchBestCatalogue(deps())).toEqual(old);
    expect(JSON.parse(localStorage.getItem(CATALOGUE_CACHE_KEY)!).data).toEqual(old);
  });

  it("an unreachable service and no address at all fall back without a word", async () => {
    cache(CATALOGUE_MAX_AGE_MS);
    expect(await fetchBestCatalogue(deps({ base: "http://127.0.0.1:9" }))).toEqual(old);
    expect(await fetchBestCatalogue(deps({ base: "" }))).toEqual(old);
    expect(seen).toHaveLength(0);
  });
});
