// The browser cases of the settings page (/settings) on the fake core: the frame and its
// sections in order, the search model in each of its states, videos, the library folders with
// their status lines, actions and menu, indexing, quick search and appearance. Every text
// asserted is one of the page's own, fixed texts.

import {
  VIDEO_OFF,
  HEALTHY,
  LIBRARY_FOLDERS,
  MODEL,
  SETTINGS,
  answers,
  counts,
  button,
  callsOf,
  emit,
  expect,
  indexStatus,
  setAnswer,
  settle,
  section,
  shows,
  waitForCall,
  waitForCalls,
} from "./support.mjs";

const MB = 1_000_000;
const variant = (v, more = {}) => ({
  variant: v,
  sizeBytes: 300 * MB,
  downloadedBytes: 0,
  installed: false,
  ...more,
});
const modelOf = (more = {}, variants = {}) => ({
  ...MODEL,
  availableBytes: 50 * 1000 * MB,
  ...more,
  variants: [
    variant("compact", { sizeBytes: 200 * MB, ...variants.compact }),
    variant("balanced", { sizeBytes: 600 * MB, ...variants.balanced }),
    variant("precise", { sizeBytes: 1200 * MB, ...variants.precise }),
  ],
});
function settingsAnswers(changes = {}) {
  return answers({
    model_status: modelOf({}, { compact: { installed: true, downloadedBytes: 200 * MB } }),
    video_support_status: VIDEO_OFF,
    text_reading_available: true,
    people_list: [],
    ...changes,
  });
}

async function openSettings(env, changes = {}, { width = 1180 } = {}) {
  const context = await env.newContext();
  await context.clock.install();
  const opened = await env.open("/settings", {
    context,
    fake: { label: "main", answers: settingsAnswers(changes) },
  });
  const { page } = opened;
  if (width !== 1180) await page.setViewportSize({ width, height: 780 });
  await page.getByRole("heading", { name: "Settings", exact: true, level: 1 }).waitFor();
  return page;
}

const radio = (scope, name) => scope.getByRole("radio", { name, exact: true });
const switchOf = (scope, name) => scope.getByRole("switch", { name, exact: true });

const SECTIONS = [
  "Search model",
  "Videos",
  "People",
  "Storage",
  "Backup",
  "Library",
  "Indexing",
  "Quick search",
  "Appearance",
];

export const CASES = {
  async "settings: the sections in order, each with its fixed texts"(env) {
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, folders: [] },
      runtime_status: {
        loaded: null,
        devices: { text: "gpu", vision: "cpu" },
        gpuAvailable: true,
        batteryPresent: true,
      },
    });
    await section(page, "Appearance").waitFor();
    await shows(
      section(page, "Search model"),
      "Powers search across your files. Larger models find closer matches.",
    );
    const titles = await page.locator("main section h2").allTextContents();
    expect("the sections in order", JSON.stringify(titles) === JSON.stringify(SECTIONS), titles);
    const rules = await page.locator("main hr").count();
    expect("a rule between each two sections", rules === SECTIONS.length - 1, rules);
    const anchored = await page.locator("main section[id]").evaluateAll((s) => s.map((e) => e.id));
    expect(
      "no section but People carries an anchor",
      JSON.stringify(anchored) === '["people"]',
      anchored,
    );

    // From 48 rem on, the title and description stand in a left column 14 rem wide.
    const model = section(page, "Search model");
    const titleBox = await model.locator("h2").boundingBox();
    const radios = await radio(model, "Compact").boundingBox();
    const column = await model
      .locator("h2")
      .evaluate((h) => h.parentElement.getBoundingClientRect().width);
    expect("a 14 rem column", Math.abs(column - 224) < 1, column);
    expect("the controls beside it", radios.x > titleBox.x + 200, [titleBox, radios]);

    await shows(
      model,
      "Compact",
      "Smallest download, great for most libraries.",
      "Balanced",
      "Best accuracy for a moderate download.",
      "Full",
      "Largest download, with the same results as Balanced.",
      "Downloaded",
      "200 MB",
      "600 MB",
      "1 GB",
      "Load",
      "Remove",
      "Loads automatically when needed.",
      "Photo detail",
      "Standard",
      "High",
      "Indexes photos quickly with great results for most searches.",
      "Use graphics card",
      "Partly running on your graphics card.",
    );
    const downloaded = await model.getByText("Downloaded", { exact: true }).count();
    expect("only the installed variant is marked", downloaded === 1, downloaded);
    expect("the active variant chosen", await radio(model, "Compact").isChecked(), "unchecked");

    await shows(
      section(page, "Videos"),
      "Find moments inside your videos.",
      "Video search isn't available on this system yet.",
    );
    await shows(
      section(page, "Library"),
      "Folders included in your search.",
      "No folders yet",
      "Add a folder to start building your library.",
      "Add folder",
      "Find duplicates",
      "Library health",
      "Update automatically",
      "New, changed and deleted files show up in search on their own.",
    );
    const links = section(page, "Library").getByRole("link");
    const hrefs = await links.evaluateAll((as) => as.map((a) => new URL(a.href).pathname));
    expect("the library's links", JSON.stringify(hrefs) === '["/duplicates","/health"]', hrefs);
    const indexing = section(page, "Indexing");
    await shows(
      indexing,
      "Keep your computer responsive while your library updates.",
      "Processor use",
      "Lower settings leave more room for other apps; indexing takes longer.",
      "Find text in screenshots",
      "Search for words, codes and numbers shown in screenshots and saved images.",
      "Pause on battery",
      "Indexing waits until your laptop is plugged in.",
      "Notify when done",
      "Get a notification when a long update finishes.",
      "Pause indexing",
      "Pause",
      "Hold off on updates until you resume them.",
    );
    const cpu = await indexing.getByLabel("Processor use").locator("option").allTextContents();
    expect("the processor use choices", cpu.join("|") === "Light|Balanced|Full speed", cpu);
    const quick = section(page, "Quick search");
    await shows(
      quick,
      "Search from any app with a keyboard shortcut.",
      "Shortcut",
      "Opens a small search window over whatever you're doing.",
      "Keep running in the background",
      "Closing the window keeps Lumetra running in the system tray, so quick search and updates keep working.",
    );
    const presets = await quick.getByLabel("Shortcut").locator("option").allTextContents();
    expect(
      "the shortcut presets",
      presets.join("|") === "Alt + Shift + Space|Ctrl + Shift + Space|Ctrl + Alt + Space|Off",
      presets,
    );
    const appearance = section(page, "Appearance");
    await shows(appearance, "Match your desktop or pick a look.", "Light", "Dark", "System");
    expect("the stored theme's choice", await radio(appearance, "System").isChecked(), "");
    await env.shot(page);

    // Below 48 rem the title stands above the controls.
    await page.setViewportSize({ width: 700, height: 780 });
    const above = await model.locator("h2").boundingBox();
    const below = await radio(model, "Compact").boundingBox();
    expect("stacked below 48 rem", below.y > above.y + above.height, [above, below]);
  },

  async "settings: placeholders until the model and video support answer"(env) {
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, quickSearchShortcut: "Super+K" },
      video_support_status: { delayMs: 3_600_000, value: VIDEO_OFF },
    });
    const videos = section(page, "Videos");
    await videos.waitFor();
    expect("the videos placeholder", (await videos.locator(".animate-pulse").count()) === 1, "");
    const shortcut = section(page, "Quick search").getByLabel("Shortcut");
    const shown = await shortcut.evaluate((s) => s.selectedOptions[0].textContent);
    expect("a shortcut none of the presets names is shown as it is", shown === "Super+K", shown);

    // Without a model status the section keeps its short description over a placeholder.
    const waiting = await openSettings(env, { model_status: { error: "The model can't be read" } });
    const model = section(waiting, "Search model");
    await shows(model, "Powers search across your files.");
    expect("the model placeholder", (await model.locator(".animate-pulse").count()) === 1, "");
  },

  async "settings: a variant downloading elsewhere holds the choice and the download"(env) {
    const page = await openSettings(env, {
      model_status: modelOf({ downloading: "balanced" }),
    });
    const model = section(page, "Search model");
    await shows(model, "Download", "50.0 GB free on this drive");
    for (const name of ["Compact", "Balanced", "Full"]) {
      expect(`${name} disabled`, await radio(model, name).isDisabled(), "enabled");
    }
    expect("Download disabled", await button(page, "Download").isDisabled(), "enabled");
    expect("no placeholder left", (await model.locator(".animate-pulse").count()) === 0, "");

    const resume = await openSettings(env, {
      model_status: modelOf({}, { compact: { sizeBytes: 300 * MB, downloadedBytes: 100 * MB } }),
      download_model: { delayMs: 3_600_000, value: null },
    });
    const again = section(resume, "Search model");
    await button(resume, "Resume").click();
    await waitForCall(resume, "download_model");
    const [asked] = await callsOf(resume, "download_model");
    expect("the active variant downloads", asked.variant === "compact", asked);
    await emit(resume, "model-download-progress", {
      variant: "compact",
      downloadedBytes: 150 * MB,
      totalBytes: 300 * MB,
    });
    await shows(again, "Downloading Compact", "150.0 MB / 300.0 MB");
    const bar = await again.getByRole("progressbar").getAttribute("aria-valuenow");
    expect("half way", bar === "50", bar);
    await setAnswer(resume, "cancel_model_download", null);
    await button(resume, "Cancel").click();
    await waitForCall(resume, "cancel_model_download");
  },

  async "settings: a failed download keeps its text by the button after its toast is gone"(env) {
    const failed = "The download failed. Check your connection and try again.";
    const page = await openSettings(env, {
      model_status: modelOf(),
      download_model: { error: failed },
    });
    const model = section(page, "Search model");
    const toast = page.locator("[data-sonner-toast]");
    await button(page, "Download").click();
    await shows(toast, failed);
    await shows(model, failed);
    await page.clock.runFor(60_000);
    await toast.waitFor({ state: "detached" });
    await shows(model, failed);
    const colour = (text) =>
      model.getByText(text, { exact: true }).evaluate((p) => getComputedStyle(p).color);
    const [told, muted] = [await colour(failed), await colour("50.0 GB free on this drive")];
    expect("set apart from the muted note beside it", told !== muted, [told, muted]);

    // The next try takes it away as it starts.
    await setAnswer(page, "download_model", { delayMs: 3_600_000, value: null });
    await button(page, "Download").click();
    await waitForCalls(page, "download_model", 2);
    await model.getByText(failed, { exact: true }).waitFor({ state: "detached" });
  },

  async "settings: an installed model loads, unloads and is removed after asking"(env) {
    const page = await openSettings(env, {
      load_model: {
        loaded: "compact",
        devices: { text: "gpu", vision: "gpu" },
        gpuAvailable: true,
        batteryPresent: true,
      },
      unload_model: { loaded: null, devices: null, gpuAvailable: true, batteryPresent: true },
      remove_model: null,
    });
    const model = section(page, "Search model");
    await button(page, "Load").click();
    await shows(model, "Loaded and ready.", "Unload", "Running on your graphics card.");
    await button(page, "Unload").click();
    await shows(model, "Loads automatically when needed.", "Load");
    await button(page, "Remove").click();
    const dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Remove Compact?",
      "Search stays unavailable until you download a model again.",
    );
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await waitForCall(page, "remove_model");
    const [removed] = await callsOf(page, "remove_model");
    expect("the active variant removed", removed.variant === "compact", removed);

    await setAnswer(page, "set_image_detail", { ...SETTINGS, imageDetail: "high" });
    await radio(model, "High").click();
    await shows(model, "Finds smaller details in photos, with slower indexing.");
    await setAnswer(page, "set_use_gpu", { ...SETTINGS, useGpu: false });
    await switchOf(model, "Use graphics card").click();
    await shows(model, "Search and indexing use your processor.");
    await setAnswer(page, "set_model_variant", { ...SETTINGS, modelVariant: "balanced" });
    await radio(model, "Balanced").click();
    await waitForCall(page, "set_model_variant");
    const sent = [
      ...(await callsOf(page, "set_image_detail")),
      ...(await callsOf(page, "set_use_gpu")),
      ...(await callsOf(page, "set_model_variant")),
    ];
    expect(
      "each choice sent",
      JSON.stringify(sent) === '[{"detail":"high"},{"enabled":false},{"variant":"balanced"}]',
      sent,
    );
  },

  async "settings: with no graphics card to use, its switch is off, disabled and says why"(env) {
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, useGpu: true },
      runtime_status: { loaded: null, devices: null, gpuAvailable: false, batteryPresent: true },
    });
    const model = section(page, "Search model");
    await shows(model, "No graphics card that Lumetra can use was found on this computer.");
    const gpu = switchOf(model, "Use graphics card");
    await gpu.scrollIntoViewIfNeeded();
    await env.shot(page);
    expect("shown off", !(await gpu.isChecked()), "on");
    expect("disabled", await gpu.isDisabled(), "enabled");
    await gpu.click({ force: true });
    await settle(page);
    const sent = await callsOf(page, "set_use_gpu");
    expect("the stored setting left as it is", sent.length === 0, sent);
  },

  async "settings: video support ready, and a download that makes it ready"(env) {
    const ready = await openSettings(env, {
      video_support_status: { ...VIDEO_OFF, ready: true },
    });
    const videos = section(ready, "Videos");
    await shows(videos, "Ready", "Videos are included when your library updates.");
    expect(
      "no Remove without an installed copy",
      (await videos.getByRole("button").count()) === 0,
      "",
    );

    const installed = await openSettings(env, {
      video_support_status: { ...VIDEO_OFF, supported: true, ready: true, installed: true },
      remove_video_support: null,
    });
    await section(installed, "Videos").getByRole("button", { name: "Remove" }).click();
    const dialog = installed.getByRole("alertdialog");
    await shows(
      dialog,
      "Remove video support?",
      "Videos already in your library stay searchable. New videos are added after you download it again.",
    );
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await waitForCall(installed, "remove_video_support");

    const offered = await openSettings(env, {
      video_support_status: { ...VIDEO_OFF, supported: true, downloadBytes: 80 * MB },
      download_video_support: { delayMs: 3_600_000, value: null },
      index_folders: null,
    });
    const panel = section(offered, "Videos");
    await shows(panel, "80 MB");
    await button(offered, "Download").click();
    await shows(panel, "Downloading video support", "0 B / 80.0 MB");
    await emit(offered, "video-download-progress", {
      downloadedBytes: 40 * MB,
      totalBytes: 80 * MB,
    });
    await shows(panel, "40.0 MB / 80.0 MB");
    await setAnswer(offered, "video_support_status", {
      ...VIDEO_OFF,
      supported: true,
      ready: true,
      installed: true,
    });
    await offered.clock.runFor(3_600_000);
    await shows(offered, "Video search is ready.", "Update your library to add your videos.");
    await button(offered, "Update").click();
    await waitForCall(offered, "index_folders");
    const [all] = await callsOf(offered, "index_folders");
    expect("every folder queued", JSON.stringify(all) === "{}", all);
    await shows(panel, "Ready");
  },

  async "settings: the library's folders, their lines and their actions"(env) {
    const folders = [
      ...LIBRARY_FOLDERS,
      {
        ...LIBRARY_FOLDERS[0],
        id: "f3",
        path: "/media/travel/Trips",
        volume: { serial: 1, label: "Travel SSD", relative: "Trips" },
      },
      { ...LIBRARY_FOLDERS[0], id: "f4", path: "/home/user/Scans", people: false },
    ];
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, modelVariant: "balanced", peopleEnabled: true, folders },
      model_status: modelOf(
        { active: "balanced" },
        {
          compact: { installed: true },
          balanced: { installed: true },
        },
      ),
      index_status: {
        active: null,
        queued: ["f2"],
        offline: ["f3"],
        paused: null,
        folders: {
          f1: counts(1234, {
            failed: 5,
            models: [{ variant: "compact", detail: "standard", files: 1234 }],
          }),
          f2: counts(0),
          f3: counts(12),
          f4: counts(0),
        },
      },
      dequeue_folder: null,
      index_folders: null,
      cancel_indexing: null,
      "plugin:opener|reveal_item_in_dir": { error: "No such folder" },
    });
    const library = section(page, "Library");
    const rowOf = (name) => library.locator("li").filter({ hasText: name }).first();
    await shows(
      rowOf("Pictures"),
      "/home/user/Pictures",
      "1,234 files · 5 not searchable · Compact · Standard detail",
      "Re-index to use Balanced · Standard detail.",
      "Re-index",
    );
    await shows(rowOf("Documents"), "Queued", "Cancel");
    await shows(rowOf("Trips"), "Disconnected · Travel SSD · 12 files", "Update");
    expect(
      "offline: its button disabled",
      await rowOf("Trips").getByRole("button", { name: "Update" }).isDisabled(),
      "",
    );
    await shows(rowOf("Scans"), "Not indexed yet · People off", "Index");
    await library.evaluate((el) => el.scrollIntoView());
    await env.shot(page);

    await rowOf("Documents").getByRole("button", { name: "Cancel" }).click();
    await waitForCall(page, "dequeue_folder");
    await rowOf("Pictures").getByRole("button", { name: "Re-index" }).click();
    await waitForCall(page, "index_folders");
    await emit(page, "index-progress", {
      folderId: "f4",
      phase: "indexing",
      done: 3,
      total: 10,
      message: null,
      etaMs: null,
      step: "files",
    });
    await shows(rowOf("Scans"), "Indexing 3 of 10 · People off");
    await rowOf("Scans").getByRole("button", { name: "Cancel" }).click();
    await waitForCall(page, "cancel_indexing");
    const sent = {
      dequeue: await callsOf(page, "dequeue_folder"),
      index: await callsOf(page, "index_folders"),
      cancel: await callsOf(page, "cancel_indexing"),
    };
    expect(
      "each action's command",
      JSON.stringify(sent) ===
        '{"dequeue":[{"id":"f2"}],"index":[{"ids":["f1"]}],"cancel":[{"all":false}]}',
      sent,
    );

    env.acceptConsoleErrors(/./);
    await rowOf("Trips").getByRole("button", { name: "Show" }).click();
    await shows(page, "This folder can't be found. Reconnect its drive or remove it.");
    const [revealed] = await callsOf(page, "plugin:opener|reveal_item_in_dir");
    expect(
      "the folder revealed",
      JSON.stringify(revealed.paths) === '["/media/travel/Trips"]',
      revealed,
    );

    await setAnswer(page, "remove_folder", { ...SETTINGS, folders: folders.slice(1) });
    await rowOf("Pictures").getByRole("button", { name: "Remove folder" }).click();
    const dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Remove Pictures?",
      "Files in this folder will no longer appear in search.",
    );
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await waitForCall(page, "remove_folder");
    await library.getByText("/home/user/Pictures", { exact: true }).waitFor({ state: "detached" });

    await setAnswer(page, "set_watch_folders", {
      ...SETTINGS,
      folders: folders.slice(1),
      watchFolders: false,
    });
    await switchOf(library, "Update automatically").click();
    await waitForCall(page, "set_watch_folders");
    expect(
      "automatic updates off",
      !(await switchOf(library, "Update automatically").isChecked()),
      "",
    );
  },

  async "settings: a folder's menu picks its model and photo detail"(env) {
    const folder = { ...LIBRARY_FOLDERS[0], imageDetail: "high" };
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, modelVariant: "compact", folders: [folder] },
      model_status: modelOf({}, { compact: { installed: true }, precise: { installed: true } }),
      set_folder_model: { ...SETTINGS, folders: [{ ...folder, modelVariant: "precise" }] },
    });
    const library = section(page, "Library");
    await library.getByRole("button", { name: "Folder settings" }).click();
    const menu = page.getByRole("menu");
    await shows(
      menu,
      "Model",
      "Photo detail",
      "Default (Compact)",
      "Default (Standard)",
      "Not downloaded",
    );
    const item = (name) => menu.getByRole("menuitemradio", { name, exact: false });
    expect(
      "the folder follows the global model",
      (await item("Default (Compact)").getAttribute("aria-checked")) === "true",
      "",
    );
    expect(
      "its own detail",
      (await menu
        .getByRole("menuitemradio", { name: "High", exact: true })
        .getAttribute("aria-checked")) === "true",
      "",
    );
    expect(
      "a variant not downloaded is disabled",
      (await item("Balanced").getAttribute("aria-disabled")) === "true",
      "",
    );
    await menu.getByRole("menuitemradio", { name: "Full", exact: true }).click();
    await waitForCall(page, "set_folder_model");

    await library.getByRole("button", { name: "Folder settings" }).click();
    await page.getByRole("menuitemradio", { name: "Default (Standard)" }).click();
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "set_folder_model").length === 2,
    );
    const sent = await callsOf(page, "set_folder_model");
    expect(
      "the model, then the detail back to the default",
      JSON.stringify(sent) ===
        JSON.stringify([
          { id: "f1", variant: "precise", detail: "high" },
          { id: "f1", variant: "precise", detail: null },
        ]),
      sent,
    );
  },

  async "settings: a folder's Find people goes off at once without faces, and asks with faces"(
    env,
  ) {
    const [pictures, documents] = LIBRARY_FOLDERS;
    const folders = [
      pictures,
      documents,
      { ...pictures, id: "f3", path: "/home/user/Scans", people: false },
    ];
    const withFaces = (faces, videoFaces) => ({
      indexed: 10,
      failed: 0,
      skipped: 0,
      lastIndexedAt: null,
      models: [],
      faces,
      videoFaces,
    });
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, peopleEnabled: true, folders },
      index_status: indexStatus(
        {},
        {
          folders: { f1: withFaces(0, 0), f2: withFaces(0, 3), f3: withFaces(0, 0) },
        },
      ),
      set_folder_people: { ...SETTINGS, peopleEnabled: true, folders },
    });
    const library = section(page, "Library");
    const openMenu = async (name) => {
      await library
        .locator("li")
        .filter({ hasText: name })
        .getByRole("button", { name: "Folder settings" })
        .click();
      return page.getByRole("menu");
    };
    const findPeople = (menu) => menu.getByRole("menuitemcheckbox", { name: "Find people" });

    let menu = await openMenu("Pictures");
    await shows(menu, "People", "Find people", "Faces in videos", "Not downloaded");
    expect(
      "the folder finds people",
      (await findPeople(menu).getAttribute("aria-checked")) === "true",
      "",
    );
    await findPeople(menu).click();
    await waitForCall(page, "set_folder_people");
    await menu.waitFor({ state: "detached" });
    expect(
      "no question without faces",
      (await page.getByRole("alertdialog").count()) === 0,
      "asked",
    );

    // Faces found in the folder's videos count too.
    menu = await openMenu("Documents");
    await findPeople(menu).click();
    let dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Stop finding people in Documents?",
      "Faces already found there can stay in People or be removed.",
      "Cancel",
      "Keep faces",
      "Remove faces",
    );
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    menu = await openMenu("Documents");
    await findPeople(menu).click();
    dialog = page.getByRole("alertdialog");
    await dialog.getByRole("button", { name: "Remove faces", exact: true }).click();
    await waitForCalls(page, "set_folder_people", 2);
    await dialog.waitFor({ state: "detached" });

    menu = await openMenu("Scans");
    expect(
      "off for this folder",
      (await findPeople(menu).getAttribute("aria-checked")) === "false",
      "",
    );
    await findPeople(menu).click();
    await waitForCalls(page, "set_folder_people", 3);
    const sent = await callsOf(page, "set_folder_people");
    expect(
      "off at once, off with the faces removed after asking, then on",
      JSON.stringify(sent) ===
        JSON.stringify([
          { id: "f1", people: false, remove: false },
          { id: "f2", people: false, remove: true },
          { id: "f3", people: true, remove: false },
        ]),
      sent,
    );
  },

  async "settings: with People off a folder's people items are disabled"(env) {
    const page = await openSettings(env, {
      get_settings: { ...SETTINGS, peopleEnabled: false, folders: [LIBRARY_FOLDERS[0]] },
      video_support_status: { ...VIDEO_OFF, supported: true, ready: true },
    });
    await section(page, "Library").getByRole("button", { name: "Folder settings" }).click();
    const menu = page.getByRole("menu");
    await shows(menu, "People is off");
    const findPeople = menu.getByRole("menuitemcheckbox", { name: "Find people" });
    expect("Find people disabled", (await findPeople.getAttribute("aria-disabled")) === "true", "");
    const videos = menu.getByRole("menuitem", { name: "Faces in videos" });
    expect("Faces in videos disabled", (await videos.getAttribute("aria-disabled")) === "true", "");
    // Off as its hint: the default follows the global videos switch, which is off.
    await shows(videos, "Off");
  },

  async "settings: a folder's faces in videos ask before going off, never when turned on"(env) {
    const folder = LIBRARY_FOLDERS[0];
    const settings = { ...SETTINGS, peopleEnabled: true, peopleVideos: true, folders: [folder] };
    const page = await openSettings(env, {
      get_settings: settings,
      video_support_status: { ...VIDEO_OFF, supported: true, ready: true },
      index_status: indexStatus(
        {},
        {
          folders: {
            f1: {
              indexed: 10,
              failed: 0,
              skipped: 0,
              lastIndexedAt: null,
              models: [],
              faces: 0,
              videoFaces: 4,
            },
          },
        },
      ),
      set_folder_video_faces: { ...settings, folders: [{ ...folder, peopleVideos: "off" }] },
    });
    const library = section(page, "Library");
    const openSubmenu = async () => {
      await library.getByRole("button", { name: "Folder settings" }).click();
      const trigger = page.getByRole("menu").getByRole("menuitem", { name: "Faces in videos" });
      await trigger.click();
      return { trigger, submenu: page.getByRole("menu").last() };
    };

    let { trigger, submenu } = await openSubmenu();
    await shows(trigger, "Balanced");
    await shows(submenu, "Default (Balanced)", "Off", "Faster", "Balanced", "Detailed");
    const choice = (name) => page.getByRole("menuitemradio", { name, exact: true });
    expect(
      "the folder follows the default",
      (await choice("Default (Balanced)").getAttribute("aria-checked")) === "true",
      "",
    );
    await choice("Off").click();
    const dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Stop finding people in videos in Pictures?",
      "Faces already found there can stay in People or be removed.",
      "Cancel",
      "Keep faces",
      "Remove faces",
    );
    await dialog.getByRole("button", { name: "Keep faces", exact: true }).click();
    await waitForCall(page, "set_folder_video_faces");
    await dialog.waitFor({ state: "detached" });

    await setAnswer(page, "set_folder_video_faces", {
      ...settings,
      folders: [{ ...folder, peopleVideos: "faster" }],
    });
    ({ trigger, submenu } = await openSubmenu());
    await shows(trigger, "Off");
    expect("Off chosen", (await choice("Off").getAttribute("aria-checked")) === "true", "");
    await choice("Faster").click();
    await waitForCalls(page, "set_folder_video_faces", 2);
    await submenu.waitFor({ state: "detached" });
    expect(
      "no question when turned on",
      (await page.getByRole("alertdialog").count()) === 0,
      "asked",
    );
    const sent = await callsOf(page, "set_folder_video_faces");
    expect(
      "off keeping the faces, then faster at once",
      JSON.stringify(sent) ===
        JSON.stringify([
          { id: "f1", choice: "off", remove: false },
          { id: "f1", choice: "faster", remove: false },
        ]),
      sent,
    );
  },

  async "settings: indexing, with text reading unavailable and indexing paused"(env) {
    const page = await openSettings(env, {
      text_reading_available: false,
      get_settings: { ...SETTINGS, readTextInImages: true },
      index_status: { active: null, queued: [], offline: [], paused: "user", folders: {} },
      resume_indexing: null,
      set_cpu_limit: { ...SETTINGS, cpuLimit: "light" },
      set_pause_on_battery: { ...SETTINGS, pauseOnBattery: false },
      set_notify_when_done: { ...SETTINGS, notifyWhenDone: false },
    });
    const indexing = section(page, "Indexing");
    await shows(
      indexing,
      "Install Tesseract's English language data (the package tesseract-ocr-eng) to use this.",
      "Indexing is paused",
      "Resume",
    );
    await indexing.scrollIntoViewIfNeeded();
    await env.shot(page);
    const reading = switchOf(indexing, "Find text in screenshots");
    expect("text reading off", !(await reading.isChecked()), "on");
    expect("text reading disabled", await reading.isDisabled(), "enabled");
    await indexing.getByLabel("Processor use").selectOption("light");
    await switchOf(indexing, "Pause on battery").click();
    await switchOf(indexing, "Notify when done").click();
    await button(page, "Resume").click();
    await waitForCall(page, "resume_indexing");
    await waitForCall(page, "set_notify_when_done");
    const sent = [
      ...(await callsOf(page, "set_cpu_limit")),
      ...(await callsOf(page, "set_pause_on_battery")),
      ...(await callsOf(page, "set_notify_when_done")),
    ];
    expect(
      "each choice sent",
      JSON.stringify(sent) === '[{"limit":"light"},{"enabled":false},{"enabled":false}]',
      sent,
    );
  },

  async "settings: quick search's shortcut off is sent as null, and the theme changes"(env) {
    const page = await openSettings(env, {
      set_quick_search_shortcut: { ...SETTINGS, quickSearchShortcut: null },
      set_keep_in_tray: { ...SETTINGS, keepInTray: false },
    });
    const quick = section(page, "Quick search");
    const shortcut = quick.getByLabel("Shortcut");
    expect("the stored shortcut", (await shortcut.inputValue()) === "Alt+Shift+Space", "");
    await shortcut.selectOption({ label: "Off" });
    await waitForCall(page, "set_quick_search_shortcut");
    await settle(page);
    expect("Off shows", (await shortcut.inputValue()) === "off", await shortcut.inputValue());
    await setAnswer(page, "set_quick_search_shortcut", {
      ...SETTINGS,
      quickSearchShortcut: "Control+Shift+Space",
    });
    await shortcut.selectOption({ label: "Ctrl + Shift + Space" });
    await switchOf(quick, "Keep running in the background").click();
    await waitForCall(page, "set_keep_in_tray");
    const sent = await callsOf(page, "set_quick_search_shortcut");
    expect(
      "null for Off, then the preset",
      JSON.stringify(sent) === '[{"shortcut":null},{"shortcut":"Control+Shift+Space"}]',
      sent,
    );
    const [tray] = await callsOf(page, "set_keep_in_tray");
    expect("keep in tray off", tray.enabled === false, tray);

    const appearance = section(page, "Appearance");
    await radio(appearance, "Dark").click();
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    const stored = await page.evaluate(() => localStorage.getItem("theme"));
    expect("the theme stored", stored === "dark", stored);
    expect("Dark chosen", await radio(appearance, "Dark").isChecked(), "");
  },

  async "settings: without a system tray, keeping Lumetra running says closing quits it"(env) {
    const page = await openSettings(env, { recovery_status: { ...HEALTHY, trayShown: false } });
    const quick = section(page, "Quick search");
    await shows(quick, "Closing the window quits Lumetra, as your desktop shows no system tray.");
    const trayText = quick.getByText(/system tray, so quick search/);
    expect("no promise of the tray", (await trayText.count()) === 0, "");
    const keep = switchOf(quick, "Keep running in the background");
    expect("the switch still works", !(await keep.isDisabled()), "disabled");
    await quick.scrollIntoViewIfNeeded();
    await env.shot(page);
  },
};
