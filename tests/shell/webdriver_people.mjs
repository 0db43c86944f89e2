// Drives the real program through WebKitWebDriver over the library webdriver_people.sh made:
// indexing it from the start page's "Index now" until the faces are grouped into two people,
// the people page showing both tiles, one of them named on its page, the other renamed there to
// the same name in other letters, which offers the merge and, confirmed, lands on the remaining
// person's address, the viewer's P key showing the face boxes of a photo and the face's menu
// offering "Show Ann", and a pasted name too long for the core cut to the longest it stores. The
// people grid, the viewer with its boxes, the face's menu and the cut name are saved as
// screenshots into the work folder.
// Usage: node webdriver_people.mjs <lumetra binary> <driver port> <screenshot folder>
import { button, check, open_session, session_steps } from "./webdriver_client.mjs";

const [binary, port, shots] = process.argv.slice(2);

const session = await open_session(binary, port);
const { call, run, s } = session;
const { until, screenshot, find, click } = session_steps(session, shots);

async function keys(text) {
  const actions = [...text].flatMap((c) => [{ type: "keyDown", value: c },
                                             { type: "keyUp", value: c }]);
  await call("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
}

const pageText = "arguments[0](document.body.innerText)";
// The people the core lists, as the pages read them.
const people = "const done = arguments[0]; window.__LUMETRA__.invoke('people_list')" +
  ".then((list) => done(list.map((p) => ({ id: p.id, name: p.name, " +
  "photos: p.photoCount }))), (e) => done({ failed: String(e) }))";
// The address and the tiles of the people page (each tile is a link to its person).
const place = "arguments[0]({ path: location.pathname + location.search, tiles: [...document." +
  "querySelectorAll('main a[href^=\"/people/view?id=\"]')].map((a) => a.getAttribute('href')), " +
  "text: (document.querySelector('main') ?? document.body).innerText })";

try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  await until(pageText, (t) => t.includes("Index your library"), "the index step's card");
  await click(button("Index now"));

  // Indexing finds the six faces and groups them: three on blue, three on bright green.
  const found = await until(people, (list) => Array.isArray(list) && list.length === 2 &&
                            list.every((p) => p.photos === 3), "two people of three photos", 3000);
  check("the faces are grouped into two people", true, found);

  // The people page shows a tile for each.
  const origin = await run("arguments[0](location.origin)");
  await call("POST", `${s}/url`, { url: `${origin}/people` });
  const tileOf = (person) => `/people/view?id=${person.id}`;
  const grid = await until(place, (p) => p.path === "/people" &&
                           found.every((person) => p.tiles.includes(tileOf(person))),
                           "the people page with both tiles");
  check("the people page counts both people, each without a name", grid.text.includes("2 people") &&
        grid.text.split("Add name").length === 3, grid.text);
  await screenshot("people-grid");

  // Each person is named on its own page: the name is a button until clicked, then a field.
  // The first is named "Ann"; the second, renamed to "ann", is offered the merge with Ann.
  const [kept, merged] = found;
  const nameButton = '//main//header//button[normalize-space(.)="Add name"]';
  async function name(person, text) {
    await click(`//main//a[@href="${tileOf(person)}"]`);
    await until(place, (p) => p.path === tileOf(person) && p.text.includes("3 photos"),
                `the page of person ${person.id}`);
    await click(nameButton);
    await until("arguments[0](document.activeElement?.getAttribute('aria-label'))",
                (label) => label === "Name", "the name field, focused");
    const field = await find('//input[@role="combobox" and @aria-label="Name"]');
    await call("POST", `${s}/element/${field}/value`, { text: `${text}\uE007` });
  }
  await name(kept, "Ann");
  await until("arguments[0](document.querySelector('main header button')?.innerText.trim())",
              (shown) => shown === "Ann", "the first person's page under its new name");
  check("the core names the first person Ann", true,
        await until(people, (list) => list.some((p) => p.id === kept.id && p.name === "Ann"),
                    "Ann in the core's list"));
  await click('//main//a[@href="/people"]');
  await until(place, (p) => p.path === "/people" && p.tiles.length === 2 &&
              p.text.includes("Ann"), "the people page again, with Ann");
  await name(merged, "ann");
  const offer = await until("arguments[0](document.querySelector('[role=\"alertdialog\"]')" +
                            "?.innerText ?? '')", (t) => t.includes("Merge with Ann?"),
                            "the merge offer");
  check('renaming to another person\'s name offers "Merge with Ann?"', true, offer);
  await screenshot("person-merge-offer");
  await click('//*[@role="alertdialog"]//button[normalize-space(.)="Merge"]');
  const landed = await until(place, (p) => p.path === tileOf(kept) &&
                             p.text.includes("6 photos"), "the remaining person's page");
  check("confirming lands on the remaining person's address with every photo", true, landed.path);
  const after = await run(people);
  check("the core keeps one person, Ann", after.length === 1 && after[0].id === kept.id &&
        after[0].name === "Ann", after);

  // A photo of the person in the viewer: P shows its face box with the person's name.
  await until("arguments[0](document.querySelectorAll('main button[aria-label^=\"View \"]')" +
              ".length)", (n) => n === 6, "the six photos of the remaining person");
  await click('(//main//button[starts-with(@aria-label, "View ")])[1]');
  await until("arguments[0](!!document.querySelector('[role=\"dialog\"] img'))", (v) => v,
              "the viewer");
  await keys("p");
  // Each box as its chip's text and its button's label ("Ann's face").
  const boxes = "arguments[0]([...document.querySelectorAll('[role=\"dialog\"] " +
    "[data-face-box]')].map((b) => b.innerText + '|' + " +
    "(b.querySelector('[aria-label]')?.getAttribute('aria-label') ?? '')))";
  const shown = await until(boxes, (b) => b.length === 1, "the face box after P");
  check("P shows the photo's face, named Ann", shown[0] === "Ann|Ann's face", shown);
  await screenshot("viewer-faces");

  // The face's menu names the person as one sentence: "Show Ann", one space's width between the
  // word and the name, which the menu row's gap would otherwise widen.
  await click('//*[@role="dialog"]//button[@aria-label="Ann\'s face"]');
  const spacing = "const item = [...document.querySelectorAll('[role=\"menuitem\"]')].find((i) " +
    "=> i.textContent.startsWith('Show')); if (!item) return arguments[0](null); const walk = " +
    "document.createTreeWalker(item, NodeFilter.SHOW_TEXT); const word = walk.nextNode(); " +
    "const r = document.createRange(); r.setStart(word, 0); r.setEnd(word, 4); const ctx = " +
    "document.createElement('canvas').getContext('2d'); ctx.font = getComputedStyle(item).font; " +
    "arguments[0]({ text: item.textContent, gap: item.querySelector('bdi')." +
    "getBoundingClientRect().left - r.getBoundingClientRect().right, space: " +
    "ctx.measureText(' ').width })";
  const menu = await until(spacing, (m) => m !== null, "the face's menu");
  check('the face menu says "Show Ann" with one space', menu.text === "Show Ann" &&
        menu.gap > 0 && menu.gap < 1.5 * menu.space, menu);
  await screenshot("face-menu");
  await keys("\uE00C");
  await until("arguments[0](document.querySelectorAll('[role=\"menuitem\"]').length)",
              (n) => n === 0, "the face's menu closed");
  await keys("\uE00C");
  await until("arguments[0](!document.querySelector('[role=\"dialog\"] img'))", (v) => v,
              "the viewer closed");

  // A pasted name past the longest the core stores is cut to it in the field, counted as the
  // core counts (an emoji is one character, two UTF-16 units), and the cut name is stored.
  await click('//main//header//button[normalize-space(.)="Ann"]');
  await until("arguments[0](document.activeElement?.getAttribute('aria-label'))",
              (label) => label === "Name", "the name field, focused");
  const pasted = "document.execCommand('selectAll'); document.execCommand('insertText', false, " +
    "'\u{1F600}'.repeat(250)); const f = document.activeElement; arguments[0]({ points: " +
    "[...f.value].length, units: f.value.length, note: f.parentElement.querySelector(" +
    "'[role=\"status\"]')?.textContent })";
  const field = await run(pasted);
  check("the pasted name is cut to 200 characters, saying so",
        field.points === 200 && field.units === 400 &&
        field.note === "A name can be at most 200 characters.", field);
  await screenshot("person-name-limit");
  await keys("\uE007");
  const stored = await until(people, (list) => [...(list[0]?.name ?? "")].length === 200,
                             "the 200-emoji name in the core's list");
  check("the core stores the name the field held", stored[0].name === "\u{1F600}".repeat(200),
        stored);
  const toasts = await run("arguments[0](document.querySelector('[data-sonner-toast]')" +
                           "?.textContent ?? '')");
  check("no error is shown", toasts === "", toasts);
} finally {
  await call("DELETE", s).catch(() => {});
}
