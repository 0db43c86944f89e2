import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider } from "../state/app-state";
import { library } from "../components/search-fixtures";
import { PeopleProvider, usePeople } from "./people";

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
  const wrapper = ({ children }: { children: ReactNode }) => (
    <AppStateProvider>
      <PeopleProvider>{children}</PeopleProvider>
    </AppStateProvider>
  );
  return renderHook(() => usePeople(), { wrapper }).result;
}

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
