import { act, cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { useDebounced } from "./use-debounced";
import { useFileActions } from "./use-file-actions";

afterEach(() => {
  cleanup();
  toast.dismiss();
  vi.useRealTimers();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

describe("useDebounced", () => {
  it("gives the first value at once and a new one only after it stayed for the delay", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ value }) => useDebounced(value, 300), {
      initialProps: { value: "a" },
    });
    expect(result.current).toBe("a");
    rerender({ value: "ab" });
    act(() => vi.advanceTimersByTime(200));
    rerender({ value: "abc" });
    act(() => vi.advanceTimersByTime(299));
    expect(result.current).toBe("a");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe("abc");
  });
});

describe("useFileActions", () => {
  it.each([
    ["open", "open_file"],
    ["reveal", "reveal_file"],
  ] as const)("%s invokes %s and shows its failure", async (action, command) => {
    installFakeBridge({ answers: { [command]: null } });
    render(
      <ThemeProvider>
        <Toaster />
      </ThemeProvider>,
    );
    const { result } = renderHook(useFileActions);
    await expect(result.current[action](7)).resolves.toBe(true);
    expect(window.__FAKE__!.calls).toEqual([{ name: command, args: { id: 7 } }]);

    window.__FAKE__!.setAnswer(command, { error: "The file is no longer there." });
    await expect(result.current[action](8)).resolves.toBe(false);
    await waitFor(() => expect(screen.getByText("The file is no longer there.")).toBeTruthy());
  });
});
