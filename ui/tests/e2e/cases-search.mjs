// The browser cases of the search page and the pieces it shares with other pages (indexing
// strip, setup cards, add-folder flow): the search sent to the fake core, when it is sent, and
// the page's fixed texts. Time moves only by Playwright's clock in the cases that need it.

import {
  readyLibrary,
  searchHit,
  argsOf,
  calls,
  waitForCall,
  openWithClock,
  settle,
  emit,
  setAnswer,
  expect,
  button,
  indexStatus,
  INSTALLED_MODEL,
  MODEL,
  LIBRARY_FOLDERS,
  SETTINGS,
  answers,
} from "./support.mjs";

const main = (changes) => ({ label: "main", answers: changes });
const searchBox = (page) => page.getByRole("textbox", { name: "Search", exact: true });
const text = (page, t) => page.getByText(t, { exact: true });
const searches = (page) => argsOf(page, "search_files");
const onRoute = (page, path) => page.waitForFunction((p) => location.pathname === p, path);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/** An index-progress payload: three of ten files of Pictures indexed, five minutes left. */
const progress = (changes) => ({
  folderId: "f1",
  phase: "indexing",
  done: 3,
  total: 10,
  message: null,
  etaMs: 300_000,
  step: "files",
  ...changes,
});

/** Types `query` and lets the 250 ms pause pass, so that its search has been sent. */
async function search(page, query) {
  await searchBox(page).fill(query);
  await page.clock.runFor(250);
  await settle(page);
}

export const CASES = {
  async "search: the start page of a ready library"(env) {
    for (const [indexed, caption] of [
      [{ f1: 12_000, f2: 345 }, "12,345 files ready to search"],
      [{ f1: 1 }, "1 file ready to search"],
    ]) {
      const { page, errors } = await openWithClock(env, "/", main(readyLibrary({ indexed })));
      await text(page, caption).waitFor();
      const heading = page.getByRole("heading", { level: 1 });
      expect(
        "heading over two lines",
        (await heading.innerText()) === "Find anything\non your computer",
        await heading.innerText(),
      );
      for (const t of [
        "Describe a photo, document or moment and Lumetra brings it back.",
        "Your files in a clear mind",
        "Private · Offline · Yours",
      ])
        await text(page, t).waitFor();
      const box = searchBox(page);
      expect("search box focused", await box.evaluate((e) => e === document.activeElement), "");
      expect(
        "placeholder",
        (await box.getAttribute("placeholder")) === "Describe a photo, file or moment…",
        await box.getAttribute("placeholder"),
      );
      await button(page, "Search").waitFor();
      await button(page, "Search by photo").hover();
      await page.clock.runFor(1000);
      await page
        .getByRole("tooltip", { name: "Search by photo", exact: true })
        .waitFor({ state: "attached" });
      expect("no strip", (await page.getByRole("status").count()) === 0, "a status line");
      if (caption.startsWith("1 ")) continue;

      const pressed = async () => page.locator("button[aria-pressed=true]").allInnerTexts();
      expect("All pressed at first", same(await pressed(), ["All"]), await pressed());
      await button(page, "Videos").click();
      await button(page, "Videos").click();
      expect("one chip pressed", same(await pressed(), ["Videos"]), await pressed());
      for (const chip of ["All", "Images", "Documents"]) await button(page, chip).waitFor();
      await shot(env, page);

      await box.fill("   ");
      await page.clock.runFor(1000);
      await settle(page);
      expect(
        "blanks send nothing",
        !(await calls(page)).includes("search_files"),
        await calls(page),
      );
      await text(page, "Your files in a clear mind").waitFor();
      expect("no errors", errors.length === 0, errors);
    }
  },

  async "search: typing sends one search 250 ms after the last key"(env) {
    const hits = [
      searchHit(1, { name: "beach.jpg" }),
      searchHit(2, {
        name: "Trip report.pdf",
        kind: "document",
        page: 3,
        size: 1536,
        width: null,
        height: null,
      }),
      searchHit(3, { name: "waves.mp4", kind: "video", durationMs: 3_725_000, size: 1_572_864 }),
    ];
    const { page } = await openWithClock(
      env,
      "/",
      main(readyLibrary({}, { search_files: { delayMs: 400, value: hits } })),
    );
    await searchBox(page).waitFor();
    await page.keyboard.type("beac");
    await page.clock.runFor(200);
    await page.keyboard.type("h");
    await page.clock.runFor(249);
    await settle(page);
    expect("nothing before the pause", (await searches(page)).length === 0, await searches(page));
    await text(page, "Searching…").waitFor();
    await page.clock.runFor(1);
    await waitForCall(page, "search_files");
    const sent = await searches(page);
    expect(
      "one text search, no filters, no limit",
      same(sent, [{ request: { type: "text", query: "beach" }, filters: {} }]),
      sent,
    );
    await page.clock.runFor(400);
    await text(page, "3 results").waitFor();
    await page
      .getByRole("region", { name: "Results" })
      .getByRole("heading", { name: "Results" })
      .waitFor();
    for (const meta of ["Image · 2.0 KB", "PDF · Page 3 · 1.5 KB", "Video · 1:02:05 · 1.6 MB"])
      await text(page, meta).waitFor();
    const sidebar = page.getByRole("complementary", { name: "Sidebar" });
    for (const [scope, n] of [
      ["All", 3],
      ["Images", 1],
      ["Videos", 1],
      ["Documents", 1],
    ])
      await sidebar.getByRole("button", { name: new RegExp(`^${scope}\\s*${n}$`) }).waitFor();
    const sort = page.getByRole("combobox", { name: "Sort results" });
    const sortLabels = await sort.locator("option").allInnerTexts();
    expect(
      "sort labels",
      same(sortLabels, ["Most relevant", "Newest", "Name", "Largest"]),
      sortLabels,
    );
    await shot(env, page, "-results");

    await page.clock.runFor(5000);
    await settle(page);
    expect(
      "re-rendering sends nothing new",
      (await searches(page)).length === 1,
      await searches(page),
    );
    await sidebar.getByRole("button", { name: /^Documents/ }).click();
    await text(page, "1 result").waitFor();
    await button(page, "Clear search").click();
    await text(page, "Your files in a clear mind").waitFor();
  },

  async "search: a late answer for an older text is dropped"(env) {
    const { page } = await openWithClock(
      env,
      "/",
      main(
        readyLibrary(
          {},
          { search_files: { delayMs: 2000, value: [searchHit(1, { name: "old.jpg" })] } },
        ),
      ),
    );
    await search(page, "beach");
    await setAnswer(page, "search_files", [searchHit(2, { name: "new.jpg" })]);
    await search(page, "  beaches ");
    await text(page, "new.jpg").waitFor();
    await page.clock.runFor(2000);
    await settle(page);
    expect("the late answer is not shown", (await text(page, "old.jpg").count()) === 0, "old.jpg");
    await text(page, "new.jpg").waitFor();
    await text(page, "1 result").waitFor();
    const queries = (await searches(page)).map((a) => a.request.query);
    expect("both sent, trimmed", same(queries, ["beach", "beaches"]), queries);
  },

  async "search: the date and folder filters"(env) {
    const { page } = await openWithClock(env, "/", main(readyLibrary({}, { search_files: [] })));
    await search(page, "beach");
    await text(page, "No matches").waitFor();
    await text(page, "Try describing it a different way.").waitFor();

    const date = page.getByRole("combobox", { name: "Modified date", exact: true });
    const labels = await date.locator("option").allInnerTexts();
    expect(
      "date ranges",
      same(labels, ["Any time", "Past 24 hours", "Past week", "Past month", "Past year"]),
      labels,
    );
    await page.clock.runFor(90_000);
    const now = await page.evaluate(() => Date.now());
    await date.selectOption({ label: "Past week" });
    await page.clock.runFor(250);
    await waitForCall(page, "search_files");
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "search_files").length === 2,
    );
    const week = (await searches(page))[1].filters;
    expect("a week back from the change", same(week, { modifiedAfter: now - 604_800_000 }), week);
    await text(page, "Try another date, folder or person.").waitFor();

    const folders = button(page, "Folders");
    expect("all folders", (await folders.innerText()) === "All folders", await folders.innerText());
    await folders.click();
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitemcheckbox", { name: "All folders" }).waitFor();
    await shot(env, page, "-filters");
    await menu.getByRole("menuitemcheckbox", { name: "Pictures" }).click();
    await menu.getByRole("menuitemcheckbox", { name: "Documents" }).waitFor();
    expect(
      "one folder left",
      (await folders.innerText()) === "Documents",
      await folders.innerText(),
    );
    await page.clock.runFor(250);
    await settle(page);
    const one = (await searches(page)).at(-1).filters;
    expect("folders sent", same(one.folders, ["f2"]), one);
    await menu.getByRole("menuitemcheckbox", { name: "Pictures" }).click();
    expect("back to all", (await folders.innerText()) === "All folders", await folders.innerText());
    await page.keyboard.press("Escape");
    await date.selectOption({ label: "Any time" });
    await page.clock.runFor(250);
    await settle(page);
    const last = (await searches(page)).at(-1).filters;
    expect("no filters again", same(last, {}), last);
  },

  async "search: the people filter follows People"(env) {
    const people = [
      { id: 1, name: "Ana Lima", cover: null, hidden: false },
      { id: 2, name: null, cover: null, hidden: false },
      { id: 3, name: "Bo", cover: null, hidden: true },
    ].map((p) => ({ ...p, coverFaceId: null, photoCount: 2, videoCount: 0, reviewCount: 0 }));
    const library = readyLibrary({ people: true }, { search_files: [], people_list: people });
    const { page } = await openWithClock(env, "/", main(library));
    await search(page, "beach");
    const chooser = button(page, "People");
    expect("nobody", (await chooser.innerText()) === "People", await chooser.innerText());
    await chooser.click();
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitem", { name: "Anyone" }).waitFor();
    await menu.getByRole("menuitemcheckbox", { name: "Unnamed person" }).click();
    expect("1 person", (await chooser.innerText()) === "1 person", await chooser.innerText());
    expect("the hidden one is not offered", (await menu.getByText("Bo").count()) === 0, "Bo");
    await menu
      .getByRole("menuitemcheckbox", { name: "AL Ana Lima" })
      .or(menu.getByRole("menuitemcheckbox", { name: "Ana Lima" }))
      .click();
    expect("2 people", (await chooser.innerText()) === "2 people", await chooser.innerText());
    await menu.getByText("Show photos with", { exact: true }).waitFor();
    await menu.getByRole("menuitemradio", { name: "All of them" }).waitFor();
    const avatar = await menu.getByText("AL", { exact: true }).locator("..").boundingBox();
    expect("a small avatar in the menu", avatar?.width === 24, avatar);
    await shot(env, page, "-people");
    await menu.getByRole("menuitemradio", { name: "Any of them" }).click();
    await page.clock.runFor(250);
    await settle(page);
    const chosen = (await searches(page)).at(-1).filters;
    expect("people sent", same(chosen, { personIds: [2, 1], peopleMode: "any" }), chosen);
    await page.keyboard.press("Escape");

    await setAnswer(page, "get_settings", { ...library.get_settings, peopleEnabled: false });
    await emit(page, "library-changed");
    await page.waitForFunction(() => document.querySelectorAll("[aria-label=People]").length === 0);
    // The settings without People are in; the search they change waits out its debounce.
    await page.clock.runFor(250);
    await settle(page);
    const off = (await searches(page)).at(-1).filters;
    expect("People off drops the chosen people", same(off, {}), off);
  },

  async "search: a similar search narrows to a chosen face"(env) {
    const faces = [
      { faceId: 11, personName: "Ana Lima" },
      { faceId: 12, personName: null },
      { faceId: 13, personName: "Bo" },
    ].map((f) => ({ ...f, fileId: 1, x: 0, y: 0, w: 1, h: 1, personId: null, crop: "" }));
    const same1 = searchHit(5, { reason: "person", personName: "Ana Lima", faceCrop: "" });
    const same2 = searchHit(6, { reason: "person" });
    const { page } = await openWithClock(
      env,
      "/",
      main(
        readyLibrary(
          { people: true },
          { search_files: [searchHit(1, { name: "beach.jpg" })], faces_in_file: faces },
        ),
      ),
    );
    await search(page, "beach");
    await page.getByRole("listitem").filter({ hasText: "beach.jpg" }).hover();
    await setAnswer(page, "search_files", [same1, same2, searchHit(7)]);
    await button(page, "Find similar").first().click();
    await page.clock.runFor(250);
    await settle(page);
    await page.getByRole("heading", { name: "Similar to beach.jpg" }).waitFor();
    await text(page, "Like beach.jpg").waitFor();
    const placeholder = await searchBox(page).getAttribute("placeholder");
    expect("placeholder", placeholder === "Or describe something else…", placeholder);
    await text(page, "Who are you looking for?").waitFor();
    for (const name of ["Ana Lima", "This person", "Bo"]) await button(page, name).waitFor();
    await text(page, "AL").first().waitFor();
    await page.getByRole("heading", { name: "Ana Lima" }).waitFor();
    await text(page, "Same person · 2 photos").waitFor();
    await page.getByRole("heading", { name: "Similar photos" }).waitFor();
    await text(page, "3 results").waitFor();
    await shot(env, page, "-faces");

    await button(page, "This person").click();
    await page.clock.runFor(250);
    await settle(page);
    const sent = (await searches(page)).map((a) => a.request);
    expect(
      "the similar search, then the chosen face",
      same(sent.slice(1), [
        { type: "similar", id: 1 },
        { type: "similar", id: 1, faceId: 12 },
      ]),
      sent,
    );
    const pressed = await button(page, "This person").getAttribute("aria-pressed");
    expect("chosen face pressed", pressed === "true", pressed);
    await button(page, "This person").click();
    expect(
      "a chosen face stays chosen",
      (await button(page, "This person").getAttribute("aria-pressed")) === "true",
      "unchosen",
    );
    expect("faces loaded once", (await argsOf(page, "faces_in_file")).length === 1, "reloaded");

    await setAnswer(page, "search_files", []);
    await emit(page, "library-changed");
    await text(page, "Nothing similar in your library yet.").waitFor();
    await button(page, "Clear").click();
    await text(page, "Your files in a clear mind").waitFor();
  },

  async "search: a picture reference sends the face's position"(env) {
    const face = { x: 0, y: 0, w: 1, h: 1, crop: "" };
    const library = readyLibrary(
      { people: true },
      {
        search_files: [searchHit(1)],
        image_faces: [face, face, face],
        "plugin:dialog|open": "/home/user/Pictures/IMG_0042.JPG",
      },
    );
    const { page } = await openWithClock(env, "/", main(library));
    await emit(page, "open-image-search", "/home/user/.cache/pasted/1.png");
    await page.clock.runFor(250);
    await settle(page);
    await page.getByRole("heading", { name: "Similar to pasted image" }).waitFor();
    await text(page, "Who are you looking for?").waitFor();
    await button(page, "This person").nth(1).click();
    await page.clock.runFor(250);
    await settle(page);
    const image = (await searches(page)).map((a) => a.request);
    expect(
      "the picture, then its second face",
      same(image, [
        { type: "image", path: "/home/user/.cache/pasted/1.png" },
        { type: "image", path: "/home/user/.cache/pasted/1.png", face: 1 },
      ]),
      image,
    );

    await button(page, "Search by photo").click();
    await page.clock.runFor(250);
    await settle(page);
    await page.getByRole("heading", { name: "Similar to IMG_0042.JPG" }).waitFor();
    const dialog = (await argsOf(page, "plugin:dialog|open"))[0].options;
    expect("photo picker", dialog.title === "Search by photo" && !dialog.directory, dialog);
    const picked = (await searches(page)).at(-1).request;
    expect(
      "the picked photo",
      same(picked, { type: "image", path: "/home/user/Pictures/IMG_0042.JPG" }),
      picked,
    );
  },

  async "search: open-search from another page searches there"(env) {
    const { page } = await openWithClock(
      env,
      "/favorites",
      main(readyLibrary({}, { search_files: [searchHit(1)] })),
    );
    await emit(page, "open-image-search", "/tmp/pasted.png");
    await onRoute(page, "/");
    await page.getByRole("heading", { name: "Similar to pasted image" }).waitFor();
    await page.getByRole("link", { name: "Favorites" }).click();
    await onRoute(page, "/favorites");
    // The title is set when the favorites page has rendered, and with it the search state knows
    // the page it is on.
    await page.waitForFunction(() => document.title === "Favorites · Lumetra");
    await emit(page, "open-search", "dog");
    await onRoute(page, "/");
    await page.clock.runFor(250);
    await settle(page);
    const value = await searchBox(page).inputValue();
    expect("the query shown", value === "dog", value);
    expect("no reference", (await text(page, "Like pasted image").count()) === 0, "the chip");
    const last = (await searches(page)).at(-1);
    expect("dog searched", same(last.request, { type: "text", query: "dog" }), last);
  },

  async "search: library-changed repeats the search; an error shows No matches"(env) {
    const { page } = await openWithClock(
      env,
      "/",
      main(readyLibrary({}, { search_files: [searchHit(1, { name: "dog.jpg" })] })),
    );
    await search(page, "dog");
    await text(page, "dog.jpg").waitFor();
    await setAnswer(page, "search_files", { delayMs: 500, error: "The search model failed." });
    await emit(page, "library-changed");
    await settle(page);
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "search_files").length === 2,
    );
    const [first, again] = await searches(page);
    expect("the same request again", same(first, again), [first, again]);
    expect("hits kept meanwhile", (await text(page, "dog.jpg").count()) === 1, "no hits");
    await page.clock.runFor(500);
    await text(page, "No matches").waitFor();
    await text(page, "The search model failed.").waitFor();
    expect("previous hits gone", (await text(page, "dog.jpg").count()) === 0, "dog.jpg");
    await text(page, "0 results").waitFor();
  },

  async "search: the end of an indexing run and Enter both send the open search again"(env) {
    const library = readyLibrary(
      {},
      { index_status: indexStatus({}, { active: "f1" }), search_files: [] },
    );
    const { page } = await openWithClock(env, "/", main(library));
    await emit(page, "index-progress", progress());
    await search(page, "cat");
    await text(page, "No matches").waitFor();

    await setAnswer(page, "index_status", indexStatus({ f1: 10 }));
    await setAnswer(page, "search_files", [searchHit(1, { name: "cat.jpg" })]);
    await emit(page, "index-progress", progress({ phase: "done", done: 10 }));
    await text(page, "cat.jpg").waitFor();

    await setAnswer(page, "search_files", [
      searchHit(1, { name: "cat.jpg" }),
      searchHit(2, { name: "cat 2.jpg" }),
    ]);
    await searchBox(page).press("Enter");
    await text(page, "cat 2.jpg").waitFor();
    const sent = await searches(page);
    expect(
      "the same request three times",
      sent.length === 3 && sent.every((s) => same(s, sent[0])),
      sent,
    );
  },

  async "search: the indexing strip with Pause, Resume and Cancel"(env) {
    const library = readyLibrary(
      {},
      {
        index_status: indexStatus({ f1: 5 }, { active: "f1", queued: ["f1", "f2"] }),
        pause_indexing: null,
        resume_indexing: null,
        cancel_indexing: null,
      },
    );
    const { page } = await openWithClock(env, "/", main(library));
    const strip = page.getByRole("status").filter({ has: page.getByRole("progressbar") });
    for (const [changes, line] of [
      [
        { phase: "scanning", done: 0, total: 0 },
        "Scanning Pictures · About 5 min left · 1 more queued",
      ],
      [{}, "Indexing Pictures · 3 of 10 · About 5 min left · 1 more queued"],
      [
        { step: "faces", etaMs: 20_000 },
        "Finding faces in Pictures · 3 of 10 · Less than a minute left · 1 more queued",
      ],
      [{ folderId: "gone", etaMs: null }, "Indexing library · 3 of 10 · 2 more queued"],
      [{ phase: "paused" }, "Paused · Pictures · 3 of 10 · 1 more queued"],
    ]) {
      const other = changes.folderId ? "f1" : null;
      if (other) await emit(page, "index-progress", progress({ phase: "done" }));
      await emit(page, "index-progress", progress(changes));
      await strip.getByText(line, { exact: true }).waitFor();
      if (other) await emit(page, "index-progress", progress({ folderId: "gone", phase: "done" }));
    }
    const bar = await strip.getByRole("progressbar").getAttribute("aria-valuenow");
    expect("progress bar at 30 %", bar === "30", bar);
    await shot(env, page, "-strip");
    await strip.getByRole("button", { name: "Pause", exact: true }).click();
    await waitForCall(page, "pause_indexing");

    await setAnswer(page, "index_status", indexStatus({ f1: 5 }, { active: "f1", paused: "user" }));
    await emit(page, "index-progress", progress({ done: 10 }));
    await strip.getByText("Paused · Pictures · 10 of 10", { exact: true }).waitFor();
    await strip.getByRole("button", { name: "Resume", exact: true }).click();
    await waitForCall(page, "resume_indexing");
    await strip.getByRole("button", { name: "Cancel", exact: true }).click();
    await waitForCall(page, "cancel_indexing");
    const cancel = await argsOf(page, "cancel_indexing");
    expect("all indexing cancelled", same(cancel, [{ all: true }]), cancel);

    await search(page, "beach");
    await strip.getByText("Paused · Pictures · 10 of 10", { exact: true }).waitFor();
    await emit(page, "index-progress", progress({ phase: "done" }));
    await strip.waitFor({ state: "detached" });
  },

  async "search: each setup step shows its card"(env) {
    const notReady = (changes) =>
      answers({
        get_settings: { ...SETTINGS, folders: LIBRARY_FOLDERS },
        model_status: INSTALLED_MODEL,
        index_status: indexStatus(),
        index_folders: null,
        ...changes,
      });
    const model = await openWithClock(env, "/", main(notReady({ model_status: MODEL })));
    await text(model.page, "Set up search").waitFor();
    await text(
      model.page,
      "Download a search model to find files by what's inside them.",
    ).waitFor();
    const href = await model.page.getByRole("link", { name: "Open settings" }).getAttribute("href");
    expect("Open settings leads to /settings", /\/settings$/.test(href ?? ""), href);
    expect(
      "no caption",
      (await model.page.getByText(/ready to search$/).count()) === 0,
      "a caption",
    );
    expect(
      "no photo search",
      (await button(model.page, "Search by photo").count()) === 0,
      "a button",
    );
    await shot(env, model.page, "-model");

    const { page } = await openWithClock(env, "/", main(notReady()));
    await text(page, "Index your library").waitFor();
    await text(
      page,
      "Indexing lets you find photos and PDFs by describing what's in them.",
    ).waitFor();
    await search(page, "beach");
    await text(page, "Index your library").waitFor();
    expect("the box stays in the header", (await searchBox(page).inputValue()) === "beach", "");
    expect("nothing searched", !(await calls(page)).includes("search_files"), await calls(page));
    await button(page, "Index now").click();
    await waitForCall(page, "index_folders");
    const index = await argsOf(page, "index_folders");
    expect("every folder", same(index, [{}]), index);
    await emit(
      page,
      "index-progress",
      progress({ folderId: "f2", phase: "scanning", done: 0, total: 0, etaMs: null }),
    );
    await text(page, "Scanning Documents").waitFor();
    await page.clock.runFor(250);
    await waitForCall(page, "search_files");
  },

  async "search: adding the first folder, with and without People"(env) {
    for (const people of [false, true]) {
      const library = answers({
        get_settings: { ...SETTINGS, peopleEnabled: people },
        model_status: INSTALLED_MODEL,
        "plugin:dialog|open": null,
        add_folder: LIBRARY_FOLDERS[0],
      });
      const { page } = await openWithClock(env, "/", main(library));
      await text(page, "Add a folder").waitFor();
      await text(page, "Choose the folders you want to search.").waitFor();
      const add = button(page, "Add folder");
      await add.click();
      await waitForCall(page, "plugin:dialog|open");
      const picker = (await argsOf(page, "plugin:dialog|open"))[0].options;
      expect("folder picker", picker.title === "Add folder" && picker.directory === true, picker);
      await settle(page);
      expect("cancelled: nothing added", !(await calls(page)).includes("add_folder"), "added");

      await setAnswer(page, "plugin:dialog|open", "/home/user/Pictures");
      await add.click();
      if (people) {
        const dialog = page.getByRole("dialog", { name: "Add Pictures?" });
        await dialog.getByText("/home/user/Pictures", { exact: true }).waitFor();
        const box = dialog.getByRole("checkbox", { name: "Find people in this folder" });
        expect("find people at first", await box.isChecked(), "unchecked");
        await dialog
          .getByText("You can change this later in the folder's settings.", { exact: true })
          .waitFor();
        await shot(env, page, "-people");
        await button(dialog, "Cancel").click();
        await dialog.waitFor({ state: "detached" });
        expect("Cancel adds nothing", !(await calls(page)).includes("add_folder"), "added");
        await add.click();
        await box.uncheck();
        await button(dialog, "Add folder").click();
      }
      await waitForCall(page, "add_folder");
      const sent = await argsOf(page, "add_folder");
      const want = people
        ? { path: "/home/user/Pictures", people: false }
        : { path: "/home/user/Pictures" };
      expect("folder added", same(sent, [want]), sent);
      await page.clock.runFor(100);
      await text(page, "Folder added.").waitFor();
    }
  },
};

const shot = (env, page, suffix) => env.shot(page, suffix);
