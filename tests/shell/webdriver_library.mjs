// Drives the real program through WebKitWebDriver over the library webdriver_library.sh made:
// indexing it from the start page's "Index now" until every file is counted, a typed word's
// results and their count, and the "Past week" filter leaving out the files changed weeks ago.
// Each step's window is saved as a screenshot into the work folder.
// Usage: node webdriver_library.mjs <lumetra binary> <driver port> <screenshot folder>
import { writeFileSync } from "node:fs";

import { check, open_session } from "./webdriver_client.mjs";

const [binary, port, shots] = process.argv.slice(2);

// The library's files, and which of them were last changed weeks ago.
const FILES = ["harbor red.jpg", "harbor green.jpg", "harbor sign.jpg", "harbor blue.jpg",
               "meadow.jpg", "harbor tour.mp4", "harbor notes.pdf"];
const OLD = ["harbor blue.jpg", "meadow.jpg"];
const WORD = "harbor";

const { call, run, s } = await open_session(binary, port);

// Polls `probe` (an async script's result) until `ok` holds of it. The deadline is generous:
// indexing runs the model over every file first.
async function until(probe, ok, what, tries = 1200) {
  let seen;
  for (let i = 0; i < tries; ++i) {
    seen = await run(probe);
    if (ok(seen)) return seen;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: last saw ${JSON.stringify(seen)}`);
}

async function screenshot(name) {
  const path = `${shots}/${name}.png`;
  writeFileSync(path, Buffer.from(await call("GET", `${s}/screenshot`), "base64"));
  console.log(`screenshot: ${path}`);
}

async function find(xpath) {
  return Object.values(await call("POST", `${s}/element`, { using: "xpath", value: xpath }))[0];
}

async function click(xpath) {
  await call("POST", `${s}/element/${await find(xpath)}/click`, {});
}

const button = (name) => `//button[@aria-label="${name}" or normalize-space(.)="${name}"]`;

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
} finally {
  await call("DELETE", s).catch(() => {});
}
