import {
  act,
  cleanup,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
} from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider } from "../state/app-state";
import { library } from "../components/search-fixtures";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { PeopleProvider, usePeople } from "./people";
import { PersonNameEditor } from "./PersonNameEditor";
import { NAME_TOO_LONG } from "./people-text";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const ANA = {
  id: 1,
  name: "Ana",
  coverFaceId: null,
  cover: null,
  hidden: false,
  photoCount: 2,
  videoCount: 0,
  reviewCount: 0,
};

function renderPeople(peopleEnabled: boolean, answers: Record<string, unknown> = {}) {
  installFakeBridge({
    label: "main",
    answers: { ...library(peopleEnabled), people_list: [ANA], ...answers },
  });
  return renderHook(() => usePeople(), { wrapper }).result;
}

const wrapper = ({ children }: { children: ReactNode }) => (
  <ThemeProvider>
    <AppStateProvider>
      <PeopleProvider>{children}</PeopleProvider>
      <Toaster />
    </AppStateProvider>
  </ThemeProvider>
);

const listCalls = () => window.__FAKE__!.calls.filter((c) => c.name === "people_list").length;

describe("PeopleProvider", () => {
  it("sends nothing while People is off", async () => {
    const result = renderPeople(false);
    await waitFor(() => expect(window.__FAKE__!.calls.length).toBeGreaterThan(4));
    await act(async () => {});
    expect(result.current).toMatchObject({ enabled: false, people: [] });
    expect(listCalls()).toBe(0);
  });

  it("reloads and raises the revision on people-changed and after every action", async () => {
    const result = renderPeople(true, { rename_person: { error: "That name is taken." } });
    await waitFor(() => expect(result.current.people).toEqual([ANA]));
    expect(result.current.revision).toBe(0);

    window.__FAKE__!.setAnswer("people_list", [{ ...ANA, name: "Anna" }]);
    act(() => window.__FAKE__!.emit("people-changed"));
    await waitFor(() => expect(result.current.people?.[0].name).toBe("Anna"));
    expect(result.current.revision).toBe(1);

    const before = listCalls();
    let answer: number | null | undefined;
    await act(async () => {
      answer = await result.current.rename(1, "Bea");
    });
    expect(answer).toBeNull();
    expect(result.current.revision).toBe(2);
    expect(listCalls()).toBe(before + 1);
    expect(window.__FAKE__!.calls).toContainEqual({
      name: "rename_person",
      args: { id: 1, name: "Bea" },
    });
  });
});

// The core counts a name's length in code points once trimmed of White_Space: an emoji is one
// character there, two UTF-16 units here.
const SMILE = "\u{1F600}";
const renames = () => window.__FAKE__!.calls.filter((c) => c.name === "rename_person");
const toastText = () => document.querySelector("[data-sonner-toast]")?.textContent ?? "";

describe("a name past the longest the core stores", () => {
  it.each([
    ["200 emoji are sent", SMILE.repeat(200), true],
    [
      "200 letters between spaces the core trims are sent",
      ` \u3000${"a".repeat(200)}\u0085 `,
      true,
    ],
    ["201 emoji are refused", SMILE.repeat(201), false],
    // U+FEFF is no White_Space: the core keeps it, and counts it.
    ["200 letters after U+FEFF are refused", `\ufeff${"a".repeat(200)}`, false],
  ])("%s", async (_, name, sent) => {
    const result = renderPeople(true, { rename_person: null });
    await waitFor(() => expect(result.current.people).toEqual([ANA]));
    let answer: number | null | undefined;
    await act(async () => {
      answer = await result.current.rename(1, name);
    });
    expect(answer).toBeNull();
    expect(renames()).toEqual(sent ? [{ name: "rename_person", args: { id: 1, name } }] : []);
    if (!sent) await waitFor(() => expect(toastText()).toContain(NAME_TOO_LONG));
  });

  it("is cut to it in the name field, with the reason, and the cut name is sent", async () => {
    installFakeBridge({
      label: "main",
      answers: { ...library(true), people_list: [ANA], rename_person: null },
    });
    render(<PersonNameEditor person={ANA} onClash={() => {}} />, { wrapper });
    fireEvent.click(await screen.findByRole("button", { name: "Ana" }));
    const field = screen.getByRole("combobox", { name: "Name" });
    fireEvent.change(field, { target: { value: SMILE.repeat(250) } });
    expect((field as HTMLInputElement).value).toBe(SMILE.repeat(200));
    expect(screen.getByRole("status").textContent).toBe(NAME_TOO_LONG);
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(renames()).toEqual([
        { name: "rename_person", args: { id: 1, name: SMILE.repeat(200) } },
      ]),
    );
  });
});
