// The browser cases of the result views and previews: activation of unreachable files, the photo
// viewer's position, stepping and keys, and the video preview's retry. Playwright's clock runs
// the page's timers, so the settle time and the search's pause are stepped, never waited for.

import { expect, button, hitOf, openResults, setAnswer, videoData } from "./support.mjs";

const fakeCalls = (page, name) =>
  page.evaluate((n) => window.__FAKE__.calls.filter((c) => c.name === n).map((c) => c.args), name);
const assetsAsked = (page) => page.evaluate(() => [...window.__ASSETS__]);
const fullPicture = (name) => "asset://localhost/" + encodeURIComponent("/photos/" + name);
const photos = (count) =>
  Array.from({ length: count }, (_, i) =>
    hitOf(i + 1, `photo ${String(i + 1).padStart(2, "0")}.jpg`),
  );

export const CASES = {
  async "results: grid and list of hits"(env) {
    const hits = [
      hitOf(1, "harbour.jpg"),
      hitOf(2, "boat trip.mp4", { kind: "video", durationMs: 95_000, timeMs: 42_000 }),
      hitOf(3, "ferry times.pdf", {
        kind: "document",
        page: 2,
        thumb: null,
        snippet: "ferry leaves at 9",
      }),
      hitOf(4, "old pier.jpg", { available: false, volumeLabel: "Travel disk", favorite: true }),
    ];
    const { page } = await openResults(env, hits);
    for (const name of ["Sort results"]) await page.getByRole("combobox", { name }).waitFor();
    await button(page, "Play boat trip.mp4").waitFor();
    await button(page, "Open ferry times.pdf").waitFor();
    await button(page, "View old pier.jpg").waitFor();
    await page.getByText("0:42", { exact: true }).waitFor();
    await page.getByText("Disconnected · Travel disk", { exact: true }).waitFor();
    await page.getByRole("button", { name: "View harbour.jpg" }).hover();
    expect("three tile actions", (await button(page, "Show in folder").count()) === 4, "");
    await env.shot(page, "-grid");

    await button(page, "List view").click();
    const table = page.getByRole("table");
    const heads = await table.locator("th").allTextContents();
    const columns = ["Name", "Type", "Size", "Modified", "Location", "Actions"];
    expect("the columns", heads.join() === columns.join(), heads);
    await table.getByText("ferry leaves at 9", { exact: true }).waitFor();
    await table.getByText("Video · 0:42", { exact: true }).waitFor();
    await table.getByRole("img", { name: "Favorite", exact: true }).waitFor();
    await button(page, "Actions for harbour.jpg").click();
    for (const name of ["Add to Favorites", "Find similar", "Show in folder"])
      await page.getByRole("menuitem", { name, exact: true }).waitFor();
    await env.shot(page, "-list");
    await page.getByRole("menuitem", { name: "Show in folder", exact: true }).click();
    const reveals = await fakeCalls(page, "reveal_file");
    expect("reveals the row's file", JSON.stringify(reveals) === '[{"id":1}]', reveals);
    await button(page, "Grid view").click();
    await button(page, "Play boat trip.mp4").waitFor();
  },

  async "results: a long snippet is cut in the list and nothing scrolls sideways"(env) {
    const snippet = "harbour lights ".repeat(134).slice(0, 2000);
    const { page } = await openResults(env, [
      hitOf(1, "harbour notes.pdf", { kind: "document", thumb: null, snippet }),
      hitOf(2, "harbour.jpg"),
    ]);
    await button(page, "List view").click();
    const cut = page.getByRole("table").getByText(snippet, { exact: true });
    // Wide enough for every column, then narrow enough to hide the later ones.
    for (const width of [1400, 900]) {
      await page.setViewportSize({ width, height: 780 });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      const layout = await page.evaluate(() => {
        const sideways = (e) => e.scrollWidth - e.clientWidth;
        const table = document.querySelector("table");
        const box = table.parentElement.getBoundingClientRect();
        const shown = [...table.querySelectorAll("th")].filter((th) => th.offsetWidth > 0);
        return {
          window: sideways(document.scrollingElement),
          main: sideways(document.querySelector("main")),
          table: table.offsetWidth - table.parentElement.clientWidth,
          outside: shown
            .filter((th) => th.getBoundingClientRect().right > box.right + 0.5)
            .map((th) => th.textContent),
          columns: shown.length,
        };
      });
      expect(
        `at ${width} pixels, no sideways scrolling and every shown column in view`,
        layout.window === 0 &&
          layout.main === 0 &&
          layout.table <= 0 &&
          layout.outside.length === 0,
        layout,
      );
      expect(`at ${width} pixels, more than Name shown`, layout.columns > 2, layout);
      const ellipsis = await cut.evaluate(
        (e) => getComputedStyle(e).textOverflow === "ellipsis" && e.scrollWidth > e.clientWidth,
      );
      expect(`at ${width} pixels, the snippet cut with an ellipsis`, ellipsis, snippet.length);
    }
    await env.shot(page);
  },

  async "results: an unplugged video opens the file instead of a preview"(env) {
    const video = hitOf(5, "dive.mp4", { kind: "video", available: false, volumeLabel: "Sea" });
    const { page } = await openResults(env, [video], { open_file: null });
    await button(page, "Open dive.mp4").click();
    await page.clock.runFor(50);
    const opened = await fakeCalls(page, "open_file");
    expect("open_file for the video", JSON.stringify(opened) === '[{"id":5}]', opened);
    expect("no preview", (await page.getByRole("dialog").count()) === 0, "a dialog");
    expect("nothing prepared", (await fakeCalls(page, "prepare_video_preview")).length === 0, "");
  },

  async "results: an unplugged image shows its dimmed thumbnail and no spinner"(env) {
    const image = hitOf(6, "summit.jpg", { available: false, volumeLabel: "  Travel disk " });
    const { page } = await openResults(env, [image]);
    await button(page, "View summit.jpg").click();
    const viewer = page.getByRole("dialog");
    await viewer.getByText("Connect Travel disk to open this file.", { exact: true }).waitFor();
    await viewer.locator("img[src^='data:']").waitFor();
    expect("no spinner", (await viewer.locator(".animate-spin").count()) === 0, "a spinner");
    expect("no full picture", (await assetsAsked(page)).length === 0, await assetsAsked(page));
    await env.shot(page);
  },

  async "results: one photo shows no position and no step buttons"(env) {
    const hits = [hitOf(7, "lake.jpg"), hitOf(8, "lake.mp4", { kind: "video" })];
    const { page } = await openResults(env, hits);
    await button(page, "View lake.jpg").click();
    const viewer = page.getByRole("dialog");
    const stage = viewer.getByRole("group", {
      name: "lake.jpg, use the arrow keys for the previous or next photo",
    });
    await stage.waitFor();
    expect("stage has the focus", await stage.evaluate((el) => el === document.activeElement), "");
    const line = await viewer.locator("header p").textContent();
    expect("no position", !/ of /.test(line), line);
    for (const name of ["Previous photo", "Next photo"])
      expect(name + " invisible", !(await button(viewer, name).isVisible()), "visible");
    await env.shot(page);
    await button(viewer, "Close").click();
    await viewer.waitFor({ state: "hidden" });
  },

  async "results: holding Right through 20 photos loads only the last full picture"(env) {
    const hits = photos(20);
    const { page } = await openResults(env, hits);
    await button(page, "View photo 01.jpg").click();
    const viewer = page.getByRole("dialog");
    await viewer.getByText(/ · 1 of 20$/).waitFor();
    for (let i = 0; i < 19; i++) await page.keyboard.down("ArrowRight");
    await viewer.getByText(/ · 20 of 20$/).waitFor();
    await page.clock.runFor(149);
    const held = await assetsAsked(page);
    expect(
      "only the first two before settling",
      held.join() === [1, 2].map((n) => fullPicture(hits[n - 1].name)).join(),
      held,
    );
    await page.clock.runFor(1);
    await page.keyboard.up("ArrowRight");
    await page.waitForFunction(
      (url) => window.__ASSETS__.includes(url),
      fullPicture("photo 20.jpg"),
    );
    const asked = await assetsAsked(page);
    expect("then the last one", asked.length === 3, asked);
    await button(viewer, "Previous photo").waitFor();
    expect("no next photo", !(await button(viewer, "Next photo").isVisible()), "visible");
    await env.shot(page);
  },

  async "results: a video without a picture is asked for again as a clip, then gives up"(env) {
    const silent = await videoData({ picture: false });
    const video = hitOf(9, "concert.mp4", { kind: "video", durationMs: 60_000, timeMs: 5_000 });
    const first = { path: silent, startMs: 5000, clip: false };
    const { page } = await openResults(env, [video], {
      prepare_video_preview: { delayMs: 100, value: first },
    });
    await button(page, "Play concert.mp4").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Preparing preview…", { exact: true }).waitFor();
    await dialog.getByText("Best match at 0:05 · Video · 1:00 · 1.6 MB", { exact: true }).waitFor();
    await env.shot(page, "-preparing");
    await setAnswer(page, "prepare_video_preview", { path: silent, startMs: 0, clip: true });
    await page.clock.runFor(100);
    await dialog.getByText("This video can't play here.", { exact: true }).waitFor();
    await button(
      dialog.locator("div").filter({ hasText: "This video can't play here." }).last(),
      "Open",
    ).waitFor();
    const asked = await fakeCalls(page, "prepare_video_preview");
    const forces = asked.map((a) => [a.id, a.timeMs, a.force, typeof a.hevc]);
    expect(
      "one plain request, then one forced",
      JSON.stringify(forces) ===
        JSON.stringify([
          [9, 5000, false, "boolean"],
          [9, 5000, true, "boolean"],
        ]),
      asked,
    );
    await env.shot(page);
  },

  async "results: a short preview plays and says Open plays the full video"(env) {
    const clip = await videoData();
    const video = hitOf(10, "match.mp4", { kind: "video", timeMs: 65_000, moments: [65_000] });
    const { page } = await openResults(env, [video], {
      prepare_video_preview: { path: clip, startMs: 1000, clip: true },
      open_file: null,
    });
    await button(page, "Play match.mp4").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("At 1:05 · Video · 1.6 MB", { exact: true }).waitFor();
    await dialog.getByText("Short preview", { exact: true }).waitFor();
    await dialog.getByText("Open plays the full video.", { exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector("video")?.readyState >= 1);
    await env.shot(page);
    await button(dialog, "Open").click();
    await page.clock.runFor(50);
    expect("paused", await page.evaluate(() => document.querySelector("video").paused), "playing");
    expect("opened", (await fakeCalls(page, "open_file")).length === 1, "");
  },

  async "results: Enter on the focused Open activates it once"(env) {
    const { page } = await openResults(env, photos(3), { open_file: null });
    await button(page, "View photo 02.jpg").click();
    const viewer = page.getByRole("dialog");
    await viewer.getByText(/ · 2 of 3$/).waitFor();
    await button(viewer, "Open").focus();
    await page.keyboard.press("Enter");
    await page.clock.runFor(50);
    expect(
      "opened once",
      (await fakeCalls(page, "open_file")).length === 1,
      await fakeCalls(page, "open_file"),
    );
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    await page.clock.runFor(50);
    const opened = await fakeCalls(page, "open_file");
    expect(
      "a held Enter opens once more",
      JSON.stringify(opened) === '[{"id":2},{"id":2}]',
      opened,
    );
    await viewer.getByRole("group").focus();
    await page.keyboard.press("Enter");
    await page.clock.runFor(50);
    expect("Enter on the stage opens", (await fakeCalls(page, "open_file")).length === 3, "");
  },
};
