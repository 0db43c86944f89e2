import { describe, expect, it } from "vitest";
import type { IssueProblem } from "../core";
import { REASONS, canRetry, issueFormat, notSearchable } from "./issue-reasons";

describe("the format of an issue", () => {
  it.each<[string, IssueProblem, string]>([
    ["photo.heic", "unreadable", "HEIC · Supported"],
    ["scan.final.PDF", "protected", "PDF · Supported"],
    [".hidden", "unreadable", "File · Supported"],
    ["README", "empty", "File · Supported"],
    ["trailing.", "locked", "File · Supported"],
    ["clip.xyz", "unsupported", "XYZ · Not supported"],
    ["inaccessible.jpg", "inaccessible", "Folder · Supported"],
  ])("%s (%s) → %s", (name, problem, format) => {
    expect(issueFormat({ name, problem })).toBe(format);
  });
});

describe("the reasons", () => {
  it("retry only where trying again can help", () => {
    const retried = (Object.keys(REASONS) as IssueProblem[]).filter((problem) =>
      canRetry({ problem }),
    );
    expect(retried).toEqual([
      "unreadable",
      "locked",
      "protected",
      "model",
      "empty",
      "inaccessible",
    ]);
  });

  it.each([
    [null, 0],
    [{}, 0],
    [{ failed: 3 }, 3],
    [{ failed: 3, skipped: 2, indexed: 40 }, 5],
  ])("not searchable of %j is %i", (counts, n) => {
    expect(notSearchable(counts)).toBe(n);
  });
});
