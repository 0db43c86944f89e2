// Drives the real program through WebKitWebDriver over the library webdriver_orientation.sh made,
// photos stored on their side with an orientation of 6: indexed from the start page's "Index
// now", each one's thumbnail in the results grid stands upright (portrait), the viewer's face box
// lies over the face's place in the upright photo (also where the tag is in a second Exif block), and the PNG and the WebP, whose tag the web
// view ignores, and the TIFF, which it cannot draw, are drawn upright all the same. What the window shows is read from its
// screenshots, saved into the work folder.
// Usage: node webdriver_orientation.mjs <lumetra binary> <driver port> <work folder>
import { execFileSync } from "node:child_process";

import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, work] = process.argv.slice(2);

// Upright, every photo is 128 × 256.
const UPRIGHT = { width: 128, height: 256 };
// The second has its tag in a second Exif block, after one without it.
const FACES = ["portrait face.jpg", "portrait face second exif.jpg"];
// The stand-in detector's box around the red square at x 64 to 95, y 64 to 95: 48 pixels wide
// and high, centred on the square's cell, as fractions of the upright photo.
const BOX = { x: 56 / 128, y: 56 / 256, w: 48 / 128, h: 48 / 256 };
// The quadrants of the upright PNG, WebP and TIFF, at the centre of each: [fraction x, y, colour].
const QUADRANTS = [[0.25, 0.25, "cyan"], [0.75, 0.25, "blue"], [0.25, 0.75, "black"],
                   [0.75, 0.75, "lime"]];
const COLOURS = { red: [255, 0, 0], blue: [0, 0, 255], lime: [0, 255, 0], cyan: [0, 255, 255],
                  black: [0, 0, 0] };
const QUADRANT_NAMES = ["portrait quadrants.png", "portrait quadrants.webp",
                        "portrait quadrants.tif"];
const NAMES = [...FACES, ...QUADRANT_NAMES];

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, click } = session_steps(session, work);

async function keys(text) {
  const actions = [...text].flatMap((c) => [{ type: "keyDown", value: c },
                                             { type: "keyUp", value: c }]);
  await call("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
}

// The colour of the screenshot `name` at window point (x, y), as ImageMagick reads it.
function colourAt(name, x, y) {
  const pixel = execFileSync("convert", [`${work}/${name}.png`, "-crop",
                                         `1x1+${Math.round(x)}+${Math.round(y)}`, "+repage",
                                         "-depth", "8", "txt:-"], { encoding: "utf8" });
  return /\((\d+),(\d+),(\d+)/.exec(pixel).slice(1, 4).map(Number);
}
// Whether `seen` is `colour`, within what JPEG compression changes.
const near = (seen, colour) => seen.every((v, i) => Math.abs(v - COLOURS[colour][i]) < 60);

const pageText = "arguments[0](document.body.innerText)";
// The natural size of each result's thumbnail, once all have loaded.
const thumbnails = "arguments[0](Object.fromEntries([...document.querySelectorAll(" +
  "'section[aria-label=\"Results\"] li')].map((li) => [li.querySelector('button[aria-label^=" +
  "\"View \"]')?.getAttribute('aria-label').slice(5), li.querySelector('img')]).filter(([n, i]) " +
  "=> n && i && i.complete && i.naturalWidth > 0).map(([n, i]) => [n, [i.naturalWidth, " +
  "i.naturalHeight]])))";
// The viewer's photo: its title, the full picture's natural size once loaded and the rectangle
// it is drawn in, and the face boxes' rectangles.
const rect = (e) => `(({ left, top, width, height }) => ({ left, top, width, height }))(${e}` +
  ".getBoundingClientRect())";
const viewer = "const d = document.querySelector('[role=\"dialog\"]'); " +
  "const full = d && [...d.querySelectorAll('img')].find((i) => i.src.startsWith('asset:') && " +
  "decodeURIComponent(i.src).endsWith('/' + d.querySelector('h2').textContent)); " +
  "arguments[0](d && full && full.complete && full.naturalWidth > 0 ? { title: " +
  "d.querySelector('h2').textContent, width: full.naturalWidth, height: full.naturalHeight, " +
  `drawn: ${rect("full")}, boxes: [...d.querySelectorAll('[data-face-box]')].map((b) => ` +
  `${rect("b")}) } : null)`;
const noDialog = "arguments[0](!document.querySelector('[role=\"dialog\"]'))";

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await click(button("Index now"));
  await until(pageText, (t) => t.includes("6 files ready to search") && !/Indexing/.test(t),
              "every file indexed", 3000);

  // The results grid: every thumbnail is taller than wide. On a loaded machine the first keys
  // can go before the field takes them: the word is typed again until the field holds it.
  const field = "arguments[0](document.querySelector(\"input[aria-label='Search']\")?.value)";
  for (let attempt = 0; (await run(field)) !== "portrait"; ++attempt) {
    if (attempt === 5) throw new Error(`the search field holds ${JSON.stringify(await run(field))}`);
    await click("//input[@aria-label='Search']");
    await call("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions: [
      { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "a" },
      { type: "keyUp", value: "a" }, { type: "keyUp", value: "\uE009" },
      { type: "keyDown", value: "\uE003" }, { type: "keyUp", value: "\uE003" }] }] });
    await keys("portrait");
  }
  const thumbs = await until(thumbnails, (t) => NAMES.every((n) => t[n]),
                             "the five thumbnails loaded");
  await screenshot("results");
  check("every thumbnail in the grid stands upright",
        NAMES.every((n) => thumbs[n][1] > thumbs[n][0]), thumbs);

  // Each photo with the face, and P: its box over the square, where the upright photo has it.
  for (const [i, face] of FACES.entries()) {
    await click(button(`View ${face}`));
    await until(viewer, (v) => v?.title === face, `the viewer with ${face}'s full picture`);
    await keys("p");
    const shown = await until(viewer, (v) => v?.title === face && v.boxes.length === 1,
                              `the face box of ${face} after P`);
    const shot = `viewer-face-${i}`;
    await screenshot(shot);
    const seen = await run(viewer);
    check(`the web view draws ${face} upright`,
          seen.width === UPRIGHT.width && seen.height === UPRIGHT.height, seen);
    const { drawn } = seen;
    const [box] = seen.boxes;
    const expected = { left: drawn.left + BOX.x * drawn.width,
                       top: drawn.top + BOX.y * drawn.height, width: BOX.w * drawn.width,
                       height: BOX.h * drawn.height };
    // Within a pixel and a hundredth of the picture, for rounding.
    const slack = 1 + 0.01 * drawn.height;
    check(`the face box of ${face} lies where the face is in the upright photo`,
          Object.keys(expected).every((k) => Math.abs(box[k] - expected[k]) <= slack),
          { box, expected, shown });
    const centre = colourAt(shot, box.left + box.width / 2, box.top + box.height / 2);
    check(`the face of ${face} is under the box's centre in the screenshot`,
          near(centre, "red"), centre);
    await click(`//*[@role="dialog"]${button("Close")}`);
    await until(noDialog, (gone) => gone, `the viewer of ${face} closes`);
  }

  // The PNG and the WebP, whose tags the web view ignores, and the TIFF, which it cannot draw,
  // are drawn from upright views.
  for (const name of QUADRANT_NAMES) {
    await click(button(`View ${name}`));
    await until(viewer, (v) => v?.title === name, `the viewer with ${name}'s full picture`);
    const shot = `viewer-${name.split(".").pop()}`;
    await screenshot(shot);
    const picture = await run(viewer);
    check(`${name}'s full picture is upright`,
          picture.width === UPRIGHT.width && picture.height === UPRIGHT.height, picture);
    const colours = QUADRANTS.map(([fx, fy]) => colourAt(shot, picture.drawn.left +
                                                         fx * picture.drawn.width,
                                                         picture.drawn.top +
                                                         fy * picture.drawn.height));
    check(`${name} shows its quadrants where the upright photo has them`,
          QUADRANTS.every(([, , colour], i) => near(colours[i], colour)), colours);
    await click(`//*[@role="dialog"]${button("Close")}`);
    await until(noDialog, (gone) => gone, `the viewer of ${name} closes`);
  }
} catch (e) {
  // What the window showed when the step failed, for whoever reads the log.
  await screenshot("failed").catch(() => {});
  console.error(await run(pageText).catch(() => "(no page text)"));
  throw e;
} finally {
  await call("DELETE", s).catch(() => {});
}
