// Drives the real program through WebKitWebDriver over the library webdriver_people.sh made:
// indexing it from the start page's "Index now" until the faces are grouped into two people,
// the people page showing both tiles, one of them named on its page, the other renamed there to
// the same name in other letters, which offers the merge and, confirmed, lands on the remaining
// person's address, and the viewer's P key showing the face boxes of a photo. The people grid
// and the viewer with its boxes are saved as screenshots into the work folder.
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
} finally {
  await call("DELETE", s).catch(() => {});
}
