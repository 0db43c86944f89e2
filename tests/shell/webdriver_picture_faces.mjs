// Drives the real program through WebKitWebDriver over the library webdriver_picture_faces.sh
// made. Indexing from the start page's "Index now", and again from the folder's "Update" in
// Settings after new photos came in, reads the files and then looks for faces in the photos, each
// pass counting from 0: the indexing strip and the folder's status line name each pass in its
// own words, so that no count under the same words ever goes back. A search by the group photo,
// whose three faces none dominates, asks "Who are you looking for?" over the photo's own results,
// the group photo among them. The window during each pass and the face question are saved as
// screenshots into the work folder.
// Usage: node webdriver_picture_faces.mjs <lumetra binary> <driver port> <work folder>
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, work] = process.argv.slice(2);
const library = join(work, "home", "Pictures");

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, click } = session_steps(session, work);

const pageText = "arguments[0](document.body.innerText)";
// Every line of progress the page showed, in order, as a recorder in the page keeps them.
const PROGRESS = "^(Scanning|(Indexing|Finding faces|Paused)\\b.*\\d+ of \\d+)";
// A line seen before is left out, except "Scanning", kept each time it follows other lines: a
// failure then shows whether the folder was scanned again.
const record = "window.__progress = []; const seen = new Set(); new MutationObserver(() => { " +
  `for (const line of document.body.innerText.split('\\n')) { if (/${PROGRESS}/.test(line) && ` +
  "(!seen.has(line) || line.startsWith('Scanning') && window.__progress.at(-1) !== line)) { " +
  "seen.add(line); window.__progress.push(line); } } }).observe(document.body, " +
  "{ subtree: true, childList: true, characterData: true }); arguments[0]()";
const progress = "arguments[0](window.__progress)";

// How long one indexing run may take: on two cores loaded by the rest of the suite, a faces pass
// over the 40 large photos alone has taken more than 90 seconds.
const INDEXING_DEADLINE_MS = 400_000;

// Until `finished` holds of the page's text, saves the window whenever the faces pass shows its
// line before and after the picture is taken, as `name`; answers the progress lines seen.
async function passes(name, facesLine, finished) {
  const faces = async () => facesLine.test(await run(pageText));
  let saved = false;
  for (const deadline = Date.now() + INDEXING_DEADLINE_MS; !finished(await run(pageText));) {
    if (Date.now() > deadline) throw new Error(`the end of indexing: saw ${await run(progress)}`);
    if (!saved && (await faces())) {
      const picture = await call("GET", `${s}/screenshot`);
      if (await faces()) {
        writeFileSync(`${work}/${name}.png`, Buffer.from(picture, "base64"));
        console.log(`screenshot: ${work}/${name}.png`);
        saved = true;
      }
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  // A pass quicker than a screenshot leaves none; the lines it showed are checked all the same.
  if (!saved) console.log(`note: the faces pass ended before ${name} could be taken`);
  return run(progress);
}

// Under the same words (the text before the counts), a count never goes back.
function countsGoOn(lines) {
  const last = new Map();
  for (const line of lines) {
    const m = /^(.*?)\s*(?:·\s*)?(\d+) of (\d+)/.exec(line);
    if (!m) continue;
    if ((last.get(m[1]) ?? -1) > Number(m[2])) return false;
    last.set(m[1], Number(m[2]));
  }
  return true;
}

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await run(record);
  await click(button("Index now"));
  const first = await passes("strip-finding-faces", /^Finding faces in Pictures · \d+ of \d+/m,
                             (t) => t.includes("62 files ready to search") &&
                               !new RegExp(PROGRESS, "m").test(t));
  check("the strip reads the files, then finds faces in the photos", first.some((l) =>
    /^Indexing Pictures · \d+ of 62/.test(l)) && first.some((l) => /^Finding faces in/.test(l)),
        first);
  if (!countsGoOn(first)) {
    // What the library says of its files, for the log of the failure.
    console.log("index issues:", JSON.stringify(await run("const done = arguments[0]; " +
      "window.__LUMETRA__.invoke('index_issues', {}).then(done, (e) => done(String(e)))")));
  }
  check("no count of the strip goes back under the same words", countsGoOn(first), first);

  // New photos, indexed from the folder's "Update" in Settings.
  for (let n = 1; n <= 40; ++n) {
    // Larger than the first ones, so that their faces pass lasts long enough to be seen.
    execFileSync("convert", ["-size", "2048x1024", "xc:blue", "-fill", "red", "-draw",
                             `rectangle 512,${256 + n},767,${511 + n}`, "-quality", "90",
                             join(library, `new ${n}.jpg`)]);
  }
  const origin = await run("arguments[0](location.origin)");
  await call("POST", `${s}/url`, { url: `${origin}/settings` });
  await until(pageText, (t) => t.includes(library) && t.includes("62 files"),
              "the folder in Settings");
  await run(record);
  const row = `//li[.//p[normalize-space(.)="${library}"]]`;
  await click(`${row}//button[normalize-space(.)="Update"]`);
  await run(`document.evaluate('${row}', document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, ` +
            "null).singleNodeValue.scrollIntoView({ block: 'center' }); arguments[0]()");
  const again = await passes("settings-finding-faces", /^Finding faces \d+ of \d+/m,
                             (t) => t.includes("102 files") && !new RegExp(PROGRESS, "m").test(t));
  // Only the new photos are read: the copies among the first ones had their text read then.
  const reading = again.filter((l) => /^Indexing \d+ of \d+/.test(l));
  check("the folder's line reads the 40 new files, then finds faces", reading.length > 0 &&
    reading.every((l) => /^Indexing \d+ of 40\b/.test(l)) &&
    again.some((l) => /^Finding faces \d+ of \d+/.test(l)), again);
  check("no count of the folder's line goes back under the same words", countsGoOn(again), again);

  // A search by the group photo: the face question over the photo's own results.
  await run("window.__LUMETRA__.__emit('open-image-search', " +
            `${JSON.stringify(join(library, "group.jpg"))}); arguments[0]()`);
  const results = "arguments[0]({ text: document.body.innerText, names: [...document." +
    "querySelectorAll('section[aria-label=\"Results\"] button[aria-label^=\"View \"]')]" +
    ".map((b) => b.getAttribute('aria-label').slice(5)) })";
  const shown = await until(results, (r) => r.text.includes("Who are you looking for?") &&
                            !r.text.includes("Searching…") && /\d+ results?/.test(r.text),
                            "the face question with the search's answer");
  await screenshot("face-question");
  check("the group photo's search lists the group photo itself", shown.names.includes("group.jpg") &&
        !shown.text.includes("Nothing similar"), shown);
} finally {
  await call("DELETE", s).catch(() => {});
}
