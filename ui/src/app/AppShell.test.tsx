import { Blob as NodeBlob, File as NodeFile } from "node:buffer";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import {
  answers,
  folder,
  HEALTHY,
  indexStatus,
  INSTALLED_MODEL,
  SETTINGS,
} from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import type { RecoveryStatus } from "../core";
import * as quickText from "../quick/quick-text";
import { App } from "./App";

const LIBRARY = {
  ...answers({
    get_settings: { ...SETTINGS, folders: [folder("f1", "/home/ana/Pictures")] },
    model_status: { ...INSTALLED_MODEL, root: "/home/ana/.local/share/lumetra" },
    index_status: indexStatus({ f1: 3 }),
  }),
  "plugin:window|is_maximized": false,
};

function open(
  path: string,
  recovery: Partial<RecoveryStatus> = {},
  answers: Record<string, unknown> = {},
) {
  installFakeBridge({
    label: path === "/quick" ? "quick" : "main",
    answers: {
      ...LIBRARY,
      recovery_status: { ...HEALTHY, ...recovery },
      ...answers,
    },
  });
  render(
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>,
  );
}

const calls = () => window.__FAKE__!.calls.map((c) => c.name);

afterEach(() => {
  cleanup();
  delete (navigator as { clipboard?: unknown }).clipboard;
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete window.__FAKE__;
});

describe("AppShell", () => {
  it.each([
    ["/", "Your library needs to be rebuilt", "Lumetra"],
    ["/favorites", "Your library needs to be rebuilt", "Favorites · Lumetra"],
    ["/people/view?id=4", "Your library needs to be rebuilt", "People · Lumetra"],
    ["/settings", "Settings", "Settings · Lumetra"],
    ["/nowhere", "Your library needs to be rebuilt", "404: This page could not be found."],
  ])("with a damaged library %s shows %s", async (path, heading, title) => {
    open(path, { index: "damaged" });
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open menu" })).toBeTruthy();
    expect(document.title).toBe(title);
  });

  it("shows the start screen until the first load settles", async () => {
    open("/about", {}, { get_settings: { delayMs: 50, value: LIBRARY.get_settings } });
    expect(screen.getByRole("status").textContent).toBe("Starting Lumetra");
    expect(screen.queryByRole("heading", { name: "About" })).toBeNull();
    expect(await screen.findByRole("heading", { name: "About" })).toBeTruthy();
    expect(screen.queryByText("Starting Lumetra")).toBeNull();
  });

  it("gives the quick window its page alone", async () => {
    open("/quick", { index: "damaged", settings: "reset" });
    expect(await screen.findByPlaceholderText("Search your files or paste an image…")).toBeTruthy();
    await waitFor(() => expect(calls()).toContain("recovery_status"));
    expect(screen.queryByRole("button", { name: "Open menu" })).toBeNull();
    expect(screen.queryByText(/Your library/)).toBeNull();
    expect(screen.queryByText(/Your settings/)).toBeNull();
  });

  it.each([
    ["/", true, /^Find anything/],
    ["/quick", false, quickText.START],
  ])("on %s loads the people: %s", async (path, people, loaded) => {
    open(
      path,
      {},
      { get_settings: { ...LIBRARY.get_settings, peopleEnabled: true }, people_list: [] },
    );
    expect(await screen.findByText(loaded)).toBeTruthy();
    expect(calls().includes("people_list")).toBe(people);
  });

  it("rebuilds the library only after it is confirmed, then reloads", async () => {
    const user = userEvent.setup();
    open("/", { index: "damaged" });
    await user.click(await screen.findByRole("button", { name: "Rebuild library" }));
    expect(await screen.findByRole("heading", { name: "Rebuild your library?" })).toBeTruthy();
    expect(calls()).not.toContain("rebuild_index");

    const loads = calls().filter((n) => n === "recovery_status").length;
    window.__FAKE__!.setAnswer("rebuild_index", null);
    window.__FAKE__!.setAnswer("recovery_status", HEALTHY);
    await user.click(screen.getByRole("button", { name: "Rebuild" }));
    expect(await screen.findByRole("heading", { name: /^Find anything/ })).toBeTruthy();
    expect(calls()).toContain("rebuild_index");
    expect(calls().filter((n) => n === "recovery_status").length).toBe(loads + 1);
    expect(
      await screen.findByText("Rebuilding your library. Search fills in as files are read."),
    ).toBeTruthy();
  });

  it("shows the drop overlay while dragging and searches by the dropped photo", async () => {
    open("/favorites");
    expect(await screen.findByRole("heading", { name: "Favorites" })).toBeTruthy();
    const drag = (type: string, paths: string[] = []) =>
      act(async () => window.__FAKE__!.emit("shell://drag-drop", { type, paths }));

    await drag("enter", ["/d/a.pdf"]);
    expect(screen.getByText("Drop a photo to find similar ones")).toBeTruthy();
    await drag("leave");
    expect(screen.queryByText("Drop a photo to find similar ones")).toBeNull();

    await drag("drop", ["/d/a.pdf", "/d/b.pdf"]);
    expect(await screen.findByText("Drop a photo to find similar ones.")).toBeTruthy();
    expect(screen.queryByRole("link", { name: "Lumetra home" })).toBeNull();

    await drag("drop", ["/d/a.pdf", "/d/beach.PNG"]);
    expect(await screen.findByRole("link", { name: "Lumetra home" })).toBeTruthy();
    await waitFor(() =>
      expect(window.__FAKE__!.calls).toContainEqual(
        expect.objectContaining({
          name: "search_files",
          args: expect.objectContaining({ request: { type: "image", path: "/d/beach.PNG" } }),
        }),
      ),
    );
  });

  it.each([
    ["a picture alone", ["Files"], [["image/png"]], "taken"],
    ["text with a picture attached", ["text/plain", "Files"], [["image/png"]], "left"],
    // WebKitGTK's paste event shows no types and no files; the clipboard holds the picture.
    ["a picture as WebKitGTK shows it", [], [["image/png"]], "read"],
    ["text as WebKitGTK shows it", [], [["text/plain"], ["image/png"]], "left"],
  ])("handles the paste of %s", async (_case, types, itemTypes, outcome) => {
    open("/health", {}, { stage_pasted_image: "/data/pasted/1.png" });
    expect(await screen.findByRole("heading", { name: "Library health" })).toBeTruthy();
    // Node's Blob and File: jsdom's cannot give their bytes.
    const png = new NodeBlob([new Uint8Array([137, 80, 78])], { type: "image/png" });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { read: async () => itemTypes.map((t) => ({ types: t, getType: async () => png })) },
    });
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    const file = new NodeFile([png], "a.png", { type: "image/png" });
    const files = types.length === 0 ? [] : [file];
    Object.defineProperty(paste, "clipboardData", { value: { types, files } });
    await act(async () => document.body.dispatchEvent(paste));

    // Only a paste known to hold a picture keeps the focused field from its own paste.
    expect(paste.defaultPrevented).toBe(outcome === "taken");
    if (outcome === "left") {
      await act(async () => {});
      expect(calls()).not.toContain("stage_pasted_image");
      expect(screen.getByRole("heading", { name: "Library health" })).toBeTruthy();
      return;
    }
    expect(await screen.findByRole("link", { name: "Lumetra home" })).toBeTruthy();
    expect(window.__FAKE__!.calls).toContainEqual({
      name: "stage_pasted_image",
      args: null,
      bytes: 3,
    });
    await waitFor(() =>
      expect(window.__FAKE__!.calls).toContainEqual(
        expect.objectContaining({
          name: "search_files",
          args: expect.objectContaining({
            request: { type: "image", path: "/data/pasted/1.png" },
          }),
        }),
      ),
    );
  });
});
