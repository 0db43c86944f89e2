import { describe, expect, it } from "vitest";
import type { LibraryFolder } from "../core";
import { buildFilters, foldersLabel, toggleFolder } from "./filters";
import { DATE_RANGES } from "../lib/search-options";

const NOW = 1_700_000_000_000;

describe("buildFilters", () => {
  it.each(DATE_RANGES.map((r) => [r.value, r.days] as const))("range %s", (range, days) => {
    const filters = buildFilters(range, null, [], "all", NOW);
    expect(filters).toEqual(days === null ? {} : { modifiedAfter: NOW - 86_400_000 * days });
  });

  it("sets folders when chosen and people with their mode only when someone is chosen", () => {
    expect(buildFilters("any", ["f1"], [], "any", NOW)).toEqual({ folders: ["f1"] });
    expect(buildFilters("any", [], [], "all", NOW)).toEqual({ folders: [] });
    expect(buildFilters("any", null, [4, 7], undefined, NOW)).toEqual({
      personIds: [4, 7],
      peopleMode: "all",
    });
    expect(buildFilters("any", null, [4], "any", NOW)).toEqual({
      personIds: [4],
      peopleMode: "any",
    });
  });
});

const folders = [
  { id: "a", path: "/home/ann/Pictures" },
  { id: "b", path: "C:\\Work\\Scans\\" },
  { id: "c", path: "/media/disk" },
] as LibraryFolder[];
const all = folders.map((f) => f.id);

describe("folder selection", () => {
  it("returns to every folder once each is selected one by one", () => {
    let selection: string[] | null = toggleFolder(null, "a", all);
    expect(selection).toEqual(["b", "c"]);
    selection = toggleFolder(selection, "b", all);
    selection = toggleFolder(selection, "c", all);
    expect(selection).toBeNull();
    expect(foldersLabel(folders, selection)).toBe("All folders");
    selection = toggleFolder(["b"], "a", all);
    selection = toggleFolder(selection, "c", all);
    expect(selection).toBeNull();
  });

  it.each([
    [null, "a", ["b", "c"]],
    [["a"], "a", null],
    [["a"], "b", ["a", "b"]],
    [["a", "b"], "c", null],
    [["a", "gone"], "b", ["a", "gone", "b"]],
  ])("%j toggling %s → %j", (selection, id, next) => {
    expect(toggleFolder(selection, id, all)).toEqual(next);
  });

  it.each([
    [null, "All folders"],
    [["a"], "Pictures"],
    [["b"], "Scans"],
    [["gone"], "1 folder"],
    [["a", "c"], "2 folders"],
    [["a", "b", "gone"], "3 folders"],
  ])("label of %j is %s", (selection, label) => {
    expect(foldersLabel(folders, selection)).toBe(label);
  });
});
