import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import * as core from "./index";

afterEach(() => {
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

type Subscribe = (handler: (payload: unknown) => void) => Promise<() => void>;

const progress = { folderId: "f1", phase: "indexing", done: 1, total: 2 };

describe("event subscriptions", () => {
  it.each<[string, Subscribe, unknown, unknown[]]>([
    ["index-progress", core.onIndexProgress as Subscribe, progress, [progress]],
    ["index-hold", core.onIndexHold as Subscribe, null, []],
    ["library-changed", core.onLibraryChanged as Subscribe, null, []],
    ["people-changed", core.onPeopleChanged as Subscribe, null, []],
    [
      "model-download-progress",
      core.onModelDownloadProgress as Subscribe,
      { variant: "compact", downloadedBytes: 1, totalBytes: 9 },
      [{ variant: "compact", downloadedBytes: 1, totalBytes: 9 }],
    ],
    [
      "face-download-progress",
      core.onFaceDownloadProgress as Subscribe,
      { tier: "compact", downloadedBytes: 2, totalBytes: 9 },
      [{ tier: "compact", downloadedBytes: 2, totalBytes: 9 }],
    ],
    [
      "video-download-progress",
      core.onVideoDownloadProgress as Subscribe,
      { downloadedBytes: 3, totalBytes: 9 },
      [{ downloadedBytes: 3, totalBytes: 9 }],
    ],
    [
      "backup-progress",
      core.onBackupProgress as Subscribe,
      { stage: "backup", done: 4, total: 9 },
      [{ stage: "backup", done: 4, total: 9 }],
    ],
    [
      "duplicates-progress",
      core.onDuplicatesProgress as Subscribe,
      { done: 5, total: 9 },
      [{ done: 5, total: 9 }],
    ],
    ["open-search", core.onOpenSearch as Subscribe, "sea", ["sea"]],
    ["open-image-search", core.onOpenImageSearch as Subscribe, "/p.jpg", ["/p.jpg"]],
    ["quick-search-shown", core.onQuickSearchShown as Subscribe, null, []],
  ])("%s reaches the handler until it unsubscribes", async (event, subscribe, sent, args) => {
    installFakeBridge({ label: "main" });
    const handler = vi.fn();
    const unsubscribe = await subscribe(handler);
    window.__FAKE__!.emit("some-other-event", sent);
    window.__FAKE__!.emit(event, sent);
    expect(handler.mock.calls).toStrictEqual([args]);
    unsubscribe();
    window.__FAKE__!.emit(event, sent);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string, string, boolean, Subscribe]>([
    ["quick", "quick-search-shown", "quick", true, core.onQuickSearchShown as Subscribe],
    ["main", "quick-search-shown", "quick", false, core.onQuickSearchShown as Subscribe],
    ["quick", "open-search", "main", false, core.onOpenSearch as Subscribe],
    ["quick", "open-image-search", "main", false, core.onOpenImageSearch as Subscribe],
    ["main", "open-search", "main", true, core.onOpenSearch as Subscribe],
  ])("in %s, %s sent to %s fires: %s", async (label, event, target, fires, subscribe) => {
    installFakeBridge({ label });
    const handler = vi.fn();
    await subscribe(handler);
    window.__FAKE__!.emit(event, "x", target);
    expect(handler).toHaveBeenCalledTimes(fires ? 1 : 0);
  });
});
