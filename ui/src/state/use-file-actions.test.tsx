import { cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { ThemeProvider } from "./theme";
import { Toaster } from "./toaster";
import { useFileActions } from "./use-file-actions";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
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
