// Drives the real program through WebKitWebDriver over the library webdriver_library.sh made:
// indexing it from the start page's "Index now" until every file is counted, a typed word's
// results and their count, the "Past week" filter leaving out the files changed weeks ago, the
// photo viewer stepping to the next photo and showing a TIFF at its own size, the video's preview playing from the loopback media
// server, and a hearted file kept by the core as a favourite, found on the favorites page and
// turned off there, a picture pasted from the clipboard searched by, the quick window's
// Enter handing a result to the desktop's default handler, the unreadable file on the library
// health page tried again, and another quick-search shortcut chosen in the settings, written
// and working. Each step's window is saved as a screenshot into the work folder.
// Usage: node webdriver_library.mjs <lumetra binary> <driver port> <screenshot folder>
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, shots] = process.argv.slice(2);

// The library's files, and which of them were last changed weeks ago.
const FILES = ["harbor red.jpg", "harbor green.jpg", "harbor sign.jpg", "harbor blue.jpg",
               "meadow.jpg", "harbor chart.tif", "harbor tour.mp4", "harbor notes.pdf"];
// The TIFF's size as webdriver_library.sh made it: a format the web view cannot decode itself.
const CHART = { name: "harbor chart.tif", width: 1200, height: 800 };
const OLD = ["harbor blue.jpg", "meadow.jpg"];
const WORD = "harbor";

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, find, click } = session_steps(session, shots);

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const focused = () => {
  try { return xdotool("getactivewindow", "getwindowname"); } catch { return null; }
};

// Whether the page holds a node at `xpath` (written without single quotes).
const exists = (xpath) =>
  `arguments[0](!!document.evaluate('${xpath}', document, null, 9, null).singleNodeValue)`;

// Types into whatever has the focus, as a person would: the search field moves from the start
// page into the window header after the first letter and keeps the focus.
async function type(text) {
  const keys = [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]);
  await call("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

// The text of the whole page, of the results section, and the results header's count line.
const pageText = "arguments[0](document.body.innerText)";
const results =
  "const r = document.querySelector('section[aria-label=\"Results\"]'); " +
  "arguments[0](r && { count: r.querySelector('header p').textContent, text: r.innerText })";
// The names of the files the core keeps as favourites.
const favorites = "const done = arguments[0]; window.__LUMETRA__.invoke('search_files', " +
  "{request: {type: 'favorites'}, filters: {favoritesOnly: true}})" +
  ".then((hits) => done(hits.map((h) => h.name)), (e) => done(['failed', e]))";
const noDialog = "arguments[0](!document.querySelector('[role=\"dialog\"]'))";
const shown = (seen) => FILES.filter((f) => seen.text.includes(f));
const countOf = (seen) => Number((/^([\d,]+) results?$/.exec(seen.count)?.[1] ?? "NaN").replace(/,/g, ""));

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");

  // The start page offers to index the folder from settings.json; once every file is in, the
  // caption counts them all.
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await screenshot("index-step");
  await click(button("Index now"));
  const ready = `${FILES.length} files ready to search`;
  const text = await until(pageText, (t) => t.includes(ready) && !/Indexing/.test(t),
                           `the caption "${ready}"`, 3000);
  check(`the start page shows "${ready}"`, text.includes("Find anything"), text);
  await screenshot("start-ready");

  // A typed word: every file with it in its name or text, counted in the header.
  await click("//input[@aria-label='Search']");
  await type(WORD);
  const any = await until(results, (r) => r && !r.count.startsWith("Searching") && shown(r).length,
                          "the results of the typed word");
  const named = FILES.filter((f) => f.includes(WORD));
  check("the results hold every file with the word, the old ones too",
        named.every((f) => shown(any).includes(f)), shown(any));
  check("the header counts the results listed", countOf(any) === shown(any).length, any.count);
  await screenshot("results");

  // "Past week" leaves out exactly the files changed weeks ago.
  await click("//select[@aria-label='Modified date']/option[normalize-space(.)='Past week']");
  const week = await until(results, (r) => r && !r.count.startsWith("Searching") &&
                           !OLD.some((f) => shown(r).includes(f)), "the results of the past week");
  const expected = shown(any).filter((f) => !OLD.includes(f));
  check("past week: the recent files stay, the old ones go",
        JSON.stringify(shown(week)) === JSON.stringify(expected), shown(week));
  check("past week: the header counts what is left", countOf(week) === expected.length, week.count);
  await screenshot("past-week");

  // The viewer over the images shown, in the page's order: the first one's full picture loads
  // from its own folder, and "Next photo" steps to the second.
  const order = await run("arguments[0]([...document.querySelectorAll(" +
                          "'section[aria-label=\"Results\"] button[aria-label^=\"View \"]')]" +
                          ".map((b) => b.getAttribute('aria-label').slice(5)))");
  const images = expected.filter((f) => /\.(jpg|tif)$/.test(f));
  check("every recent image is offered for viewing", order.length === images.length &&
        images.every((f) => order.includes(f)), order);
  const viewer = "const d = document.querySelector('[role=\"dialog\"]'); " +
    "const full = d && [...d.querySelectorAll('img')].find((i) => i.src.startsWith('asset:') && " +
    "decodeURIComponent(i.src).endsWith('/' + d.querySelector('h2').textContent)); " +
    "arguments[0](d && { title: d.querySelector('h2').textContent, text: d.innerText, " +
    "full: full ? full.complete && full.naturalWidth : 0, height: full ? full.naturalHeight : 0 })";
  await click(button(`View ${order[0]}`));
  const first = await until(viewer, (v) => v && v.title === order[0] && v.full > 0,
                            "the viewer with the first photo's full picture");
  check("the viewer shows the first photo's place among the photos",
        first.text.includes(`1 of ${order.length}`), first.text);
  await screenshot("viewer-first");
  await click(`//*[@role="dialog"]${button("Next photo")}`);
  // Files that match the word equally well may trade places when the results are asked for
  // again, so the second photo is whichever the viewer now counts second.
  const second = await until(viewer, (v) => v && v.title !== order[0] && v.full > 0,
                             "the viewer after Next photo");
  check("Next photo steps to the second photo", images.includes(second.title) &&
        second.text.includes(`2 of ${order.length}`), second.text);
  await screenshot("viewer-next");
  await click(`//*[@role="dialog"]${button("Close")}`);
  await until(noDialog, (gone) => gone, "the viewer closes");

  // The TIFF, which the web view cannot decode, is shown from the JPEG view the core made of it:
  // at the file's own size, not as its 360-pixel thumbnail.
  await click(button(`View ${CHART.name}`));
  const chart = await until(viewer, (v) => v && v.title === CHART.name && v.full > 0,
                            "the viewer with the TIFF's full picture");
  check("the TIFF's full picture has the file's own size",
        chart.full === CHART.width && chart.height === CHART.height, chart);
  await screenshot("viewer-tiff");
  await click(`//*[@role="dialog"]${button("Close")}`);
  await until(noDialog, (gone) => gone, "the viewer closes");

  // The video's preview plays a picture served by the loopback media server.
  const video = FILES.find((f) => f.endsWith(".mp4"));
  await click(button(`Play ${video}`));
  const player = "const v = document.querySelector('[role=\"dialog\"] video'); " +
    "arguments[0]({ base: window.__LUMETRA__.mediaBase || null, text: document.querySelector(" +
    "'[role=\"dialog\"]')?.innerText, player: v && { width: v.videoWidth, src: v.currentSrc, " +
    "error: v.error && v.error.code } })";
  const playing = await until(player, (p) => p.player && (p.player.width > 0 || p.player.error) ||
                              (p.text || "").includes("can't play"), "the video's player");
  check("the preview decodes the video's picture", playing.player?.width > 0, playing);
  const fit = await run("const e = document.querySelector('[role=\"dialog\"] video'); " +
    "const v = e.getBoundingClientRect(), b = e.parentElement.getBoundingClientRect(); " +
    "arguments[0]({ player: [v.top, v.bottom], box: [b.top, b.bottom] })");
  // A player taller than its box would lose the picture's lower part and its own controls.
  check("the player fits its box", fit.player[0] >= fit.box[0] - 1 &&
        fit.player[1] <= fit.box[1] + 1, fit);
  check("the player's source is the loopback media server",
        /^http:\/\/127\.0\.0\.1:\d+/.test(playing.base) &&
        playing.player.src.startsWith(playing.base), playing);
  // Paused on a decoded picture, so the screenshot does not race the decoder.
  await until("const v = document.querySelector('[role=\"dialog\"] video'); " +
              "arguments[0](v.readyState >= 2 && !v.seeking && v.currentTime > 0)", (ready) => ready,
              "a decoded picture in the player");
  await run("document.querySelector('[role=\"dialog\"] video').pause(); arguments[0]()");
  await screenshot("video-preview");
  await type("\uE00C");
  await until(noDialog, (gone) => gone, "the preview closes on Escape");

  // A heart on a result turns on and the core keeps the file as a favourite.
  const liked = order[0];
  // The heart shows while the pointer is over its tile.
  const tile = `//li[.//button[@aria-label="View ${liked}"]]`;
  await call("POST", `${s}/actions`, { actions: [{ type: "pointer", id: "mouse", actions: [
    { type: "pointerMove", duration: 0,
      origin: { "element-6066-11e4-a52e-4f735466cecf": await find(tile) }, x: 0, y: 0 }] }] });
  const heart = `${tile}//button[@aria-label="Add to Favorites"]`;
  await until(`arguments[0](getComputedStyle(document.evaluate('${heart}', document, null, 9, ` +
              "null).singleNodeValue).opacity)", (o) => o === "1", "the heart shows on hover");
  await click(heart);
  await until(exists(`${tile}//button[@aria-label="Remove from Favorites"]`), (on) => on,
              "the heart turns on");
  const kept = await run(favorites);
  check("the core keeps the hearted file as the one favourite", kept.join() === liked, kept);
  await screenshot("favorite");

  // The favorites page, reached through the app's own links (a reload would lose the mark set
  // here), lists the file; its heart turned off there empties the page.
  await run("window.__sameDocument = true; arguments[0]()");
  await click("//a[@href=\"/favorites\"]");
  const page = "arguments[0]({ path: location.pathname, same: window.__sameDocument === true, " +
    "text: document.querySelector('main')?.innerText ?? document.body.innerText })";
  const listed = await until(page, (p) => p.path === "/favorites" && p.text.includes("1 favorite") &&
                             p.text.includes(liked), "the favorites page with the file");
  check("the favorites page lists the hearted file without a reload", listed.same, listed);
  await screenshot("favorites");
  const mine = `//li[.//button[@aria-label="View ${liked}"]]`;
  const removed = `Removed ${liked} from Favorites`;
  // The toast lasts six seconds, which a loaded machine can let pass between two looks: a
  // watcher notes it the moment it is added.
  await run("const seen = new MutationObserver(() => { if (document.body.innerText.includes(" +
            `${JSON.stringify(removed)})) { window.__removedToast = true; seen.disconnect(); } }); ` +
            "seen.observe(document.body, { childList: true, subtree: true, characterData: true }); " +
            "arguments[0]()");
  await click(`${mine}//button[@aria-label="Remove from Favorites"]`);
  const emptied = "arguments[0]({ text: document.body.innerText, toast: !!window.__removedToast })";
  const empty = await until(emptied, (p) => p.text.includes("No favorites yet") && p.toast,
                            `"No favorites yet" and the toast "${removed}"`);
  await screenshot("favorites-empty");
  const left = await run(favorites);
  check("the heart turned off on the favorites page leaves the core no favourite",
        left.length === 0, left);
  // Only while the toast is still there: a lookup would wait for a button that is gone.
  const undo = async () => {
    const shown = await run("arguments[0]([...document.querySelectorAll('button')]" +
                            ".some((b) => b.innerText.trim() === 'Undo'))");
    if (!shown) return false;
    try { await click('//button[normalize-space(.)="Undo"]'); return true; } catch { return false; }
  };
  if (empty.text.includes(removed) && await undo()) {
    const back = await until(page, (p) => p.text.includes("1 favorite") && p.text.includes(liked),
                             "the file back after Undo");
    check("Undo brings the file back on the page", back.same, back);
  } else {
    console.log(`note: the toast "${removed}" ended before its Undo could be pressed`);
  }

  // A picture put on the clipboard by another program and pasted with Ctrl+V on the favorites
  // page: the core stages its bytes and the main window searches by it, under "pasted image".
  const pasted = join(shots, "data/app.lumetra.Lumetra/index/pasted");
  const png = join(shots, "clipboard.png");
  execFileSync("convert", ["-size", "64x48", "xc:#c0392b", png]);
  // In the foreground (-quiet), so that it is the process started here that serves the
  // clipboard and is ended here.
  const clip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png],
                     { stdio: "ignore" });
  try {
    await until("arguments[0]()", () => {
      try {
        return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"],
                            { encoding: "utf8" }).includes("image/png");
      } catch { return false; }
    }, "the picture on the clipboard");
    await until("arguments[0]()", () => focused() === "Lumetra", "the main window with the focus");
    xdotool("key", "ctrl+v");
    const similar = await until("arguments[0]({ path: location.pathname, heading: [...document." +
      "querySelectorAll('h1, h2')].map((h) => h.textContent).join('|'), " +
      "results: document.querySelector('section[aria-label=\"Results\"]')?.innerText ?? '' })",
      (p) => p.path === "/" && p.heading.includes("Similar to pasted image") &&
             FILES.some((f) => p.results.includes(f)), "the image search of the pasted picture");
    check("a pasted picture starts an image search with results", true, similar);
    const staged = existsSync(pasted) ? readdirSync(pasted) : [];
    check("the core staged the pasted picture's bytes", staged.length === 1 &&
          /^pasted-\d{15}\.png$/.test(staged[0]) &&
          readFileSync(join(pasted, staged[0])).equals(readFileSync(png)), staged);
    await screenshot("pasted");
  } finally {
    clip.kill();
  }

  // The global shortcut shows the quick window; a typed word and Enter open its active result
  // with the desktop's default handler, which notes what it was given.
  xdotool("key", "alt+shift+space");
  await until("arguments[0]()", () => focused() === "Quick search",
              "the quick window with the focus");
  // The quick page is not one the driver can reach: keys go to it through the display, and
  // Enter is pressed again until its results have come and the handler has been called.
  xdotool("type", "--delay", "50", WORD);
  const opened = join(shots, "opened.txt");
  let presses = 0;
  await until("arguments[0]()", () => {
    if (existsSync(opened) && readFileSync(opened, "utf8").trim()) return true;
    if (presses++ % 10 === 0) xdotool("key", "Return");
    return false;
  }, "the default handler's note");
  // GIO hands a local file to the handler as its path even for a URI field code.
  const given = readFileSync(opened, "utf8").trim().split("\n")[0];
  const library = join(shots, "home/Pictures");
  check("Enter opens a result of the word with the default handler", named.some((f) =>
        [join(library, f), pathToFileURL(join(library, f)).href].includes(given)), given);

  // The file that cannot be read is listed on the library health page, reached through the
  // settings page's link; "Try again" queues it with its toast, which a watcher notes the moment
  // it is added.
  if (focused() === "Quick search") xdotool("key", "Escape");
  await until("arguments[0]()", () => focused() !== "Quick search", "the quick window hidden");
  await click("//a[@href=\"/settings\"]");
  await until(page, (p) => p.path === "/settings" && p.text.includes("Library health"),
              "the settings page's link to the health page");
  await click('//a[normalize-space(.)="Library health" and @href="/health"]');
  const broken = "broken.jpg";
  const issueRow = `//tr[.//p[normalize-space(.)="${broken}"]]`;
  const health = await until(page, (p) => p.path === "/health" && p.text.includes(broken) &&
                             p.text.includes("Can't be read"), "the health page with the file");
  check("the health page lists the file that cannot be read, and only it",
        health.text.includes("1 file isn't searchable") &&
        FILES.every((f) => !health.text.includes(f)), health.text);
  await screenshot("health");
  const trying = "Trying this file again.";
  await run("const seen = new MutationObserver(() => { if (document.body.innerText.includes(" +
            `${JSON.stringify(trying)})) { window.__tryingToast = true; seen.disconnect(); } }); ` +
            "seen.observe(document.body, { childList: true, subtree: true, characterData: true }); " +
            "arguments[0]()");
  await click(`${issueRow}//button[normalize-space(.)="Try again"]`);
  await until("arguments[0](!!window.__tryingToast)", (t) => t, `the toast "${trying}"`);
  check(`"Try again" shows "${trying}"`, true);
  // The retry's run reads the file again and still cannot: it comes back on the list.
  await until(page, (p) => p.text.includes(broken) && !/Indexing|Scanning/.test(p.text),
              "the file listed again after its run");

  // The health page's own link leads to the settings, where another shortcut is chosen: the
  // core writes it into settings.json, and the desktop then shows the quick window on it.
  await click('//a[normalize-space(.)="Add it in Settings"]');
  await until(page, (p) => p.path === "/settings" && p.text.includes("Quick search"),
              "the settings page");
  await screenshot("settings");
  const shortcut = '//select[@id=//label[normalize-space(.)="Shortcut"]/@for]';
  await click(`${shortcut}/option[normalize-space(.)="Ctrl + Shift + Space"]`);
  const settingsFile = join(shots, "config/app.lumetra.Lumetra/settings.json");
  let written = null;
  await until("arguments[0]()", () => {
    try { written = JSON.parse(readFileSync(settingsFile, "utf8")).quickSearchShortcut; } catch {
      written = null;
    }
    return written === "Control+Shift+Space";
  }, "the shortcut in settings.json");
  check("choosing Ctrl + Shift + Space writes the setting", true, written);
  await run("document.evaluate('//h2[normalize-space(.)=\"Quick search\"]', document, null, " +
            "9, null).singleNodeValue.scrollIntoView(); arguments[0]()");
  await screenshot("settings-quick-search");
  await until("arguments[0]()", () => focused() === "Lumetra", "the main window with the focus");
  xdotool("key", "ctrl+shift+space");
  await until("arguments[0]()", () => focused() === "Quick search",
              "the quick window on the new shortcut");
  check("the new shortcut shows the quick window", true);
} finally {
  await call("DELETE", s).catch(() => {});
}
