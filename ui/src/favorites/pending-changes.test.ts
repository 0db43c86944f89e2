import { describe, expect, it, vi } from "vitest";
import { createPendingChanges, favoriteState, type PendingChanges } from "./pending-changes";

type Step = (p: PendingChanges) => void;

describe("pending favourite changes", () => {
  it.each<[string, Step[], [number, boolean][], number]>([
    [
      "set marks every id",
      [(p) => p.set([1, 2], true)],
      [
        [1, true],
        [2, true],
      ],
      1,
    ],
    [
      "a later set wins per id",
      [(p) => p.set([1, 2], true), (p) => p.set([2], false)],
      [
        [1, true],
        [2, false],
      ],
      2,
    ],
    ["clear empties the map", [(p) => p.set([3], false), (p) => p.clear()], [], 2],
    ["clearing an empty map tells nobody", [(p) => p.clear()], [], 0],
  ])("%s", (_, steps, entries, told) => {
    const pending = createPendingChanges();
    const seen = [pending.changes()];
    const listener = vi.fn(() => seen.push(pending.changes()));
    pending.subscribe(listener);
    for (const step of steps) step(pending);
    expect([...pending.changes()]).toEqual(entries);
    expect(listener).toHaveBeenCalledTimes(told);
    // Every change is a new map, and no earlier map was changed in place.
    expect(new Set(seen).size).toBe(seen.length);
    expect([...seen[0]]).toEqual([]);
  });

  it("tells a listener nothing once it unsubscribed", () => {
    const pending = createPendingChanges();
    const listener = vi.fn();
    const stop = pending.subscribe(listener);
    stop();
    pending.set([1], true);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    [new Map([[7, false]]), true, false],
    [new Map([[7, true]]), false, true],
    [new Map([[8, true]]), false, false],
    [new Map<number, boolean>(), true, true],
  ])("the pending %o over the core's %s gives %s", (changes, core, expected) => {
    expect(favoriteState(changes, { id: 7, favorite: core })).toBe(expected);
  });
});
