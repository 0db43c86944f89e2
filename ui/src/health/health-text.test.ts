import { describe, expect, it } from "vitest";
import { issueCountLine } from "./health-text";

describe("the count line", () => {
  it.each([
    [1, 1, "1 file isn't searchable"],
    [2, 2, "2 files aren't searchable"],
    [620, 500, "620 files aren't searchable · showing the latest 500"],
    [1234, 1234, "1,234 files aren't searchable"],
  ])("%i of %i listed", (total, listed, line) => {
    expect(issueCountLine(total, listed, "en-US")).toBe(line);
  });
});
