// The browser cases of the quick-search window's page (/quick), on the fake core of a library
// that is ready to search; the page's texts are its own, fixed texts.

import {
  readyAnswers,
  hits,
  expect,
  calls,
  callsOf,
  waitForCall,
  button,
  indexStatus,
  MODEL,
  SETTINGS,
  setAnswer,
} from "./support.mjs";

const STAGED = "/tmp/lumetra/pasted-1.png";
const START = "Describe a photo, document or moment, or paste a screenshot.";

async function openQuick(env, changes = {}) {
  const context = await env.newContext();
  await context.clock.install();
  const opened = await env.open("/quick", {
    fake: {
      label: "quick",
      answers: readyAnswers({
        search_files: hits(20),
        open_file: null,
        reveal_file: null,
        hide_quick_search: null,
        open_in_main: null,
        open_image_in_main: null,
        stage_pasted_image: STAGED,
        ...changes,
      }),
    },
    context,
  });
  return opened.page;
}

const field = (page) => page.getByRole("textbox", { name: "Search", exact: true });
const rows = (page) => page.getByRole("listbox", { name: "Results" }).getByRole("option");

// Types `text` and lets the search's debounce pass.
async function search(page, text) {
  await field(page).fill(text);
  await page.clock.runFor(300);
}

async function selectedRow(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[role="option"]')].findIndex(
      (o) => o.getAttribute("aria-selected") === "true",
    ),
  );
}

// Pastes a picture the way WebKitGTK delivers one: a paste event that shows no types and no
// files, the bytes readable from the clipboard.
async function pastePicture(page) {
  await page.evaluate(() => {
    const png = new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { read: async () => [{ types: ["image/png"], getType: async () => png }] },
    });
    const data = new DataTransfer();
    document.activeElement.dispatchEvent(
      new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
    );
  });
}

const lastSearch = async (page) => (await callsOf(page, "search_files")).at(-1);

export const CASES = {
  async "quick: 20 matches show 8 rows, Down stops at the eighth and Enter opens it"(env) {
    const page = await openQuick(env);
    await page.getByText(START, { exact: true }).waitFor();
    expect(
      "the field is focused with its placeholder",
      await field(page).evaluate(
        (f) =>
          f === document.activeElement && f.placeholder === "Search your files or paste an image…",
      ),
      await field(page).getAttribute("placeholder"),
    );
    for (const hint of ["↑", "↓", "Select", "Enter", "Open", "Ctrl", "Show in folder"])
      await page.getByText(hint, { exact: true }).first().waitFor();
    await search(page, "dog");
    await rows(page).nth(7).waitFor();
    expect("eight rows", (await rows(page).count()) === 8, await rows(page).count());
    expect("the limit sent", (await lastSearch(page)).limit === 8, await lastSearch(page));
    expect("the first row active", (await selectedRow(page)) === 0, await selectedRow(page));
    for (let i = 0; i < 10; ++i) await page.keyboard.press("ArrowDown");
    expect("Down stops at the eighth", (await selectedRow(page)) === 7, await selectedRow(page));
    await page.keyboard.press("ArrowUp");
    expect("Up goes back one", (await selectedRow(page)) === 6, await selectedRow(page));
    await page.keyboard.press("Enter");
    await waitForCall(page, "hide_quick_search");
    expect(
      "the seventh opened",
      (await callsOf(page, "open_file"))[0]?.id === 7,
      await calls(page),
    );
    await env.shot(page);
  },

  async "quick: Ctrl+Enter and Meta+Enter reveal the active file"(env) {
    const page = await openQuick(env);
    await search(page, "dog");
    await rows(page).nth(7).waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Meta+Enter");
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "hide_quick_search").length === 2,
    );
    const revealed = await callsOf(page, "reveal_file");
    expect("both reveal the second", JSON.stringify(revealed) === '[{"id":2},{"id":2}]', revealed);
    expect("nothing opened", (await callsOf(page, "open_file")).length === 0, await calls(page));
  },

  async "quick: a failed open shows the core's message and keeps the window"(env) {
    const page = await openQuick(env, { open_file: { error: "The file is gone" } });
    await search(page, "dog");
    await rows(page).first().waitFor();
    await rows(page).first().click();
    await page.getByText("The file is gone", { exact: true }).waitFor();
    expect("not hidden", !(await calls(page)).includes("hide_quick_search"), await calls(page));
  },

  async "quick: a pasted picture is searched, Backspace drops it, a letter turns back to text"(
    env,
  ) {
    const page = await openQuick(env);
    // The page takes pastes only once its first load has found the library ready.
    await page.getByText(START, { exact: true }).waitFor();
    await pastePicture(page);
    await page.getByText("Pasted image", { exact: true }).waitFor();
    await page.clock.runFor(300);
    await rows(page).first().waitFor();
    const image = await lastSearch(page);
    expect(
      "an image search",
      image.request.type === "image" && image.request.path === STAGED,
      image,
    );
    const staged = await page.evaluate(() =>
      window.__FAKE__.calls.filter((c) => c.name === "stage_pasted_image").map((c) => c.bytes),
    );
    expect("the picture's bytes staged", staged.join() === "4", staged);
    expect(
      "the placeholder with a picture",
      (await field(page).getAttribute("placeholder")) === "Type to search by words instead",
      await field(page).getAttribute("placeholder"),
    );
    await env.shot(page, "-pasted");
    await button(page, "Open in Lumetra").click();
    await waitForCall(page, "open_image_in_main");
    expect(
      "the picture handed over",
      (await callsOf(page, "open_image_in_main"))[0].path === STAGED,
      await calls(page),
    );

    await field(page).focus();
    await page.keyboard.press("Backspace");
    await button(page, "Clear pasted image").waitFor({ state: "detached" });

    await pastePicture(page);
    await button(page, "Clear pasted image").waitFor();
    await page.keyboard.type("a");
    await page.clock.runFor(300);
    await page.waitForFunction(() =>
      window.__FAKE__.calls.some((c) => c.name === "search_files" && c.args.request.query === "a"),
    );
    expect("the chip gone", (await button(page, "Clear pasted image").count()) === 0, "a chip");
    expect(
      "a text search",
      (await lastSearch(page)).request.type === "text",
      await lastSearch(page),
    );
  },

  async "quick: shown again, the field's text is selected and the old rows stay"(env) {
    const page = await openQuick(env);
    await search(page, "dog");
    await rows(page).nth(7).waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.getByRole("button", { name: "Open in Lumetra" }).focus();
    await page.evaluate(() => window.__FAKE__.emit("quick-search-shown", null));
    await page.waitForFunction(() => {
      const f = document.activeElement;
      return f instanceof HTMLInputElement && f.selectionStart === 0 && f.selectionEnd === 3;
    });
    await page.clock.runFor(1000);
    expect("eight rows kept", (await rows(page).count()) === 8, await rows(page).count());
    expect("the first row active", (await selectedRow(page)) === 0, await selectedRow(page));
    const searches = (await callsOf(page, "search_files")).length;
    expect("no new search", searches === 1, searches);
    await page.keyboard.type("c");
    expect("typing replaces the query", (await field(page).inputValue()) === "c", "");
  },

  async "quick: Enter on a focused Open in Lumetra hands over once and opens nothing"(env) {
    const page = await openQuick(env);
    await search(page, "  cat ");
    await rows(page).first().waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await waitForCall(page, "open_in_main");
    await page.clock.runFor(500);
    const handed = await callsOf(page, "open_in_main");
    expect(
      "handed over once, untrimmed",
      JSON.stringify(handed) === '[{"query":"  cat "}]',
      handed,
    );
    expect(
      "nothing opened or hidden",
      !(await calls(page)).some((n) => n === "open_file" || n === "hide_quick_search"),
      await calls(page),
    );
  },

  async "quick: a library set up in the main window is taken up when shown or when a run ends"(
    env,
  ) {
    const unset = { get_settings: { ...SETTINGS, folders: [] }, index_status: indexStatus() };
    const runEnd = { folderId: "f1", phase: "done", done: 40, total: 40, etaMs: null };
    for (const [event, payload] of [
      ["quick-search-shown", null],
      ["index-progress", runEnd],
    ]) {
      const page = await openQuick(env, unset);
      await page.getByText("Finish setting up Lumetra to search your files.").waitFor();
      for (const [name, value] of Object.entries(readyAnswers())) {
        await setAnswer(page, name, value);
      }
      await page.evaluate(([e, p]) => window.__FAKE__.emit(e, p), [event, payload]);
      await page.getByText(START, { exact: true }).waitFor();
      await search(page, "dog");
      await rows(page).nth(7).waitFor();
      await page.close();
    }
  },

  async "quick: the result area's messages"(env) {
    const cases = [
      [{ search_files: [] }, "No matches. Try describing it a different way."],
      [{ search_files: { error: "The library is busy" } }, "The library is busy"],
      [
        { model_status: { ...MODEL, variants: [] } },
        "Finish setting up Lumetra to search your files.",
      ],
    ];
    for (const [changes, message] of cases) {
      const page = await openQuick(env, changes);
      await search(page, "dog");
      await page.getByText(message, { exact: true }).waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Escape");
      await waitForCall(page, "hide_quick_search");
      expect("Enter opens nothing", !(await calls(page)).includes("open_file"), await calls(page));
      await page.close();
    }
  },
};
