// The browser cases of the library health page (/health) on the fake core: the count line, the
// rows each reason gives, retrying one file or all of them, the search field and its empty card,
// and the list while indexing runs. Every text asserted is one of the page's own, fixed texts.

import {
  button,
  callsOf,
  emit,
  expect,
  readyAnswers,
  setAnswer,
  settle,
  waitForCall,
} from "./support.mjs";

const REASONS = {
  unreadable: [
    "Can't be read",
    "The file may be damaged or saved in a variant of its format that isn't supported.",
  ],
  locked: ["In use", "Another app had the file open. It's tried again on the next update."],
  protected: ["Password-protected", "Remove the password to include this PDF in search."],
  model: [
    "Couldn't be analyzed",
    "Something went wrong while reading it. It's tried again on the next update.",
  ],
  empty: ["Nothing to search", "No text or pictures were found in this file."],
  unsupported: ["Not supported yet", "Files of this type can't be searched yet."],
  needsVideoSupport: ["Needs video support", "Turn on video support in Settings to search videos."],
  needsPdfSupport: ["Needs PDF support", "Reinstall Lumetra to search PDFs."],
  inaccessible: [
    "Folder can't be opened",
    "Check that you have access to this folder, then try again.",
  ],
  unreadableName: ["Name can't be read", "This file's name can't be read. Rename it to index it."],
  noVideo: ["No video", "This file has no video to show."],
};

const NAMES = {
  unreadable: "broken.jpg",
  locked: "open.docx.pdf",
  protected: "secret.pdf",
  model: "odd.png",
  empty: "blank.pdf",
  unsupported: "clip.xyz",
  needsVideoSupport: "trip.mp4",
  needsPdfSupport: "notes.pdf",
  inaccessible: "Private",
  unreadableName: "caf\uFFFD.jpg",
  noVideo: "voice memo.mp4",
};

const issue = (problem, n = 0, name = NAMES[problem]) => ({
  fileId: problem === "inaccessible" ? null : n + 1,
  folderId: "f1",
  path: `/photos/2024/trip/${n}/${name}`,
  name,
  problem,
  attemptedAt: Date.UTC(2025, 4, 6, 14, 30),
});

const listOf = (issues, total = issues.length) => ({ total, issues });

async function openHealth(env, issues, changes = {}) {
  const context = await env.newContext();
  await context.clock.install();
  const opened = await env.open("/health", {
    context,
    fake: { label: "main", answers: readyAnswers({ index_issues: issues, ...changes }) },
  });
  await opened.page.getByRole("heading", { name: "Library health", exact: true }).waitFor();
  return opened.page;
}

const countLine = (page) => page.locator("p", { hasText: "Missing a whole folder?" });
const header = (page, name) => page.getByRole("columnheader", { name, exact: true });
const rows = (page) => page.locator("tbody tr");
const row = (page, name) => rows(page).filter({ hasText: name });

export const CASES = {
  async "health: 620 problem files show the latest 500"(env) {
    const issues = Array.from({ length: 500 }, (_, i) => issue("unreadable", i, `p${i}.jpg`));
    const page = await openHealth(env, listOf(issues, 620));
    await countLine(page).waitFor();
    const line = await countLine(page).innerText();
    expect(
      "the count line",
      line ===
        "620 files aren't searchable · showing the latest 500. Missing a whole folder? Add it in Settings.",
      line,
    );
    const link = page.getByRole("link", { name: "Add it in Settings", exact: true });
    expect("the link to settings", /\/settings$/.test(await link.getAttribute("href")), link);
    const shown = await rows(page).count();
    expect("500 rows", shown === 500, shown);
    const [asked] = await callsOf(page, "index_issues");
    expect("the list asked for", JSON.stringify(asked) === '{"query":"","limit":500}', asked);

    await page.getByText("Files that aren't in search yet, and what to do about them.").waitFor();
    const field = page.getByRole("textbox", { name: "Search files that aren't searchable" });
    const placeholder = await field.getAttribute("placeholder");
    expect("the placeholder", placeholder === "Search by name or folder", placeholder);
    const headers = await page
      .locator("thead th")
      .evaluateAll((ths) => ths.map((th) => th.textContent || th.getAttribute("aria-label")));
    expect(
      "the columns",
      JSON.stringify(headers) ===
        JSON.stringify(["Name", "Problem", "Format", "Last tried", "Actions"]),
      headers,
    );
    const first = row(page, "p0.jpg");
    const location = await first.locator("p[title]").nth(1).textContent();
    expect("the location: the last two folders", location === "trip / 0", location);
    await first.getByText("JPG · Supported", { exact: true }).waitFor();
    await env.shot(page);

    // Below a window width of 64 rem the time goes, below 48 rem the format too.
    await page.setViewportSize({ width: 900, height: 780 });
    expect("no time column at 900 px", !(await header(page, "Last tried").isVisible()), "shown");
    expect("the format at 900 px", await header(page, "Format").isVisible(), "hidden");
    await page.setViewportSize({ width: 700, height: 780 });
    expect("no format column at 700 px", !(await header(page, "Format").isVisible()), "shown");
  },

  async "health: every reason's row, and one file in the count"(env) {
    const all = Object.keys(REASONS).map((problem, i) => issue(problem, i));
    const page = await openHealth(env, listOf(all));
    await countLine(page).waitFor();
    for (const [problem, [label, description]] of Object.entries(REASONS)) {
      const r = row(page, NAMES[problem]);
      await r.getByText(label, { exact: true }).waitFor();
      await r.getByText(description, { exact: true }).waitFor();
    }
    const format = async (problem) =>
      (await row(page, NAMES[problem]).locator("td").nth(2).textContent()).trim();
    expect("a folder's format", (await format("inaccessible")) === "Folder · Supported", "");
    expect("not supported", (await format("unsupported")) === "XYZ · Not supported", "");
    const badge = await row(page, "clip.xyz")
      .getByText("Not supported yet", { exact: true })
      .getAttribute("data-variant");
    expect("an unsupported reason's badge is outlined", badge === "outline", badge);
    const filled = await row(page, "broken.jpg")
      .getByText("Can't be read", { exact: true })
      .getAttribute("data-variant");
    expect("a supported reason's badge is filled", filled === "filled", filled);
    const time = (await row(page, "broken.jpg").locator("td").nth(3).textContent()).trim();
    expect("the last attempt's date and time", /^May \d, 2025/.test(time), time);

    const one = await openHealth(env, listOf([issue("unreadable")]));
    await countLine(one).waitFor();
    const line = await countLine(one).innerText();
    expect(
      "one file",
      line === "1 file isn't searchable. Missing a whole folder? Add it in Settings.",
      line,
    );
  },

  async "health: only reasons no retry helps leave nothing to try"(env) {
    const issues = ["needsPdfSupport", "needsVideoSupport", "unsupported"].map((p, i) =>
      issue(p, i),
    );
    const page = await openHealth(env, listOf(issues));
    await countLine(page).waitFor();
    const pdf = row(page, "notes.pdf");
    expect("needsPdfSupport: no action", (await pdf.getByRole("button").count()) === 0, "");
    expect("needsPdfSupport: no link", (await pdf.getByRole("link").count()) === 0, "");
    const setUp = row(page, "trip.mp4").getByRole("link", { name: "Set up", exact: true });
    expect("needsVideoSupport: Set up", /\/settings$/.test(await setUp.getAttribute("href")), "");
    expect(
      "unsupported: no action",
      (await row(page, "clip.xyz").getByRole("button").count()) === 0,
      "",
    );
    expect("Try all again disabled", await button(page, "Try all again").isDisabled(), "enabled");
    await env.shot(page);
  },

  async "health: trying one file again, then all of them"(env) {
    const issues = [issue("unreadable", 0), issue("locked", 1)];
    const page = await openHealth(env, listOf(issues), { retry_issues: null });
    await countLine(page).waitFor();
    const loads = (await callsOf(page, "get_settings")).length;
    await row(page, "broken.jpg").getByRole("button", { name: "Try again" }).click();
    await page.getByText("Trying this file again.", { exact: true }).waitFor();
    await page.waitForFunction(
      (n) => window.__FAKE__.calls.filter((c) => c.name === "get_settings").length > n,
      loads,
    );
    await button(page, "Try all again").click();
    await page.getByText("Trying these files again.", { exact: true }).waitFor();
    const sent = await callsOf(page, "retry_issues");
    expect(
      "one path, then none",
      JSON.stringify(sent) === JSON.stringify([{ paths: [issues[0].path] }, {}]),
      sent,
    );

    await setAnswer(page, "retry_issues", { error: "The library is busy" });
    await button(page, "Try all again").click();
    await page.getByText("The library is busy", { exact: true }).waitFor();
    await row(page, "broken.jpg").waitFor();
  },

  async "health: a query matching nothing, then cleared"(env) {
    const page = await openHealth(env, {
      delayMs: 1000,
      value: listOf([issue("unreadable")]),
    });
    await page.getByText("Checking your library…", { exact: true }).waitFor();
    await page.clock.runFor(1100);
    await countLine(page).waitFor();

    await setAnswer(page, "index_issues", listOf([]));
    const field = page.getByRole("textbox", { name: "Search files that aren't searchable" });
    await field.fill("zebra");
    await page.clock.runFor(300);
    await page.getByText("No matching files", { exact: true }).waitFor();
    await page
      .getByText("Every file with that name or folder is in search.", { exact: true })
      .waitFor();
    const asked = (await callsOf(page, "index_issues")).at(-1);
    expect("the query sent", asked.query === "zebra" && asked.limit === 500, asked);
    await env.shot(page);

    await setAnswer(page, "index_issues", listOf([issue("unreadable")]));
    await field.fill("");
    await page.clock.runFor(300);
    await countLine(page).waitFor();
    await row(page, "broken.jpg").waitFor();

    const empty = await openHealth(env, listOf([]));
    await empty.getByText("Everything is searchable", { exact: true }).waitFor();
    await empty
      .getByText("Every file in your library folders is in search.", { exact: true })
      .waitFor();

    env.acceptConsoleErrors(/./);
    const failed = await openHealth(env, { error: "The library can't be read" });
    await failed.getByText("The library can't be read", { exact: true }).waitFor();
    await failed.getByText("Checking your library…", { exact: true }).waitFor();
  },

  async "health: indexing holds the retries and reloads the list at its start and end"(env) {
    const page = await openHealth(env, listOf([issue("unreadable")]));
    await countLine(page).waitFor();
    const tryAgain = row(page, "broken.jpg").getByRole("button", { name: "Try again" });
    expect("Try again while idle", !(await tryAgain.isDisabled()), "disabled");
    await emit(page, "index-progress", {
      folderId: "f1",
      phase: "indexing",
      done: 1,
      total: 4,
      message: null,
      etaMs: null,
      step: "files",
    });
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "index_issues").length === 2,
    );
    expect("Try again while indexing", await tryAgain.isDisabled(), "enabled");
    expect("Try all again while indexing", await button(page, "Try all again").isDisabled(), "");
    await emit(page, "index-progress", {
      folderId: "f1",
      phase: "done",
      done: 4,
      total: 4,
      message: null,
      etaMs: null,
      step: "files",
    });
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "index_issues").length === 3,
    );
    await settle(page);
    expect("Try again after the run", !(await tryAgain.isDisabled()), "disabled");
    await waitForCall(page, "index_status");
  },
};
