// Drives the real program through WebKitWebDriver over the library webdriver_backup.sh made:
// indexes it from the start page's "Index now", hearts a file, backs the library up from the
// settings page's "Back up" into the file the dialog stand-in answers ("Library backed up."),
// takes the heart off, then restores that file through "Restore" and its confirmation, after
// which the core holds the heart again, and goes on using the program: searches by photo, the
// people page and a move of the data folder into a folder holding a file of the user's, which
// asks first, shows the move running and ends where the core put it, a "Lumetra" folder of its
// own, in rounds (LUMETRA_USE_ROUNDS of them, 3 by default). The confirmations are saved as
// screenshots into the work folder, like every step's window.
// Usage: node webdriver_backup.mjs <lumetra binary> <driver port> <work folder>
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, work] = process.argv.slice(2);
const answer = join(work, "dialog-answer.json");
const archive = join(work, "backups/library.lumetra");
const FILES = ["harbor red.jpg", "meadow.jpg", "harbor notes.pdf"];
const LIKED = "harbor red.jpg";
const NBSP = "\u00a0";

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, click } = session_steps(session, work);
const pageText = "arguments[0](document.body.innerText)";

// What the stand-in answers the next dialog, and what the dialogs asked so far.
const answerDialogs = (value) => writeFileSync(answer, JSON.stringify(value));
const asked = () => existsSync(`${answer}.asked`)
  ? readFileSync(`${answer}.asked`, "utf8").trim().split("\n").map((l) => JSON.parse(l))
  : [];

// Calls a core command from the page and answers its result, or ["failed", text].
const invoke = (name, args) => run("const done = arguments[0]; window.__LUMETRA__.invoke(" +
  `${JSON.stringify(name)}, ${JSON.stringify(args)}).then(done, (e) => done(["failed", String(e)]))`);
const favorites = async () =>
  (await invoke("search_files", { request: { type: "favorites" }, filters: { favoritesOnly: true } }))
    .map((hit) => hit.name);

// A toast lasts a few seconds, which a loaded machine can let pass between two looks: a watcher
// notes `text` the moment it is added, and `seen(text)` waits for that note.
async function watchFor(text) {
  await run(`const text = ${JSON.stringify(text)}; window.__seen ??= {}; ` +
            "const seen = new MutationObserver(() => { if (document.body.innerText.includes(text)) " +
            "{ window.__seen[text] = true; seen.disconnect(); } }); " +
            "seen.observe(document.body, { childList: true, subtree: true, characterData: true });" +
            " arguments[0]()");
  return () => until(`arguments[0](!!(window.__seen || {})[${JSON.stringify(text)}])`, (t) => t,
                     `the toast "${text}"`);
}

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await click(button("Index now"));
  await until(pageText, (t) => t.includes(`${FILES.length} files ready to search`) &&
              !/Indexing/.test(t), "every file indexed", 3000);

  // A heart the backup keeps: set through the core, which the favorites tests cover from the page.
  const hits = await invoke("search_files", { request: { type: "text", query: "harbor" } });
  const liked = hits.find?.((hit) => hit.name === LIKED);
  check("the file to heart is found", liked, hits);
  await invoke("set_favorite", { ids: [liked.id], favorite: true });
  check("the core keeps the heart", (await favorites()).join() === LIKED, await favorites());

  // Scrolls the element at `xpath` into view once the page has rendered it: a page just shown
  // may not have yet.
  const scrollTo = async (xpath) => {
    const at = `document.evaluate('${xpath}', document, null, 9, null).singleNodeValue`;
    await until(`arguments[0](!!${at})`, (shown) => shown, xpath);
    await run(`${at}.scrollIntoView(); arguments[0]()`);
  };

  // The settings page's Backup section, reached through the menu's link.
  await click(button("Open menu"));
  await until("arguments[0](!!document.querySelector('a[href=\"/settings\"]'))", (shown) => shown,
              "the menu's link to the settings page");
  await click("//a[@href=\"/settings\"]");
  const backupSection = '//section[./div/h2[normalize-space(.)="Backup"]]';
  const sectionButtons = `arguments[0](!!document.evaluate('${backupSection}${button("Restore")}', ` +
    "document, null, 9, null).singleNodeValue)";
  await until(pageText, (t) => t.includes("Save your library to one file"), "the Backup section");
  await scrollTo(backupSection);

  answerDialogs(archive);
  const backedUp = await watchFor("Library backed up.");
  await click(`${backupSection}${button("Back up")}`);
  await backedUp();
  check("\"Back up\" ends with \"Library backed up.\"", true);
  const today = new Date();
  const two = (n) => String(n).padStart(2, "0");
  const name = `Lumetra backup ${today.getFullYear()}-${two(today.getMonth() + 1)}-` +
               `${two(today.getDate())}.lumetra`;
  const [save] = asked();
  check("the save dialog asked for a backup under today's name", save?.action === "save" &&
        save.title === "Back up library" && save.defaultPath === name, asked());
  check("the backup file is written where the dialog answered", existsSync(archive) &&
        statSync(archive).size > 0 && !existsSync(`${archive}.partial`), archive);
  await until(sectionButtons, (back) => back, "the section's buttons after the backup");

  // The library changes after the backup: the heart goes.
  await invoke("set_favorite", { ids: [liked.id], favorite: false });
  check("the heart is gone before the restore", (await favorites()).length === 0,
        await favorites());

  // "Restore" asks for a backup, inspects it and asks before replacing the library.
  await click(`${backupSection}${button("Restore")}`);
  const confirm = await until("arguments[0](document.querySelector('[role=\"alertdialog\"]')" +
                              "?.innerText ?? '')", (t) => t.includes("Restore this backup?"),
                              "the restore confirmation");
  const open = asked()[1];
  check("the open dialog asked for a backup to restore", open?.action === "open" &&
        open.title === "Restore library", asked());
  check("the confirmation sums the backup up and says what a restore does",
        confirm.includes(`${FILES.length}${NBSP}files${NBSP}in${NBSP}1${NBSP}folder`) &&
        confirm.includes("It replaces your current library. Your files aren't changed."), confirm);
  await screenshot("backup-restore-confirm");

  const restored = await watchFor("Library restored. Lumetra is checking your folders for new files.");
  await click(`//*[@role="alertdialog"]${button("Restore")}`);
  await restored();
  check("\"Restore\" ends with its toast", true);
  const back = await until("const done = arguments[0]; window.__LUMETRA__.invoke('search_files', " +
    "{request: {type: 'favorites'}, filters: {favoritesOnly: true}}).then((hits) => " +
    "done(hits.map((h) => h.name)), (e) => done(['failed', String(e)]))",
    (names) => names.join() === LIKED, "the heart back after the restore");
  check("the restored library holds the heart of the backup", true, back);
  await until(sectionButtons, (back) => back, "the section's buttons after the restore");
  await screenshot("backup-restored");

  // Going on using the program after the restore, as a person would: searches by photo, the
  // people pages and a move of the data folder, in rounds. The program must live through it all.
  const go = async (path, what) => {
    // The results page has its sidebar's links; every other page opens its menu for them.
    if (await run(`arguments[0](!document.querySelector('a[href="${path}"]'))`)) {
      await click(button("Open menu"));
    }
    await until(`arguments[0](!!document.querySelector('a[href="${path}"]'))`, (shown) => shown,
                `the menu's link to ${path}`);
    await click(`//a[@href="${path}"]`);
    await until(`arguments[0](location.pathname === "${path}")`, (here) => here, what);
  };
  const similar = "arguments[0]({ heading: [...document.querySelectorAll('h1, h2')]" +
    ".map((h) => h.textContent).join('|'), results: document.querySelector(" +
    "'section[aria-label=\"Results\"]')?.innerText ?? '' })";
  const byPhoto = async (name) => {
    answerDialogs(join(work, "home/Pictures", name));
    await click(button("Search by photo"));
    await until(similar, (p) => p.heading.includes(`Similar to ${name}`) &&
                FILES.some((f) => p.results.includes(f)), `the search by ${name}`);
  };
  // The user's own folder, which keeps its file and gets the data in a folder of its own.
  const documents = join(work, "home/Documents");
  mkdirSync(documents, { recursive: true });
  writeFileSync(join(documents, "letter.txt"), "the user's");
  const moved = join(documents, "Lumetra");
  const oldRoot = join(work, "data/app.lumetra.Lumetra");
  const storage = '//section[./div/h2[normalize-space(.)="Storage"]]';
  for (let round = 0; round < Number(process.env.LUMETRA_USE_ROUNDS || 3); ++round) {
    await go("/", "the search page");
    await byPhoto(FILES[round % 2]);
    await go("/people", "the people page");
    await until(pageText, (t) => t.includes("People is off"), "the people page's text");
    await go("/settings", "the settings page");
    if (round === 1) {
      answerDialogs(documents);
      await scrollTo(storage);
      await click(`${storage}${button("Change")}`);
      const ask = await until("arguments[0](document.querySelector('[role=\"alertdialog\"]')" +
                              "?.innerText ?? '')", (t) => t.includes("Move your library?"),
                              "the move's question");
      check("the question names the chosen folder", ask.includes(documents), ask);
      await screenshot("storage-move-confirm");
      const running = await watchFor("Moving your library…");
      const done = await watchFor(`Library moved to ${moved}.`);
      await click(`//*[@role="alertdialog"]${button("Move")}`);
      await running();
      await done();
      await until(pageText, (t) => t.includes(moved), "the new location in the section");
      await screenshot("storage-moved");
      const names = (folder) => existsSync(folder) ? readdirSync(folder).sort().join() : "";
      check("the chosen folder keeps its file beside the data's own folder",
            names(documents) === "Lumetra,letter.txt" &&
            readFileSync(join(documents, "letter.txt"), "utf8") === "the user's", names(documents));
      check("the library and what the restore kept moved", existsSync(join(moved, "index",
            "lumetra.db")) && existsSync(join(moved, "index-before-restore")), names(moved));
      check("the old place keeps nothing of the data, not even an empty folder",
            !["index", "models", "index-before-restore"].some((n) => existsSync(join(oldRoot, n))),
            names(oldRoot));
    }
  }
  check("the program answers after the rounds", (await favorites()).join() === LIKED,
        await favorites());
  await screenshot("backup-after-use");
} finally {
  await call("DELETE", s).catch(() => {});
}
