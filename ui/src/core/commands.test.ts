import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileHit, SETTINGS } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import * as core from "./index";

function removeBridge() {
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
}

const text = { type: "text", query: "red bicycle" } as const;

describe("command wrappers on the wire", () => {
  beforeEach(() => installFakeBridge({ label: "main" }));
  afterEach(removeBridge);

  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["get_settings", () => core.getSettings(), {}],
    ["recovery_status", () => core.recoveryStatus(), {}],
    ["restore_folders", () => core.restoreFolders(), {}],
    ["dismiss_settings_notice", () => core.dismissSettingsNotice(), {}],
    ["reopen_index", () => core.reopenIndex(), {}],
    ["rebuild_index", () => core.rebuildIndex(), {}],
    ["is_store_install", () => core.isStoreInstall(), {}],
    ["add_folder", () => core.addFolder("/p", false), { path: "/p", people: false }],
    ["add_folder", () => core.addFolder("/p"), { path: "/p" }],
    ["remove_folder", () => core.removeFolder("f1"), { id: "f1" }],
    [
      "set_folder_model",
      () => core.setFolderModel("f1", "precise", null),
      { id: "f1", variant: "precise", detail: null },
    ],
    [
      "set_folder_people",
      () => core.setFolderPeople("f1", false, true),
      { id: "f1", people: false, remove: true },
    ],
    [
      "set_folder_video_faces",
      () => core.setFolderVideoFaces("f1", "off", false),
      { id: "f1", choice: "off", remove: false },
    ],
    ["index_status", () => core.indexStatus(), {}],
    ["index_folders", () => core.indexFolders(), {}],
    ["index_folders", () => core.indexFolders(["a", "b"]), { ids: ["a", "b"] }],
    ["cancel_indexing", () => core.cancelIndexing(true), { all: true }],
    ["dequeue_folder", () => core.dequeueFolder("f2"), { id: "f2" }],
    ["pause_indexing", () => core.pauseIndexing(), {}],
    ["resume_indexing", () => core.resumeIndexing(), {}],
    ["index_issues", () => core.indexIssues("cat"), { query: "cat", limit: 500 }],
    ["retry_issues", () => core.retryIssues(["/a.jpg"]), { paths: ["/a.jpg"] }],
    ["set_model_variant", () => core.setModelVariant("compact"), { variant: "compact" }],
    ["set_image_detail", () => core.setImageDetail("high"), { detail: "high" }],
    ["set_model_root", () => core.setModelRoot("/data"), { root: "/data" }],
    ["set_watch_folders", () => core.setWatchFolders(true), { enabled: true }],
    ["set_keep_in_tray", () => core.setKeepInTray(false), { enabled: false }],
    ["set_pause_on_battery", () => core.setPauseOnBattery(true), { enabled: true }],
    ["set_notify_when_done", () => core.setNotifyWhenDone(true), { enabled: true }],
    ["set_read_text_in_images", () => core.setReadTextInImages(false), { enabled: false }],
    ["set_people_enabled", () => core.setPeopleEnabled(true), { enabled: true }],
    ["set_people_videos", () => core.setPeopleVideos(false), { enabled: false }],
    ["set_use_gpu", () => core.setUseGpu(true), { enabled: true }],
    ["set_cpu_limit", () => core.setCpuLimit("light"), { limit: "light" }],
    [
      "set_people_video_detail",
      () => core.setPeopleVideoDetail("detailed"),
      { detail: "detailed" },
    ],
    [
      "set_quick_search_shortcut",
      () => core.setQuickSearchShortcut("Alt+Shift+Space"),
      { shortcut: "Alt+Shift+Space" },
    ],
    ["model_status", () => core.modelStatus(), {}],
    ["download_model", () => core.downloadModel("balanced"), { variant: "balanced" }],
    ["cancel_model_download", () => core.cancelModelDownload(), {}],
    ["remove_model", () => core.removeModel("precise"), { variant: "precise" }],
    ["runtime_status", () => core.runtimeStatus(), {}],
    ["load_model", () => core.loadModel(), {}],
    ["unload_model", () => core.unloadModel(), {}],
    ["video_support_status", () => core.videoSupportStatus(), {}],
    ["download_video_support", () => core.downloadVideoSupport(), {}],
    ["remove_video_support", () => core.removeVideoSupport(), {}],
    ["storage_usage", () => core.storageUsage(), {}],
    ["list_drives", () => core.listDrives(), {}],
    ["text_reading_available", () => core.textReadingAvailable(), {}],
    ["search_files", () => core.searchFiles(text), { request: text, filters: {} }],
    [
      "search_files",
      () => core.searchFiles({ type: "person", id: 4 }, { favoritesOnly: true }, 5000),
      { request: { type: "person", id: 4 }, filters: { favoritesOnly: true }, limit: 5000 },
    ],
    ["set_favorite", () => core.setFavorite([1, 2], true), { ids: [1, 2], favorite: true }],
    ["open_file", () => core.openFile(7), { id: 7 }],
    ["reveal_file", () => core.revealFile(8), { id: 8 }],
    ["recycle_files", () => core.recycleFiles([3]), { ids: [3] }],
    ["find_duplicates", () => core.findDuplicates("similar"), { mode: "similar" }],
    [
      "prepare_video_preview",
      () => core.prepareVideoPreview(9, null, true, false),
      { id: 9, force: true, hevc: false },
    ],
    [
      "prepare_video_preview",
      () => core.prepareVideoPreview(9, 1500, false, true),
      { id: 9, timeMs: 1500, force: false, hevc: true },
    ],
    ["hide_quick_search", () => core.hideQuickSearch(), {}],
    ["open_in_main", () => core.openInMain("sea"), { query: "sea" }],
    ["open_image_in_main", () => core.openImageInMain("/x.png"), { path: "/x.png" }],
    ["faces_status", () => core.facesStatus(), {}],
    ["download_face_models", () => core.downloadFaceModels(), { tier: "compact" }],
    ["remove_face_models", () => core.removeFaceModels(), {}],
    ["remove_face_data", () => core.removeFaceData(), {}],
    ["people_list", () => core.peopleList(), {}],
    ["rename_person", () => core.renamePerson(5, "Ana"), { id: 5, name: "Ana" }],
    ["merge_people", () => core.mergePeople([5, 6]), { ids: [5, 6] }],
    ["set_person_hidden", () => core.setPersonHidden(5, true), { personId: 5, hidden: true }],
    ["set_cover", () => core.setCover(5, 11), { personId: 5, faceId: 11 }],
    [
      "assign_face",
      () => core.assignFace(11, { type: "person", id: 5 }),
      { faceId: 11, target: { type: "person", id: 5 } },
    ],
    [
      "assign_face",
      () => core.assignFace(11, { type: "new" }),
      { faceId: 11, target: { type: "new" } },
    ],
    ["remove_face_from_person", () => core.removeFaceFromPerson(11), { faceId: 11 }],
    ["review_queue", () => core.reviewQueue(), {}],
    ["review_queue", () => core.reviewQueue(5), { personId: 5 }],
    [
      "answer_review",
      () => core.answerReview(11, 5, false),
      { faceId: 11, personId: 5, yes: false },
    ],
    ["faces_in_file", () => core.facesInFile(3), { fileId: 3 }],
    ["image_faces", () => core.imageFaces("/y.jpg"), { path: "/y.jpg" }],
    [
      "add_face",
      () => core.addFace(3, [0.1, 0.2, 0.3, 0.4]),
      { fileId: 3, rect: [0.1, 0.2, 0.3, 0.4] },
    ],
    ["dismiss_face", () => core.dismissFace(12), { faceId: 12 }],
    ["person_faces", () => core.personFaces(5), { personId: 5 }],
    ["backup_library", () => core.backupLibrary("/b.lumetra"), { path: "/b.lumetra" }],
    ["inspect_backup", () => core.inspectBackup("/b.lumetra"), { path: "/b.lumetra" }],
    ["restore_library", () => core.restoreLibrary("/b.lumetra"), { path: "/b.lumetra" }],
    ["cancel_backup", () => core.cancelBackup(), {}],
    ["cancel_duplicates", () => core.cancelDuplicates(), {}],
    ["plugin:app|version", () => core.appVersion(), {}],
    ["plugin:window|minimize", () => core.minimizeWindow(), {}],
    ["plugin:window|toggle_maximize", () => core.toggleMaximizeWindow(), {}],
    ["plugin:window|close", () => core.closeWindow(), {}],
    ["plugin:window|is_maximized", () => core.isWindowMaximized(), {}],
    ["plugin:window|start_dragging", () => core.startWindowDrag(), {}],
    ["plugin:opener|open_url", () => core.openUrl("https://x.org"), { url: "https://x.org" }],
    [
      "plugin:opener|reveal_item_in_dir",
      () => core.revealItems(["/a", "/b"]),
      { paths: ["/a", "/b"] },
    ],
  ])("%s sends %j", async (command, call, args) => {
    // What is sent is the point here, not the answer: a rejection is one every command may give.
    window.__FAKE__!.setAnswer(command, { error: "Not answered in this test." });
    await call().catch(() => {});
    expect(window.__FAKE__!.calls).toStrictEqual([{ name: command, args }]);
  });

  it("sends a pasted picture as the raw body and answers the staged path", async () => {
    window.__FAKE__!.setAnswer("stage_pasted_image", "/staged/p.png");
    const path = await core.stagePastedImage(new Uint8Array([1, 2, 3]));
    expect(path).toBe("/staged/p.png");
    expect(window.__FAKE__!.calls).toStrictEqual([
      { name: "stage_pasted_image", args: null, bytes: 3 },
    ]);
  });

  it("passes the core's answer and rejection through unchanged", async () => {
    const hits = [fileHit(1, "a.jpg")];
    window.__FAKE__!.setAnswer("search_files", hits);
    await expect(core.searchFiles(text)).resolves.toEqual(hits);
    window.__FAKE__!.setAnswer("remove_folder", { error: "Indexing is already running." });
    await expect(core.removeFolder("f1")).rejects.toBe("Indexing is already running.");
    await expect(core.getSettings()).rejects.toBe("Command get_settings not found");
  });

  it("settles a delayed answer only once its time has passed", async () => {
    vi.useFakeTimers();
    try {
      window.__FAKE__!.setAnswer("recycle_files", { delayMs: 500, value: 2 });
      const settled = vi.fn();
      const moved = core.recycleFiles([1, 2]).then(settled);
      await vi.advanceTimersByTimeAsync(499);
      expect(settled).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      await moved;
      expect(settled).toHaveBeenCalledWith(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("outside the shell", () => {
  beforeEach(removeBridge);

  it("invokes nothing and rejects with a text", async () => {
    installFakeBridge({ answers: { get_settings: SETTINGS } });
    const fake = window.__FAKE__!;
    removeBridge();
    expect(core.inShell()).toBe(false);
    await expect(core.getSettings()).rejects.toBe(core.NOT_IN_SHELL);
    await expect(core.stagePastedImage(new Uint8Array([1]))).rejects.toBe(core.NOT_IN_SHELL);
    await expect(core.pickPhoto()).rejects.toBe(core.NOT_IN_SHELL);
    expect(fake.calls).toEqual([]);
  });

  it("subscribes to nothing and hands back a harmless unsubscribe", async () => {
    const unsubscribe = await core.onLibraryChanged(() => {});
    expect(() => unsubscribe()).not.toThrow();
  });
});
