import { describe, expect, it } from "vitest";
import { settingsNoticeText } from "./settings-notice-text";

describe("settingsNoticeText", () => {
  it.each([
    ["restored", 0, "Your settings couldn't be read, so your last saved settings were restored."],
    ["restored", 2, "Your settings couldn't be read, so your last saved settings were restored."],
    ["reset", 0, "Your settings couldn't be read and were reset."],
    [
      "reset",
      1,
      "Your settings couldn't be read and were reset. 1 library folder can be restored.",
    ],
    [
      "reset",
      2,
      "Your settings couldn't be read and were reset. 2 library folders can be restored.",
    ],
    [null, 3, null],
  ] as const)("%s with %i restorable folders", (settings, folders, text) => {
    expect(settingsNoticeText(settings, folders)).toBe(text);
  });
});
