// The browser cases of the settings page's Storage and Backup sections on the fake core: the
// drive list and the current drive, moving the data folder, the sizes, backing up and restoring
// with progress, cancelling, and the dialogs that change nothing when cancelled.

import {
  INSTALLED_MODEL,
  SETTINGS,
  VIDEO_OFF,
  answers,
  button,
  callsOf,
  emit,
  expect,
  framedAndShows,
  setAnswer,
  settle,
  section,
  shows,
  waitForCall,
  waitForCalls,
} from "./support.mjs";

const GB = 1000 ** 3;
const MB = 1000 ** 2;
const SYSTEM = { name: "", mountPoint: "/", totalBytes: 500 * GB, availableBytes: 120 * GB };
const PHOTOS = {
  name: "Photos",
  mountPoint: "/Volumes/Photos Drive",
  totalBytes: 2000 * GB,
  availableBytes: 800 * GB,
};
const SPARE = {
  name: "Spare",
  mountPoint: "/Volumes/Spare",
  totalBytes: 0,
  availableBytes: 5 * GB,
};
const DRIVES = [SYSTEM, PHOTOS, SPARE].map((d) => ({ ...d, removable: false, homeFolder: null }));
const USAGE = { modelsBytes: 301 * MB, videoBytes: 0, facesBytes: 40 * MB, indexBytes: 12 * MB };
const MOVED = { ...INSTALLED_MODEL, root: "/Volumes/Photos Drive/Lumetra", isDefaultRoot: false };
const INFO = { createdAt: Date.UTC(2026, 2, 5, 12), files: 1, folders: ["/a"], bytes: 2 * MB };

// The clock is set to a known local date, then left running.
async function openStorage(env, changes = {}) {
  const context = await env.newContext();
  await context.clock.install({ time: new Date(2026, 2, 5, 10, 0) });
  const { page } = await env.open("/settings", {
    context,
    fake: {
      label: "main",
      answers: answers({
        model_status: MOVED,
        video_support_status: VIDEO_OFF,
        text_reading_available: true,
        people_list: [],
        list_drives: DRIVES,
        storage_usage: USAGE,
        ...changes,
      }),
    },
  });
  await page.getByRole("heading", { name: "Settings", exact: true, level: 1 }).waitFor();
  return page;
}

const driveSelect = (page) => section(page, "Storage").getByRole("combobox", { name: "Drive" });

// Every move asks first; this answers "Move" once the question names where the data goes.
async function confirmMove(page, where) {
  const ask = page.getByRole("alertdialog");
  await shows(ask, "Move your library?", where);
  await button(ask, "Move").click();
  await ask.waitFor({ state: "detached" });
}
const NBSP = "\u00a0";

export const CASES = {
  async "storage: the drives, the current one by longest mount point, the location and sizes"(env) {
    const page = await openStorage(env);
    const storage = section(page, "Storage");
    await shows(
      storage,
      "Choose the drive where Lumetra keeps its models and search library.",
      "Everything moves to the new drive automatically.",
      "Location",
      "/Volumes/Photos Drive/Lumetra",
      "Models",
      "301 MB",
      "Video support",
      "0 B",
      "Face models",
      "40 MB",
      "Library",
      "12 MB",
      "Restore default",
    );
    const options = await driveSelect(page).locator("option").allTextContents();
    const expected = [
      "/ · 120 GB free",
      "Photos (/Volumes/Photos Drive) · 800 GB free",
      "Spare (/Volumes/Spare) · 5 GB free",
    ];
    expect("the drive entries", JSON.stringify(options) === JSON.stringify(expected), options);
    expect("the current drive", (await driveSelect(page).inputValue()) === PHOTOS.mountPoint, "");
    expect(
      "no Default badge",
      (await storage.getByText("Default", { exact: true }).count()) === 0,
      "",
    );

    // The drive at "/" joins to "/Lumetra", which the core refuses for a normal user.
    await setAnswer(page, "set_model_root", { error: "Choose a folder you can write to." });
    await settle(page);
    await driveSelect(page).selectOption("/");
    await confirmMove(page, "/Lumetra");
    await shows(page, "Choose a folder you can write to.");
    expect(
      "root of /",
      JSON.stringify(await callsOf(page, "set_model_root")) === '[{"root":"/Lumetra"}]',
      "",
    );
    await waitForCalls(page, "list_drives", 2);

    await setAnswer(page, "set_model_root", { ...SETTINGS, modelRoot: "/Volumes/Spare/Lumetra" });
    await driveSelect(page).selectOption(SPARE.mountPoint);
    await confirmMove(page, "/Volumes/Spare/Lumetra");
    await waitForCalls(page, "set_model_root", 2);
    const roots = (await callsOf(page, "set_model_root")).map((a) => a.root);
    expect("root of a drive", roots[1] === "/Volumes/Spare/Lumetra", roots);
  },

  async "storage: Change, Show and Restore default, and a cancelled folder dialog"(env) {
    const page = await openStorage(env, {
      "plugin:dialog|open": null,
      "plugin:opener|reveal_item_in_dir": { error: "No such folder" },
    });
    const storage = section(page, "Storage");
    await button(storage, "Change").click();
    await waitForCall(page, "plugin:dialog|open");
    const [dialog] = await callsOf(page, "plugin:dialog|open");
    expect(
      "the folder dialog",
      dialog.options.title === "Choose storage location" && dialog.options.directory,
      dialog,
    );
    await settle(page);
    expect(
      "a cancelled dialog moves nothing",
      (await callsOf(page, "set_model_root")).length === 0,
      "",
    );

    await button(storage, "Show").click();
    await shows(page, "This location isn't available yet.");
    const [reveal] = await callsOf(page, "plugin:opener|reveal_item_in_dir");
    expect("Show reveals the root", reveal.paths[0] === MOVED.root, reveal);

    await setAnswer(page, "plugin:dialog|open", "/data/elsewhere");
    await setAnswer(page, "set_model_root", {
      delayMs: 60_000,
      value: { ...SETTINGS, modelRoot: "/data/elsewhere" },
    });
    await button(storage, "Change").click();
    await confirmMove(page, "/data/elsewhere");
    await waitForCall(page, "set_model_root");
    // While the move runs, every control that moves is held, and the section says why.
    await shows(storage, "Moving your library…");
    expect("drive held", await driveSelect(page).isDisabled(), "");
    expect("Restore default held", await button(storage, "Restore default").isDisabled(), "");
    expect("Change held", await button(storage, "Change").isDisabled(), "");
    await page.clock.runFor(60_000);
    await waitForCalls(page, "list_drives", 2);
    await setAnswer(page, "set_model_root", SETTINGS);
    await button(storage, "Restore default").click();
    await confirmMove(page, "Lumetra's models and your library move back to the default location.");
    await waitForCalls(page, "set_model_root", 2);
    const roots = (await callsOf(page, "set_model_root")).map((a) => a.root);
    expect(
      "the chosen folder, then the default",
      JSON.stringify(roots) === '["/data/elsewhere",null]',
      roots,
    );
  },

  async "storage: a download holds the drive choice, and failed lists show nothing"(env) {
    const page = await openStorage(env, {
      model_status: { ...INSTALLED_MODEL, downloading: "balanced" },
      list_drives: { error: "no drives" },
      storage_usage: { error: "no sizes" },
    });
    const storage = section(page, "Storage");
    await shows(storage, "Default", INSTALLED_MODEL.root);
    await waitForCall(page, "storage_usage");
    await settle(page);
    const options = await driveSelect(page).locator("option").allTextContents();
    expect("only the placeholder", JSON.stringify(options) === '["Select a drive"]', options);
    expect("drive held", await driveSelect(page).isDisabled(), "");
    expect("Change held", await button(storage, "Change").isDisabled(), "");
    expect("no sizes", (await storage.getByText("Models", { exact: true }).count()) === 0, "");
    expect("no Restore default", (await button(storage, "Restore default").count()) === 0, "");
  },

  async "backup: a cancelled save dialog, a backup with progress, a cancel, then a backup"(env) {
    const page = await openStorage(env, {
      "plugin:dialog|save": null,
      backup_library: { delayMs: 60_000, error: "Backup canceled." },
      cancel_backup: null,
    });
    const backup = section(page, "Backup");
    await shows(
      backup,
      "Save your library to one file, so a new computer or a reinstall never has to read your folders again.",
    );
    await button(backup, "Back up").click();
    await waitForCall(page, "plugin:dialog|save");
    const [save] = await callsOf(page, "plugin:dialog|save");
    expect(
      "the save dialog",
      save.options.title === "Back up library" &&
        save.options.defaultPath === "Lumetra backup 2026-03-05.lumetra" &&
        JSON.stringify(save.options.filters) ===
          '[{"name":"Lumetra backup","extensions":["lumetra"]}]',
      save,
    );
    await settle(page);
    expect(
      "a cancelled dialog sends nothing",
      (await callsOf(page, "backup_library")).length === 0,
      "",
    );

    await setAnswer(page, "plugin:dialog|save", "/backups/b.lumetra");
    await button(backup, "Back up").click();
    await shows(backup, "Backing up your library");
    const bar = backup.getByRole("progressbar", { name: "Backing up your library" });
    expect(
      "no total, no line",
      (await backup.getByText(" / ", { exact: false }).count()) === 0,
      "",
    );
    expect("no total, 0 %", (await bar.getAttribute("aria-valuenow")) === "0", "");
    await emit(page, "backup-progress", { stage: "backup", done: 0, total: 0 });
    await shows(backup, "0 B / 0 B");
    await emit(page, "backup-progress", { stage: "backup", done: 3 * MB, total: 4 * MB });
    await shows(backup, "3.0 MB / 4.0 MB");
    expect("75 %", (await bar.getAttribute("aria-valuenow")) === "75", "");
    await emit(page, "backup-progress", { stage: "backup", done: 5 * MB, total: 4 * MB });
    await shows(backup, "5.0 MB / 4.0 MB");
    expect("never above 100 %", (await bar.getAttribute("aria-valuenow")) === "100", "");

    await button(backup, "Cancel").click();
    await waitForCall(page, "cancel_backup");
    await page.clock.runFor(60_000);
    await button(backup, "Back up").waitFor();

    // A failure the user did not ask for is shown with the core's text.
    await setAnswer(page, "backup_library", {
      error: "Not enough free space. 1.0 GB more is needed.",
    });
    await button(backup, "Back up").click();
    await shows(page, "Not enough free space. 1.0 GB more is needed.");
    await button(backup, "Back up").waitFor();

    await setAnswer(page, "backup_library", null);
    await button(backup, "Back up").click();
    await shows(page, "Library backed up.");
    const paths = (await callsOf(page, "backup_library")).map((a) => a.path);
    expect(
      "the chosen path",
      paths.every((p) => p === "/backups/b.lumetra"),
      paths,
    );
    expect(
      "no toast after the cancel",
      (await page.getByText("Backup canceled.").count()) === 0,
      "",
    );
  },

  async "backup: restoring through the confirmation, after a cancel and a refused file"(env) {
    const page = await openStorage(env, {
      "plugin:dialog|open": null,
      inspect_backup: { error: "This file isn't a Lumetra backup." },
      restore_library: { delayMs: 60_000, value: SETTINGS },
    });
    const backup = section(page, "Backup");
    await button(backup, "Restore").click();
    await waitForCall(page, "plugin:dialog|open");
    const [open] = await callsOf(page, "plugin:dialog|open");
    expect(
      "the open dialog",
      open.options.title === "Restore library" && !open.options.multiple,
      open,
    );
    await settle(page);
    expect(
      "a cancelled dialog sends nothing",
      (await callsOf(page, "inspect_backup")).length === 0,
      "",
    );

    await setAnswer(page, "plugin:dialog|open", "/backups/old.lumetra");
    await button(backup, "Restore").click();
    await shows(page, "This file isn't a Lumetra backup.");

    await setAnswer(page, "inspect_backup", INFO);
    await button(backup, "Restore").click();
    const confirm = page.getByRole("alertdialog").or(page.getByRole("dialog"));
    await shows(confirm, "Restore this backup?");
    const summary = await confirm.locator("strong").textContent();
    const parts = summary.split(" · ");
    expect(
      "the singular summary",
      parts[1] === `1${NBSP}file${NBSP}in${NBSP}1${NBSP}folder`,
      parts,
    );
    expect("the size", parts[2] === `2.0${NBSP}MB`, parts);
    expect(
      "no part wraps",
      parts.every((p) => !p.includes(" ")),
      parts,
    );
    const text = await confirm.textContent();
    expect(
      "the summary on its own line, then the text",
      text.includes(summary + "It replaces your current library. Your files aren't changed."),
      text,
    );
    await button(confirm, "Cancel").click();
    await confirm.waitFor({ state: "detached" });
    expect("Cancel restores nothing", (await callsOf(page, "restore_library")).length === 0, "");

    await button(backup, "Restore").click();
    await button(confirm, "Restore").click();
    await shows(backup, "Restoring your library");
    await page.clock.runFor(60_000);
    await shows(page, "Library restored. Lumetra is checking your folders for new files.");
    const [restored] = await callsOf(page, "restore_library");
    expect("the inspected path", restored.path === "/backups/old.lumetra", restored);
    await button(backup, "Back up").waitFor();
  },

  async "backup: indexing holds both buttons with its note"(env) {
    const page = await openStorage(env);
    const backup = section(page, "Backup");
    await button(backup, "Back up").waitFor();
    expect(
      "no note while idle",
      !(await framedAndShows(page, "Available when indexing finishes.")),
      "",
    );
    const progress = (phase) => ({
      folderId: "f1",
      phase,
      done: 1,
      total: 4,
      message: null,
      etaMs: null,
      step: "files",
    });
    await emit(page, "index-progress", progress("indexing"));
    await shows(backup, "Available when indexing finishes.");
    expect("Back up held", await button(backup, "Back up").isDisabled(), "");
    expect("Restore held", await button(backup, "Restore").isDisabled(), "");
    await emit(page, "index-progress", progress("done"));
    await backup.getByText("Available when indexing finishes.").waitFor({ state: "detached" });
    expect("Back up again", !(await button(backup, "Back up").isDisabled()), "");
  },
};
