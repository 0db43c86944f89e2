import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { counts } from "../../tests/answers.js";
import {
  FOLDERS,
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import type { IndexProgress } from "../core";
import { LibrarySettings } from "./LibrarySettings";

afterEach(tearDownAppState);

const progress = (more: Partial<IndexProgress>): IndexProgress => ({
  folderId: "a",
  phase: "indexing",
  done: 1,
  total: 10,
  message: null,
  etaMs: null,
  step: "faces",
  ...more,
});

describe("turning a folder's Find people off", () => {
  // Counted faces lag behind a pass that is finding the first ones.
  it.each([
    ["goes off at once with no face counted and none looked for", null, false],
    ["goes off at once while the folder's files are read", progress({ step: "files" }), false],
    [
      "goes off at once while another folder is searched for faces",
      progress({ folderId: "b" }),
      false,
    ],
    ["asks while the folder is searched for its first faces", progress({}), true],
    ["asks while the folder's videos are", progress({ step: "videoFaces" }), true],
    ["goes off at once after the folder's faces pass", progress({ phase: "done" }), false],
  ])("%s", async (_what, running, asks) => {
    await renderWithAppState(<LibrarySettings />, {
      get_settings: { peopleEnabled: true, folders: FOLDERS },
      index_status: { folders: { a: counts(10), b: counts(10) } },
    });
    if (running) act(() => window.__FAKE__!.emit("index-progress", running));
    const user = userEvent.setup();
    await user.click(screen.getAllByRole("button", { name: "Folder settings" })[0]!);
    await user.click(await screen.findByRole("menuitemcheckbox", { name: "Find people" }));
    if (asks) {
      await user.click(await screen.findByRole("button", { name: "Remove faces" }));
    }
    await waitFor(() =>
      expect(callsOf("set_folder_people")).toEqual([{ id: "a", people: false, remove: asks }]),
    );
  });
});
