import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileHit } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { App } from "../app/App";
import type { SearchHit } from "../core";
import { library } from "../components/search-fixtures";
import * as text from "./search-text";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-06-01T12:00:00Z"));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const hit = (id: number, name: string, more: Partial<SearchHit> = {}) =>
  fileHit(id, name, {
    path: `/photos/a/${name}`,
    size: 2048,
    modified: 1_700_000_000_000,
    ...more,
  });

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

/** Lets the fake bridge's answers and the page's effects settle without moving the clock. */
const settle = () => act(async () => await vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(async () => await vi.advanceTimersByTimeAsync(ms));

async function renderApp(answers: Record<string, unknown>, route = "/", peopleEnabled = false) {
  installFakeBridge({ label: "main", answers: { ...library(peopleEnabled), ...answers } });
  render(
    <MemoryRouter initialEntries={[route]}>
      <PathProbe />
      <App />
    </MemoryRouter>,
  );
  await settle();
  await settle();
}

const searches = () =>
  window.__FAKE__!.calls.filter((c) => c.name === "search_files").map((c) => c.args!);
const searchField = () => screen.getByRole("textbox", { name: text.SEARCH_LABEL });

/** Types key by key, 100 ms apart: the search field moves into the header after the first. */
async function type(keys: string) {
  for (const key of keys) {
    const field = searchField() as HTMLInputElement;
    fireEvent.change(field, { target: { value: field.value + key } });
    await wait(100);
  }
}
const click = async (element: HTMLElement) => {
  fireEvent.click(element);
  await settle();
};

describe("SearchView", () => {
  it("sends one text search 250 ms after the last key, without a limit", async () => {
    await renderApp({ search_files: [hit(1, "beach.jpg")] });
    expect(screen.getByText(text.readyCaption(1234))).toBeTruthy();
    await type("beach");
    await wait(149);
    expect(searches()).toEqual([]);
    await wait(1);
    expect(searches()).toEqual([{ request: { type: "text", query: "beach" }, filters: {} }]);
    expect(searches()[0]).not.toHaveProperty("limit");
    await settle();
    const results = screen.getByRole("region", { name: text.RESULTS_TITLE });
    expect(within(results).getByText("beach.jpg")).toBeTruthy();
    expect(within(results).getByText(text.resultCount(1))).toBeTruthy();
    await wait(5000);
    expect(searches()).toHaveLength(1);
  });

  it("sends nothing for blanks and keeps the start page", async () => {
    await renderApp({ search_files: [] });
    await type("   ");
    await wait(1000);
    expect(searches()).toEqual([]);
    expect(screen.getByRole("heading", { name: /Find anything/ })).toBeTruthy();
    expect(screen.queryByRole("region", { name: text.RESULTS_TITLE })).toBeNull();
  });

  it("drops an answer that arrives after a newer search", async () => {
    await renderApp({ search_files: { delayMs: 1000, value: [hit(1, "old.jpg")] } });
    await type("sea");
    await wait(150);
    window.__FAKE__!.setAnswer("search_files", [hit(2, "new.jpg")]);
    await type("side");
    expect(screen.getByText(text.SEARCHING)).toBeTruthy();
    await wait(150);
    expect(screen.getByText("new.jpg")).toBeTruthy();
    await wait(1000);
    expect(searches().map((s) => s.request)).toEqual([
      { type: "text", query: "sea" },
      { type: "text", query: "seaside" },
    ]);
    expect(screen.queryByText("old.jpg")).toBeNull();
    expect(screen.getByText("new.jpg")).toBeTruthy();
  });

  it("counts a date range back from the moment it was chosen", async () => {
    await renderApp({ search_files: [hit(1, "a.jpg")] });
    await type("dog");
    await wait(60_000);
    const chosenAt = Date.now();
    fireEvent.change(screen.getByRole("combobox", { name: text.MODIFIED_DATE }), {
      target: { value: "week" },
    });
    await wait(250);
    expect(searches().at(-1)).toEqual({
      request: { type: "text", query: "dog" },
      filters: { modifiedAfter: chosenAt - 604_800_000 },
    });
  });

  it.each<[string, () => void]>([
    ["a library change", () => window.__FAKE__!.emit("library-changed")],
    [
      "the end of a folder's indexing run",
      () =>
        window.__FAKE__!.emit("index-progress", {
          folderId: "f1",
          phase: "done",
          done: 40,
          total: 40,
          message: null,
          etaMs: null,
          step: "files",
        }),
    ],
    ["Enter in the search field", () => fireEvent.submit(searchField().closest("form")!)],
  ])("repeats the same search on %s, keeping the hits until the answer", async (_name, again) => {
    await renderApp({ search_files: [hit(1, "cat.jpg")] });
    await type("cat");
    await wait(150);
    window.__FAKE__!.setAnswer("search_files", { delayMs: 500, value: [hit(2, "cat 2.jpg")] });
    act(again);
    await wait(100);
    const [first, second] = searches();
    expect(second).toEqual(first);
    expect(screen.getByText("cat.jpg")).toBeTruthy();
    await wait(500);
    expect(screen.queryByText("cat.jpg")).toBeNull();
    expect(screen.getByText("cat 2.jpg")).toBeTruthy();
  });

  it("shows the core's text under No matches when the search fails", async () => {
    await renderApp({ search_files: { error: "The index is being rebuilt." } });
    await type("tree");
    await wait(150);
    expect(screen.getByText(text.NO_MATCHES)).toBeTruthy();
    expect(screen.getByText("The index is being rebuilt.")).toBeTruthy();
    expect(screen.getByText(text.resultCount(0))).toBeTruthy();
  });

  it("takes a query from the core on another page to the search page", async () => {
    await renderApp({ search_files: [hit(4, "dog.jpg")] }, "/about");
    act(() => window.__FAKE__!.emit("open-search", "dog"));
    await settle();
    expect(screen.getByTestId("path").textContent).toBe("/");
    expect(searchField()).toHaveProperty("value", "dog");
    await wait(250);
    expect(searches()).toEqual([{ request: { type: "text", query: "dog" }, filters: {} }]);
  });

  const face = (faceId: number, personId: number | null, personName: string | null) => ({
    faceId,
    fileId: 7,
    x: 0,
    y: 0,
    w: 1,
    h: 1,
    personId,
    personName,
    crop: `data:image/jpeg;base64,A${"ABC"[faceId - 31]}`,
  });
  const faces = [face(31, 1, "Ana"), face(32, 2, "Ben"), face(33, null, null)];
  it.each([
    {
      start: "a similar search",
      answers: { faces_in_file: faces },
      begin: async () => {
        await type("party");
        await wait(150);
        await click(screen.getByRole("button", { name: "Find similar" }));
      },
      second: "Ben",
      request: { type: "similar", id: 7, faceId: 32 },
    },
    {
      start: "a picture",
      answers: {
        "plugin:dialog|open": "/home/me/group.jpg",
        image_faces: faces.map(({ crop }) => ({ x: 0, y: 0, w: 1, h: 1, crop })),
      },
      begin: () => click(screen.getByRole("button", { name: text.SEARCH_BY_PHOTO })),
      second: text.THIS_PERSON,
      request: { type: "image", path: "/home/me/group.jpg", face: 1 },
    },
  ])("narrows $start to the chosen face", async ({ answers, begin, second, request }) => {
    await renderApp({ search_files: [hit(7, "party.jpg")], ...answers }, "/", true);
    await begin();
    await settle();
    await wait(250);
    expect(screen.getByText(text.WHO_ARE_YOU_LOOKING_FOR)).toBeTruthy();
    const toggles = screen
      .getAllByRole("button", { pressed: false })
      .filter((b) => b.closest("[data-face-chooser]"));
    expect(toggles).toHaveLength(3);
    await click(toggles[1]);
    expect(toggles[1]).toHaveProperty("ariaPressed", "true");
    expect(toggles[1].getAttribute("aria-label")).toBe(second);
    await wait(250);
    expect(searches().at(-1)).toEqual({ request, filters: {} });
  });
});
