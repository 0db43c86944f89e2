// The browser cases of the duplicates page (/duplicates) on the fake core; the page's texts are
// its own, fixed texts. Headless Chromium's user agent says "X11; Linux", so the trash is the
// "Trash".

import {
  answers,
  button,
  callsOf,
  emit,
  expect,
  folder,
  INSTALLED_MODEL,
  openWithClock,
  readyAnswers,
  setAnswer,
  waitForCall,
  settle,
  SETTINGS,
  indexStatus,
  waitForCalls,
} from "./support.mjs";

const MB = 1_000_000;
const EXACT_DESCRIPTION =
  "The same file saved under another name or in another folder. Keep one and free up space.";
const SIMILAR_DESCRIPTION =
  "Burst shots and near-identical photos. Keep the best one and free up space.";

function record(id, name, more = {}) {
  return {
    id,
    folderId: "f1",
    path: `/photos/2024/${name}`,
    name,
    kind: "image",
    size: 2 * MB,
    modified: 1_700_000_000_000,
    width: 4032,
    height: 3024,
    thumb: null,
    durationMs: null,
    ...more,
  };
}

const group = (files, copies = true) => ({
  files,
  copies,
  reclaimable: files.slice(1).reduce((sum, f) => sum + f.size, 0),
});

// Three copies of a photo, then two copies of a document kept in another folder.
const EXACT = [
  group([record(1, "beach.jpg"), record(2, "beach copy.jpg"), record(3, "beach (1).jpg")]),
  group([
    record(4, "taxes.pdf", { kind: "document", size: MB, path: "/docs/taxes.pdf" }),
    record(5, "taxes-2.pdf", { kind: "document", size: MB, path: "/backup/taxes-2.pdf" }),
  ]),
];

const SIMILAR = [
  group(
    [record(11, "burst-1.jpg"), record(12, "burst-2.jpg", { width: 0, size: 1_500_000 })],
    false,
  ),
];

async function openDuplicates(env, changes = {}, library = readyAnswers) {
  const { page } = await env.open("/duplicates", {
    fake: { label: "main", answers: library(changes) },
  });
  await page.getByRole("heading", { name: "Duplicates", exact: true }).waitFor();
  return page;
}

// The same page on a paused clock, for the cases that look at the state between a call and its
// delayed answer: the answer comes only when the case moves the clock.
async function openDuplicatesWithClock(env, changes) {
  const { page } = await openWithClock(env, "/duplicates", {
    label: "main",
    answers: readyAnswers(changes),
  });
  await page.getByRole("heading", { name: "Duplicates", exact: true }).waitFor();
  return page;
}

const MOVE_REFUSED =
  "\u201c/photos/2024/beach copy.jpg\u201d couldn't be moved to the Trash: you don't have permission to move it. 1 more file couldn't be moved either.";

const text = (page, t) => page.getByText(t, { exact: true });
const checkbox = (page, name) => page.getByRole("checkbox", { name, exact: true });
const moveButton = (page) => button(page, "Move to Trash");
const count = (locator) => locator.count();

export const CASES = {
  async "duplicates: exact groups, the copy to keep first and the others chosen"(env) {
    const page = await openDuplicates(env, { find_duplicates: EXACT });
    await text(page, "2 groups · one file of each is kept. Select the ones to remove.").waitFor();
    await text(page, EXACT_DESCRIPTION).waitFor();
    await text(page, "Identical · 3 files").waitFor();
    await text(page, "Identical · 2 files").waitFor();
    await text(page, "Up to 4.0 MB to free").waitFor();
    await text(page, "Up to 1.0 MB to free").waitFor();
    const keeps = await count(text(page, "Keep"));
    expect("one Keep badge per group", keeps === 2, keeps);
    const chosen = [];
    for (const name of [
      "beach.jpg",
      "beach copy.jpg",
      "beach (1).jpg",
      "taxes.pdf",
      "taxes-2.pdf",
    ]) {
      chosen.push(await checkbox(page, `Remove ${name}`).isChecked());
    }
    expect(
      "every file but each group's first is chosen",
      JSON.stringify(chosen) === JSON.stringify([false, true, true, false, true]),
      chosen,
    );
    const folder = text(page, "/backup");
    expect(
      "the folder line names its full path",
      (await folder.getAttribute("title")) === "/backup/taxes-2.pdf",
      await folder.getAttribute("title"),
    );
    await button(page, "Open beach copy.jpg").waitFor();
    await text(page, "3 files · 5.0 MB").waitFor();
    const [scan] = await callsOf(page, "find_duplicates");
    expect("an exact scan", JSON.stringify(scan) === JSON.stringify({ mode: "exact" }), scan);
    await env.shot(page);

    // Every file of the first group chosen: its line says so, and the first keeps its badge.
    await checkbox(page, "Remove beach.jpg").check();
    await text(page, "Every file in this group is selected.").waitFor();
    const firstTile = page.locator("li").filter({ hasText: "beach.jpg" }).first();
    await firstTile.getByText("Keep", { exact: true }).waitFor();
    await text(page, "4 files · 7.0 MB").waitFor();

    for (const name of ["beach.jpg", "beach copy.jpg", "beach (1).jpg", "taxes-2.pdf"]) {
      await checkbox(page, `Remove ${name}`).uncheck();
    }
    await text(page, "No files selected").waitFor();
    expect("nothing to move", await moveButton(page).isDisabled(), "enabled");

    // One photo of 2 MB: the singular noun in the bar, the dialog and the toast.
    await checkbox(page, "Remove beach (1).jpg").check();
    await text(page, "1 file · 2.0 MB").waitFor();
    await setAnswer(page, "recycle_files", 1);
    await moveButton(page).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Move 1 file to the Trash?", { exact: true }).waitFor();
    await dialog
      .getByText("This frees 2.0 MB. You can restore them from the Trash.", { exact: true })
      .waitFor();
    await env.shot(page, "-dialog");
    await dialog.getByRole("button", { name: "Move to Trash", exact: true }).click();
    await text(page, "Moved 1 file to the Trash.").waitFor();
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "find_duplicates").length === 2,
    );
    const moved = await callsOf(page, "recycle_files");
    expect("the chosen id", JSON.stringify(moved) === JSON.stringify([{ ids: [3] }]), moved);
    // The rescan resets the choice to every file but the first.
    await text(page, "3 files · 5.0 MB").waitFor();
  },

  async "duplicates: counts of many groups and files are grouped by digits"(env) {
    const many = Array.from({ length: 1200 }, (_, k) =>
      group([
        record(2 * k + 1, `a-${k}.jpg`, { size: 10 }),
        record(2 * k + 2, `b-${k}.jpg`, { size: 10 }),
      ]),
    );
    const page = await openDuplicates(env, { find_duplicates: many });
    await text(
      page,
      "1,200 groups · one file of each is kept. Select the ones to remove.",
    ).waitFor();
    await text(page, "1,200 files · 12.0 KB").waitFor();
    await moveButton(page).click();
    await page
      .getByRole("alertdialog")
      .getByText("Move 1,200 files to the Trash?", { exact: true })
      .waitFor();
    await page
      .getByRole("alertdialog")
      .getByRole("button", { name: "Cancel", exact: true })
      .click();
    const moves = await callsOf(page, "recycle_files");
    expect("Cancel moves nothing", moves.length === 0, moves);
    await setAnswer(page, "recycle_files", 1200);
    await moveButton(page).click();
    await page
      .getByRole("alertdialog")
      .getByRole("button", { name: "Move to Trash", exact: true })
      .click();
    await text(page, "Moved 1200 files to the Trash.").waitFor();
    const [sent] = await callsOf(page, "recycle_files");
    expect(
      "every second file, in order",
      sent.ids.length === 1200 && sent.ids[0] === 2 && sent.ids[1] === 4,
      sent.ids.slice(0, 3),
    );
  },

  async "duplicates: a mode switch looks again and shows the similar shots"(env) {
    const page = await openDuplicatesWithClock(env, { find_duplicates: EXACT });
    await text(page, "Identical · 3 files").waitFor();
    await setAnswer(page, "find_duplicates", { delayMs: 400, value: SIMILAR });
    await button(page, "Similar shots").click();
    await text(page, "Looking for duplicates…").waitFor();
    await page.clock.runFor(400);
    await text(page, SIMILAR_DESCRIPTION).waitFor();
    await text(page, "Similar shots · 2 photos").waitFor();
    await text(page, "1 group · one photo of each is kept. Select the ones to remove.").waitFor();
    await text(page, "4032 × 3024 · 2.0 MB").waitFor();
    await text(page, "1.5 MB").waitFor();
    // Shots that are only alike wait for the user's choice.
    await text(page, "No photos selected").waitFor();
    expect("no similar shot ticked", !(await checkbox(page, "Remove burst-2.jpg").isChecked()), "");
    const scans = await callsOf(page, "find_duplicates");
    expect(
      "an exact scan, then a similar one",
      JSON.stringify(scans) === JSON.stringify([{ mode: "exact" }, { mode: "similar" }]),
      scans,
    );
    await checkbox(page, "Remove burst-2.jpg").check();
    await text(page, "1 photo · 1.5 MB").waitFor();
    await env.shot(page);
  },

  async "duplicates: a similar scan shows how far it is and stops on Cancel"(env) {
    const page = await openDuplicates(env, { find_duplicates: EXACT, cancel_duplicates: null });
    await text(page, "Identical · 3 files").waitFor();
    await setAnswer(page, "find_duplicates", {
      until: "cancel_duplicates",
      error: "The scan was canceled.",
    });
    await button(page, "Similar shots").click();
    await text(page, "Looking for duplicates…").waitFor();
    const bar = page.getByRole("progressbar", { name: "Photos compared" });
    await emit(page, "duplicates-progress", { done: 3_000, total: 8_000 });
    await text(page, "37% compared").waitFor();
    expect("37 %", (await bar.getAttribute("aria-valuenow")) === "37", "");
    // The bar's width eases in: the shot waits until it is drawn at its value.
    await bar.evaluate(
      (el) =>
        new Promise((resolve) => {
          const drawn = () => el.firstElementChild.clientWidth / el.clientWidth;
          const check = () =>
            Math.abs(drawn() - 0.37) < 0.01 ? resolve() : requestAnimationFrame(check);
          check();
        }),
    );
    await env.shot(page);

    await button(page, "Cancel").click();
    await waitForCall(page, "cancel_duplicates");
    await text(page, "Scan canceled").waitFor();
    await settle(page);
    const shown = await count(text(page, "The scan was canceled."));
    expect("no error for a scan the user stopped", shown === 0, shown);
    expect("no bar once stopped", (await count(bar)) === 0, "a bar");
    await button(page, "Scan again").waitFor();
    await env.shot(page, "-stopped");
  },

  async "duplicates: a scan that answers after a mode switch is dropped"(env) {
    const page = await openDuplicatesWithClock(env, { find_duplicates: EXACT });
    await text(page, "Identical · 3 files").waitFor();
    await setAnswer(page, "find_duplicates", { delayMs: 800, value: EXACT });
    await button(page, "Scan again").click();
    await waitForCalls(page, "find_duplicates", 2);
    await setAnswer(page, "find_duplicates", { delayMs: 100, value: SIMILAR });
    await button(page, "Similar shots").click();
    await page.clock.runFor(150);
    await text(page, "Similar shots · 2 photos").waitFor();
    await page.clock.runFor(800);
    await settle(page);
    const stale = await count(text(page, "Similar shots · 3 photos"));
    expect("the exact groups never shown as similar shots", stale === 0, stale);
    await text(page, "Similar shots · 2 photos").waitFor();
  },

  async "duplicates: a mode switch while a move answers rescans the mode shown"(env) {
    const page = await openDuplicatesWithClock(env, { find_duplicates: EXACT });
    await text(page, "3 files · 5.0 MB").waitFor();
    await setAnswer(page, "recycle_files", { delayMs: 400, value: 3 });
    await moveButton(page).click();
    await page
      .getByRole("alertdialog")
      .getByRole("button", { name: "Move to Trash", exact: true })
      .click();
    await waitForCalls(page, "recycle_files", 1);
    await setAnswer(page, "find_duplicates", SIMILAR);
    await button(page, "Similar shots").click();
    await page.clock.runFor(1);
    await text(page, "Similar shots · 2 photos").waitFor();
    await page.clock.runFor(400);
    await text(page, "Moved 3 files to the Trash.").waitFor();
    await waitForCalls(page, "find_duplicates", 3);
    await settle(page);
    const scans = (await callsOf(page, "find_duplicates")).map((c) => c.mode);
    expect(
      "the rescan after the move looks for similar shots",
      JSON.stringify(scans) === JSON.stringify(["exact", "similar", "similar"]),
      scans,
    );
    await text(page, "Similar shots · 2 photos").waitFor();
    await text(page, "No photos selected").waitFor();
  },

  async "duplicates: empty answers, Scan again and failures"(env) {
    const page = await openDuplicatesWithClock(env, { find_duplicates: [] });
    await text(page, "No copies").waitFor();
    await text(page, "Every file in your library is unique.").waitFor();
    expect("no bar without groups", (await count(moveButton(page))) === 0, "a bar");

    await setAnswer(page, "find_duplicates", { delayMs: 400, value: [] });
    await button(page, "Scan again").click();
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll("button")].find(
        (e) => e.textContent === "Scan again",
      );
      return b?.disabled === true;
    });
    await page.clock.runFor(400);
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll("button")].find(
        (e) => e.textContent === "Scan again",
      );
      return b?.disabled === false;
    });
    await button(page, "Similar shots").click();
    await text(page, "Looking for duplicates…").waitFor();
    await page.clock.runFor(400);
    await text(page, "No similar shots").waitFor();
    await text(page, "Your photos have no burst shots to clean up.").waitFor();

    env.acceptConsoleErrors(/./);
    const failing = await openDuplicates(env, {
      find_duplicates: { error: "Your search index couldn't be updated. Try again." },
    });
    await text(failing, "Your search index couldn't be updated. Try again.").waitFor();
    await text(failing, "Looking for duplicates…").waitFor();

    const moving = await openDuplicates(env, {
      find_duplicates: EXACT,
      recycle_files: {
        error: MOVE_REFUSED,
      },
    });
    await text(moving, "3 files · 5.0 MB").waitFor();
    await moveButton(moving).click();
    await moving
      .getByRole("alertdialog")
      .getByText("Move 3 files to the Trash?", { exact: true })
      .waitFor();
    await moving
      .getByRole("alertdialog")
      .getByRole("button", { name: "Move to Trash", exact: true })
      .click();
    await text(moving, MOVE_REFUSED).waitFor();
    await moving.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "find_duplicates").length === 2,
    );
  },

  async "duplicates: before anything is indexed, the set-up card and no scan"(env) {
    const notIndexed = () =>
      answers({
        get_settings: { ...SETTINGS, folders: [folder("f1", "/photos")] },
        model_status: INSTALLED_MODEL,
        index_status: indexStatus({ f1: 0 }),
        people_list: [],
      });
    const page = await openDuplicates(env, {}, notIndexed);
    await text(page, "Index your library").waitFor();
    // A scan would be scheduled for the next turn of the event loop: let that turn pass.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const scans = await callsOf(page, "find_duplicates");
    expect("no scan", scans.length === 0, scans);
    expect("no Scan again", (await count(button(page, "Scan again"))) === 0, "shown");
  },
};
