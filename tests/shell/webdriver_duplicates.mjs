// Drives the real program through WebKitWebDriver over the library webdriver_duplicates.sh made:
// indexes it from the start page's "Index now", opens the duplicates page through the menu, finds the photo and its two copies with the oldest one to keep, moves the two chosen
// copies to the Trash through "Move to Trash" and its dialog, and sees the rescan find no copies
// left. The Trash is the freedesktop one under the work folder's data folder. Each step's window
// is saved as a screenshot into the work folder.
// Usage: node webdriver_duplicates.mjs <lumetra binary> <driver port> <work folder>
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, work] = process.argv.slice(2);
const library = join(work, "home/Pictures");
const trash = join(work, "data/Trash");
const COPIES = ["harbor red copy.jpg", "harbor red.jpg"];

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, click } = session_steps(session, work);
const pageText = "arguments[0](document.body.innerText)";

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await click(button("Index now"));
  await until(pageText, (t) => t.includes("5 files ready to search") && !/Indexing/.test(t),
              "every file indexed", 3000);

  // The page's link is in the menu.
  await click(button("Open menu"));
  await until("arguments[0](!!document.querySelector('a[href=\"/duplicates\"]'))", (shown) => shown,
              "the menu's link to the duplicates page");
  await click("//a[@href=\"/duplicates\"]");
  const found = await until(pageText, (t) => t.includes("Identical · 3 files"),
                            "the group of the photo and its copies");
  check("one group, the two copies chosen",
        found.includes("1 group · one file of each is kept.") && found.includes("2 files · "),
        found);
  const first = await run("arguments[0](document.querySelector('li button[aria-label^=\"Open \"]')" +
                          "?.getAttribute('aria-label'))");
  check("the oldest photo is the one to keep", first === "Open harbor red.jpg", first);
  const thumbs = await until("arguments[0]([...document.querySelectorAll('li img')].map((i) => " +
                             "i.complete ? i.naturalWidth : 0))",
                             (widths) => widths.length === 3 && widths.every((w) => w > 0),
                             "the three thumbnails loaded");
  check("every tile shows its thumbnail", thumbs.length === 3, thumbs);
  await screenshot("duplicates-found");

  await click(button("Move to Trash"));
  const dialog = await until("arguments[0](document.querySelector('[role=\"alertdialog\"]')" +
                             "?.innerText ?? '')", (t) => t.includes("Move 2 files to the Trash?"),
                             "the confirm dialog");
  check("the dialog says the Trash can give them back",
        dialog.includes("You can restore them from the Trash."), dialog);
  await screenshot("duplicates-confirm");
  await click("//*[@role=\"alertdialog\"]//button[normalize-space(.)=\"Move to Trash\"]");
  const after = await until(pageText, (t) => t.includes("No copies"),
                            "the rescan without copies");
  check("the page says the copies moved", after.includes("Moved 2 files to the Trash.") ||
        after.includes("Every file in your library is unique."), after);
  await screenshot("duplicates-moved");

  const inTrash = readdirSync(join(trash, "files")).sort();
  check("the two copies lie in the Trash", JSON.stringify(inTrash) === JSON.stringify(COPIES),
        inTrash);
  check("each with its record", COPIES.every((f) => existsSync(join(trash, "info", `${f}.trashinfo`))),
        readdirSync(join(trash, "info")));
  check("the kept photo stays", existsSync(join(library, "harbor red.jpg")) &&
        !existsSync(join(library, "harbor red copy.jpg")) &&
        !existsSync(join(library, "copies/harbor red.jpg")), readdirSync(library));
  const left = await run("const done = arguments[0]; window.__LUMETRA__.invoke('index_status')" +
                         ".then((st) => done(Object.values(st.folders).map((f) => f.indexed)))");
  check("the library counts the two files less", JSON.stringify(left) === "[3]", left);
} finally {
  await call("DELETE", s).catch(() => {});
}
