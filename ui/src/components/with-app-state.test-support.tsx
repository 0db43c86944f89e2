// Renders a component inside the window's real providers, talking to the fake bridge, and
// waits until the first full load has been stored.

import { cleanup, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { answers as loadAnswers, folder, MODEL, SETTINGS } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider, useReady, useSettings } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import type { IndexStatus, Settings } from "../core";

export const FOLDERS = [folder("a", "/home/ann/Pictures"), folder("b", "C:\\Work\\Scans")];

export const LOADED_ANSWERS = loadAnswers({
  get_settings: { ...SETTINGS, modelVariant: "balanced", folders: FOLDERS },
  model_status: {
    ...MODEL,
    active: "balanced",
    variants: [{ variant: "balanced", sizeBytes: 1000, downloadedBytes: 1000, installed: true }],
  },
});

export interface AppAnswers {
  get_settings?: Partial<Settings>;
  index_status?: Partial<IndexStatus>;
  [command: string]: unknown;
}

function Loaded() {
  const ready = useReady();
  const { settings } = useSettings();
  return ready && settings ? <span data-testid="loaded" /> : null;
}

export async function renderWithAppState(ui: ReactNode, answers: AppAnswers = {}) {
  installFakeBridge({
    label: "main",
    answers: {
      ...LOADED_ANSWERS,
      ...answers,
      get_settings: { ...LOADED_ANSWERS.get_settings, ...answers.get_settings },
      index_status: { ...LOADED_ANSWERS.index_status, ...answers.index_status },
    },
  });
  const view = render(
    <MemoryRouter>
      <ThemeProvider>
        <AppStateProvider>
          {ui}
          <Loaded />
          <Toaster />
        </AppStateProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );
  await screen.findByTestId("loaded");
  return view;
}

/** The arguments of every call of one command, in order. */
export function callsOf(name: string) {
  return window.__FAKE__!.calls.filter((c) => c.name === name).map((c) => c.args);
}

export function tearDownAppState() {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
}
