import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider } from "../state/app-state";
import { SearchProvider, useSearch } from "./search";
import { library } from "../components/search-fixtures";

afterEach(() => {
  cleanup();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

// A loaded window: a failing first load would leave its error toast for a later test to show.
function renderSearch(route: string, answers: Record<string, unknown> = library(false)) {
  installFakeBridge({ label: "main", answers });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <MemoryRouter initialEntries={[route]}>
      <AppStateProvider>
        <SearchProvider>{children}</SearchProvider>
      </AppStateProvider>
    </MemoryRouter>
  );
  return renderHook(() => ({ search: useSearch(), path: useLocation().pathname }), { wrapper })
    .result;
}

describe("SearchProvider", () => {
  it("searches by a picture from another page on the search page", () => {
    const result = renderSearch("/settings");
    act(() => result.current.search.setQuery("beach"));
    act(() => result.current.search.searchByImage("C:\\Photos\\dog.png"));
    expect(result.current.search).toMatchObject({
      query: "",
      reference: { type: "image", path: "C:\\Photos\\dog.png", name: "dog.png" },
      hasQuery: true,
    });
    expect(result.current.path).toBe("/");
    act(() => result.current.search.chooseFace(2));
    expect(result.current.search.reference).toMatchObject({ face: 2 });
    act(() => result.current.search.setQuery("  "));
    expect(result.current.search).toMatchObject({ reference: null, hasQuery: false });
  });

  it.each([
    ["open-search", "red car", { query: "red car", reference: null }],
    [
      "open-image-search",
      "/tmp/staged.png",
      { query: "", reference: { type: "image", path: "/tmp/staged.png", name: "pasted image" } },
    ],
  ])("takes over %s from the core", async (event, payload, expected) => {
    const result = renderSearch("/favorites");
    await act(async () => {}); // the subscriptions register asynchronously
    act(() => window.__FAKE__!.emit(event, payload));
    expect(result.current.search).toMatchObject(expected);
    expect(result.current.path).toBe("/");
  });
});

describe("the filters sent", () => {
  it.each([
    [true, { personIds: [3, 5], peopleMode: "any" }],
    [false, {}],
  ])("with People on %s", async (peopleEnabled, filters) => {
    vi.useFakeTimers();
    try {
      const answers = { ...library(peopleEnabled), search_files: [] };
      const result = renderSearch("/", answers);
      await act(async () => await vi.advanceTimersByTimeAsync(0));
      act(() => {
        result.current.search.setPeople([3, 5]);
        result.current.search.setPeopleMode("any");
        result.current.search.setQuery("picnic");
      });
      await act(async () => await vi.advanceTimersByTimeAsync(250));
      const sent = window.__FAKE__!.calls.filter((c) => c.name === "search_files");
      expect(sent.map((c) => c.args)).toEqual([
        { request: { type: "text", query: "picnic" }, filters },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });
});
