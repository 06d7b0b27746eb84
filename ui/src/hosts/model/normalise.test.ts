import { expect, it } from "vitest";
import { normaliseHostGroup } from "./normalise";

it.each([
  ["the old Default group loses its own tag", { group: "Default", tags: ["Default"] }, { tags: [] }],
  ["an ungrouped host keeps a tag named Default", { tags: ["Default"] }, { tags: ["Default"] }],
  ["a blank group goes, its tags stay", { group: "  ", tags: ["Default"] }, { tags: ["Default"] }],
  ["Default with other tags keeps them", { group: " Default ", tags: ["Default", "web"] }, { tags: ["Default", "web"] }],
  ["a real group is trimmed", { group: " db ", tags: [] }, { group: "db", tags: [] }],
])("%s", (_n, host, want) => {
  const { id: _id, ...rest } = normaliseHostGroup({ id: "h", ...host });
  expect(rest).toEqual(want);
});
