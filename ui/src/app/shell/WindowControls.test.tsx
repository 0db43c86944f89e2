import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../tests/fake-bridge.js";
import { WindowControls } from "./WindowControls";

afterEach(() => {
  cleanup();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete window.__FAKE__;
});

describe("WindowControls", () => {
  it("re-reads the maximized state on every resize", async () => {
    installFakeBridge({ label: "main", answers: { "plugin:window|is_maximized": false } });
    render(<WindowControls />);
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeTruthy();

    window.__FAKE__!.setAnswer("plugin:window|is_maximized", true);
    await act(async () => window.__FAKE__!.emit("shell://resized", { width: 800, height: 600 }));
    expect(await screen.findByRole("button", { name: "Restore" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Maximize" })).toBeNull();

    window.__FAKE__!.setAnswer("plugin:window|is_maximized", false);
    await act(async () => window.__FAKE__!.emit("shell://resized", { width: 640, height: 480 }));
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeTruthy();
  });
});
