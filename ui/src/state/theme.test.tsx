import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, useTheme } from "./theme";

let systemDark = false;
let systemListeners: ((e: { matches: boolean }) => void)[] = [];

beforeEach(() => {
  systemDark = false;
  systemListeners = [];
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => ({
      get matches() {
        return systemDark;
      },
      addEventListener: (_: string, l: (e: { matches: boolean }) => void) =>
        systemListeners.push(l),
      removeEventListener: () => {},
    })),
  );
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

const renderTheme = () => renderHook(useTheme, { wrapper: ThemeProvider }).result;

const root = document.documentElement;
const shown = () => [[...root.classList].join(" "), root.style.colorScheme];

describe("ThemeProvider", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    [null, false, "light"],
    ["purple", true, "dark"],
  ])("stored %s with the system dark %s shows %s", (stored, dark, resolved) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    systemDark = dark;
    renderTheme();
    expect(shown()).toEqual([resolved, resolved]);
  });

  it("follows the system while the choice is system, not after a fixed choice", () => {
    const theme = renderTheme();
    act(() => systemListeners.forEach((l) => l({ matches: true })));
    expect(shown()).toEqual(["dark", "dark"]);
    act(() => theme.current.setTheme("light"));
    act(() => systemListeners.forEach((l) => l({ matches: true })));
    expect(shown()).toEqual(["light", "light"]);
    expect(localStorage.getItem("theme")).toBe("light");
  });

  it("takes over the other window's choice at once", () => {
    localStorage.setItem("theme", "light");
    const theme = renderTheme();
    act(() => {
      localStorage.setItem("theme", "dark");
      window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: "dark" }));
    });
    expect(shown()).toEqual(["dark", "dark"]);
    expect(theme.current).toMatchObject({ theme: "dark", resolvedTheme: "dark" });
  });
});
