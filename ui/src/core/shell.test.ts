import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import * as core from "./index";

afterEach(() => {
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a message text", "Indexing is already running.", "Indexing is already running."],
    ["an empty text", "", "Something went wrong. Try again."],
    ["an Error", new Error("Disk full."), "Disk full."],
    ["an Error without a message", new Error(""), "Something went wrong. Try again."],
    ["an object with a message", { message: "Gone." }, "Gone."],
    ["an object with a non-text message", { message: 3 }, "Something went wrong. Try again."],
    ["null", null, "Something went wrong. Try again."],
    ["undefined", undefined, "Something went wrong. Try again."],
    ["a number", 42, "Something went wrong. Try again."],
  ])("shows %s as its text", (_what, error, shown) => {
    expect(core.errorText(error)).toBe(shown);
  });
});

describe("assetUrl", () => {
  it.each([
    ["/home/ana/Pictures/cat.jpg", "asset://localhost/%2Fhome%2Fana%2FPictures%2Fcat.jpg"],
    ["/p/my trip #2?/100%.png", "asset://localhost/%2Fp%2Fmy%20trip%20%232%3F%2F100%25.png"],
    ["data:image/jpeg;base64,/9j/AA==", "data:image/jpeg;base64,/9j/AA=="],
  ])("turns %s into %s", (path, url) => {
    expect(core.assetUrl(path)).toBe(url);
  });
});

describe("mediaUrl", () => {
  const base = "http://127.0.0.1:40123/0f3a9c/";
  const path = "/v/my trip #2?/100%.mp4";
  const encoded = "%2Fv%2Fmy%20trip%20%232%3F%2F100%25.mp4";
  it.each<[string, { mediaBase?: string } | null, string, string]>([
    ["a path in the shell", { mediaBase: base }, path, base + encoded],
    [
      "a data value",
      { mediaBase: base },
      "data:video/mp4;base64,AAAA",
      "data:video/mp4;base64,AAAA",
    ],
    ["a path without a media server", {}, path, "asset://localhost/" + encoded],
    ["a path outside the shell", null, path, "asset://localhost/" + encoded],
  ])("gives %s its address", (_what, bridge, value, url) => {
    if (bridge) installFakeBridge(bridge);
    expect(core.mediaUrl(value)).toBe(url);
  });
});

describe("file dialogs", () => {
  const backup = { name: "Lumetra backup", extensions: ["lumetra"] };

  it.each<[string, () => Promise<string | null>, string, Record<string, unknown>]>([
    [
      "folder picker",
      () => core.pickFolder("Add folder"),
      "plugin:dialog|open",
      { title: "Add folder", directory: true, multiple: false },
    ],
    [
      "storage picker",
      () => core.pickFolder("Choose storage location"),
      "plugin:dialog|open",
      { title: "Choose storage location", directory: true, multiple: false },
    ],
    [
      "photo picker",
      () => core.pickPhoto(),
      "plugin:dialog|open",
      {
        title: "Search by photo",
        multiple: false,
        filters: [
          {
            name: "Photos",
            extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tif", "tiff"],
          },
        ],
      },
    ],
    [
      "backup save",
      () => core.pickBackupTarget(new Date(2024, 2, 7, 23, 59)),
      "plugin:dialog|save",
      {
        title: "Back up library",
        defaultPath: "Lumetra backup 2024-03-07.lumetra",
        filters: [backup],
      },
    ],
    [
      "backup open",
      () => core.pickBackupToRestore(),
      "plugin:dialog|open",
      { title: "Restore library", multiple: false, filters: [backup] },
    ],
  ])("%s asks the shell with its options", async (_what, pick, command, options) => {
    installFakeBridge({ answers: { [command]: "/picked" } });
    await expect(pick()).resolves.toBe("/picked");
    expect(window.__FAKE__!.calls).toStrictEqual([{ name: command, args: { options } }]);
  });

  it.each([[null], [["/a", "/b"]], [5], [{}]])("counts %j as cancelled", async (answer) => {
    installFakeBridge({ answers: { "plugin:dialog|open": answer } });
    await expect(core.pickFolder("Add folder")).resolves.toBeNull();
  });
});

describe("outside the shell", () => {
  it("opens an address in a new browser tab", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await core.openUrl("https://example.org/help");
    expect(open).toHaveBeenCalledWith("https://example.org/help", "_blank", "noopener,noreferrer");
  });
});

describe("drag and drop", () => {
  it("hands the handler the kind and the dropped paths", async () => {
    installFakeBridge({});
    const handler = vi.fn();
    await core.onDragDrop(handler);
    window.__FAKE__!.emit("shell://drag-drop", { type: "over", position: { x: 1, y: 2 } });
    window.__FAKE__!.emit("shell://drag-drop", {
      type: "drop",
      paths: ["/a.jpg"],
      position: { x: 1, y: 2 },
    });
    expect(handler.mock.calls).toStrictEqual([
      [{ type: "over", paths: [] }],
      [{ type: "drop", paths: ["/a.jpg"] }],
    ]);
  });
});
