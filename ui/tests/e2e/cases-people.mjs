// The browser cases of the people pages (/people, /people/view), the face layer of the viewer
// and the People settings, on the fake core of a ready library with People on unless a case
// says otherwise. Every text asserted is one of the pages' own, fixed texts.

import {
  VIDEO_OFF,
  button,
  callsOf,
  emit,
  expect,
  framedAndShows,
  menuButton,
  pictureData,
  readyLibrary,
  setAnswer,
  searchHit,
  shows,
  waitForCall,
  waitForCalls,
} from "./support.mjs";

const MB = 1_000_000;

export const FACE_TIER = (more = {}) => ({
  tier: "compact",
  sizeBytes: 40 * MB,
  downloadedBytes: 40 * MB,
  installed: true,
  resumable: false,
  readyFiles: 2,
  totalFiles: 2,
  ...more,
});

export const facesStatus = (more = {}, tier = {}) => ({
  enabled: true,
  tier: "compact",
  downloading: null,
  tiers: [FACE_TIER(tier)],
  facesFound: 12,
  photosScanned: 5,
  videosScanned: 0,
  modelsBytes: 40 * MB,
  dataBytes: 2 * MB,
  ...more,
});

export const person = (id, name, more = {}) => ({
  id,
  name,
  coverFaceId: id * 10,
  cover: pictureData(id, 96, 96),
  hidden: false,
  photoCount: 2,
  videoCount: 0,
  reviewCount: 0,
  ...more,
});

const ANA = person(1, "Ana", { photoCount: 1 });
const NOBODY = person(2, null, { photoCount: 2, videoCount: 1 });
const BEA = person(3, "Bea", { photoCount: 12_345, reviewCount: 2 });

export function peopleAnswers(changes = {}, { people = true } = {}) {
  return readyLibrary(
    { people },
    {
      faces_status: facesStatus(),
      people_list: [ANA, NOBODY, BEA],
      review_queue: [],
      ...changes,
    },
  );
}

async function openPeople(env, changes, options) {
  const opened = await env.open("/people", {
    fake: { label: "main", answers: peopleAnswers(changes, options) },
  });
  await opened.page.getByRole("heading", { name: "People", exact: true, level: 1 }).waitFor();
  return opened;
}

const avatarLink = (page, name) => page.getByRole("link", { name, exact: true });
const box = (page, name) => page.getByRole("checkbox", { name, exact: true });

async function openPerson(env, id, changes = {}) {
  const opened = await env.open(`/people/view?id=${id}`, {
    fake: { label: "main", answers: peopleAnswers({ search_files: [], ...changes }) },
  });
  await button(opened.page, "People")
    .or(opened.page.getByRole("link", { name: "People" }))
    .first()
    .waitFor();
  return opened;
}

const nameField = (page) => page.getByRole("combobox", { name: "Name", exact: true });

const reviewFace = (faceId, personId, personName) => ({
  faceId,
  personId,
  personName,
  score: 0.7,
  fileId: 4,
  crop: pictureData(faceId, 64, 64),
});

const faceBox = (faceId, fileId, [x, y, w, h], personId, personName) => ({
  faceId,
  fileId,
  x,
  y,
  w,
  h,
  personId,
  personName,
  crop: pictureData(faceId, 64, 64),
});

const video = (id, moments) =>
  searchHit(id, {
    name: `clip-${id}.mp4`,
    path: `/home/user/Pictures/clip-${id}.mp4`,
    kind: "video",
    durationMs: 95_000,
    thumb: pictureData(id),
    moments,
  });

export const CASES = {
  async "people: People off shows its card and asks for no people"(env) {
    const { page } = await openPeople(env, {}, { people: false });
    await shows(page, "People is off");
    expect(
      "the page's and the card's text",
      (await page.getByText("Group photos by the people in them.", { exact: true }).count()) === 2,
      "the description twice",
    );
    await button(page, "Turn on People").waitFor();
    expect("the frame stands", await framedAndShows(page, "People is off"));
    expect("no people list while off", (await callsOf(page, "people_list")).length === 0);
    await env.shot(page);
  },

  async "people: Turn on People turns it on on the page and offers the download"(env) {
    const missing = { installed: false, downloadedBytes: 0, readyFiles: 0 };
    const { page } = await openPeople(
      env,
      { faces_status: facesStatus({ enabled: false, facesFound: 0 }, missing) },
      { people: false },
    );
    await setAnswer(page, "set_people_enabled", {
      ...peopleAnswers().get_settings,
      peopleEnabled: true,
    });
    await setAnswer(page, "faces_status", facesStatus({ facesFound: 0 }, missing));
    await button(page, "Turn on People").click();
    await shows(page, "Get People ready", "A one-time 40 MB download, then People works offline.");
    const [sent] = await callsOf(page, "set_people_enabled");
    expect("People on", sent?.enabled === true, sent);
    expect("still on the people page", new URL(page.url()).pathname === "/people", page.url());
    expect("the download is offered, not started", await button(page, "Download").isVisible());
    expect("nothing downloads yet", (await callsOf(page, "download_face_models")).length === 0);
    await env.shot(page);
  },

  async "people: the face models' download follows its progress"(env) {
    const { page } = await openPeople(env, {
      faces_status: facesStatus(
        { downloading: "compact" },
        { installed: false, downloadedBytes: 10 * MB, readyFiles: 0 },
      ),
    });
    await shows(page, "Get People ready", "A one-time 40 MB download, then People works offline.");
    const bar = page.getByRole("progressbar", { name: "Get People ready" });
    await page.waitForFunction(
      () => document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") === "25",
    );
    await emit(page, "face-download-progress", {
      tier: "compact",
      downloadedBytes: 30 * MB,
      totalBytes: 40 * MB,
    });
    await page.waitForFunction(
      () => document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") === "75",
    );
    expect("the bar", (await bar.count()) === 1);
    await setAnswer(page, "cancel_model_download", null);
    await button(page, "Cancel").click();
    await waitForCall(page, "cancel_model_download");

    const waiting = (
      await openPeople(env, {
        faces_status: facesStatus({}, { installed: false, downloadedBytes: 0, readyFiles: 0 }),
      })
    ).page;
    await shows(waiting, "Get People ready");
    await setAnswer(waiting, "download_face_models", null);
    await setAnswer(waiting, "faces_status", facesStatus());
    await button(waiting, "Download").click();
    await avatarLink(waiting, "Ana").waitFor();
    const [args] = await callsOf(waiting, "download_face_models");
    expect("the tier downloaded", args.tier === "compact", args);
  },

  async "people: the grid, its counts and its texts"(env) {
    const { page } = await openPeople(env, {
      review_queue: [
        {
          faceId: 91,
          personId: 3,
          personName: "Bea",
          score: 0.8,
          fileId: 5,
          crop: pictureData(9, 64, 64),
        },
      ],
    });
    await avatarLink(page, "Ana").waitFor();
    await shows(
      page,
      "3 people",
      "1 photo",
      "2 photos · 1 video",
      "12,345 photos",
      "Unnamed",
      "Add name",
    );
    await avatarLink(page, "Unnamed person").waitFor();
    expect(
      "the person's address",
      (await avatarLink(page, "Bea").getAttribute("href")) === "/people/view?id=3",
    );
    expect(
      "no hidden switch without hidden people",
      (await page.getByRole("switch").count()) === 0,
    );
    expect("no selection bar", (await page.getByText("0 selected").count()) === 0);
    await button(page, "Review 1").waitFor();
    const [queueArgs] = await callsOf(page, "review_queue");
    expect("everybody's queue has no personId", !("personId" in queueArgs), queueArgs);
    await env.shot(page);
  },

  async "people: all hidden shows the count 0 and the switch, then the people faded"(env) {
    const { page } = await openPeople(env, {
      people_list: [person(1, "Ana", { hidden: true }), person(2, null, { hidden: true })],
    });
    await shows(page, "0 people");
    const hidden = page.getByRole("switch", { name: "Show hidden", exact: true });
    expect("the switch is off", (await hidden.getAttribute("aria-checked")) === "false");
    expect("no tile links", (await avatarLink(page, "Ana").count()) === 0);
    await hidden.click();
    await avatarLink(page, "Ana").waitFor();
    await shows(page, "2 people");
    const faded = await avatarLink(page, "Ana").locator("span").first().getAttribute("class");
    expect("hidden people are faded", faded.includes("opacity-60"), faded);
  },

  async "people: one selected cannot merge; a named and an unnamed one merge named first"(env) {
    const { page } = await openPeople(env, { merge_people: 1 });
    await avatarLink(page, "Ana").waitFor();
    await box(page, "Select unnamed person").click();
    await shows(page, "1 selected");
    expect("merge needs two", await button(page, "Merge").isDisabled());
    // With a selection, a click on a face selects it instead of opening the person.
    await avatarLink(page, "Ana").click();
    await shows(page, "2 selected");
    expect("still on the people page", new URL(page.url()).pathname === "/people", page.url());
    expect(
      "the box shows the choice",
      (await box(page, "Select Ana").getAttribute("aria-checked")) === "true",
    );
    await button(page, "Merge").click();
    const dialog = page.getByRole("alertdialog");
    await shows(dialog, "Merge 2 people?", "Their photos will be shown as one person.", "Cancel");
    await env.shot(page);
    await dialog.getByRole("button", { name: "Merge", exact: true }).click();
    await waitForCall(page, "merge_people");
    const [args] = await callsOf(page, "merge_people");
    expect("the named person remains", JSON.stringify(args.ids) === "[1,2]", args);
    await page.getByText("2 selected").waitFor({ state: "detached" });

    await box(page, "Select Bea").click();
    await button(page, "Clear selection").click();
    await page.getByText("1 selected").waitFor({ state: "detached" });
  },

  async "people: the review button goes, and its dialog closes, after the last answer"(env) {
    const face = (faceId, personId, personName) => ({
      faceId,
      personId,
      personName,
      score: 0.7,
      fileId: 4,
      crop: pictureData(faceId, 64, 64),
    });
    const { page } = await openPeople(env, {
      review_queue: [face(71, 1, "Ana"), face(72, 2, null)],
      answer_review: null,
    });
    await button(page, "Review 2").click();
    const dialog = page.getByRole("dialog");
    await shows(
      dialog,
      "Review",
      "Confirm faces so their photos are grouped correctly.",
      "Is this Ana?",
      "Is this the same person?",
    );
    await env.shot(page);
    await setAnswer(page, "review_queue", [face(72, 2, null)]);
    await dialog.getByRole("button", { name: "Yes, it's Ana", exact: true }).click();
    await dialog.getByText("Is this Ana?").waitFor({ state: "detached" });
    await setAnswer(page, "review_queue", []);
    await dialog.getByRole("button", { name: "Not this person", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await button(page, "Review 1").waitFor({ state: "detached" });
    const answers = await callsOf(page, "answer_review");
    expect(
      "the answers",
      JSON.stringify(answers) ===
        JSON.stringify([
          { faceId: 71, personId: 1, yes: true },
          { faceId: 72, personId: 2, yes: false },
        ]),
      answers,
    );
    expect("no Review button", (await page.getByRole("button", { name: /^Review/ }).count()) === 0);
  },

  async "people: an empty library has no people yet"(env) {
    const { page } = await openPeople(env, { people_list: [] });
    await shows(page, "No people yet", "People appear here as faces are found in your photos.");
    await waitForCalls(page, "people_list", 1);
  },

  async "person: a missing, malformed or merged-away id is not found"(env) {
    for (const id of ["0", "abc", "7.5", "999"]) {
      const { page } = await openPerson(env, id);
      await shows(page, "Person not found", "This person is no longer in your library.");
      const link = page.getByRole("link", { name: "Show people", exact: true });
      expect("back to the people", (await link.getAttribute("href")) === "/people");
    }
  },

  async "person: a name another person has offers a merge that replaces the address"(env) {
    const { page } = await openPeople(env, { rename_person: 1, merge_people: 1, search_files: [] });
    await avatarLink(page, "Unnamed person").click();
    await page.waitForURL(/\/people\/view\?id=2$/);
    await shows(page, "2 photos · 1 video");
    await button(page, "Add name").click();
    expect("the placeholder", (await nameField(page).getAttribute("placeholder")) === "Add name");
    await nameField(page).fill("ana");
    await page.getByRole("option", { name: "Ana", exact: true }).waitFor();
    await nameField(page).press("Enter");
    const dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Merge with Ana?",
      "Ana is already in People. Merging shows their photos as one person.",
    );
    const [renamed] = await callsOf(page, "rename_person");
    expect("the name as typed", JSON.stringify(renamed) === '{"id":2,"name":"ana"}', renamed);
    await dialog.getByRole("button", { name: "Merge", exact: true }).click();
    await page.waitForURL(/\/people\/view\?id=1$/);
    const [merged] = await callsOf(page, "merge_people");
    expect("the other person remains", JSON.stringify(merged.ids) === "[1,2]", merged);
    await page.goBack();
    await page.waitForURL(/\/people$/);
  },

  async "person: an unchanged, blank-padded or escaped name sends nothing"(env) {
    const { page } = await openPerson(env, 1, { rename_person: null });
    await button(page, "Ana").click();
    await nameField(page).press("Enter");
    await button(page, "Ana").click();
    await nameField(page).fill("  Ana ");
    await nameField(page).press("Enter");
    await button(page, "Ana").click();
    await nameField(page).fill("Bob");
    await nameField(page).press("Escape");
    await button(page, "Ana").click();
    await nameField(page).fill("be");
    await page.getByRole("option", { name: "Bea", exact: true }).click();
    await waitForCall(page, "rename_person");
    const sent = await callsOf(page, "rename_person");
    expect("only the chosen suggestion", JSON.stringify(sent) === '[{"id":1,"name":"Bea"}]', sent);
  },

  async "person: videos with their moments, photos, and a search within the person"(env) {
    const moments = [1000, 5000, 9000, 20_000, 31_000, 45_000, 61_000];
    const photo = (id) => searchHit(id, { thumb: pictureData(id), faceId: id * 100 });
    const { page } = await openPerson(env, 1, {
      search_files: [video(50, moments), photo(1), photo(2)],
      remove_face_from_person: null,
    });
    const videos = page.getByRole("region", { name: "Videos", exact: true });
    await shows(videos, "7 moments", "1:35");
    await shows(page, "Photos");
    const momentButtons = () => page.getByRole("button", { name: /^Play from / }).count();
    expect("four moments first", (await momentButtons()) === 4, "four");
    await page.getByRole("button", { name: "Show 3 more", exact: true }).click();
    expect("then all seven", (await momentButtons()) === 7, "seven");
    const [first] = await callsOf(page, "search_files");
    expect(
      "the person's request",
      JSON.stringify(first) ===
        '{"request":{"type":"person","id":1},"filters":{"personIds":[1]},"limit":5000}',
      first,
    );
    expect(
      "the placeholder",
      (await page
        .getByRole("textbox", { name: "Search this person's photos" })
        .getAttribute("placeholder")) === "Search photos of Ana",
    );
    await env.shot(page);
    await page.getByRole("button", { name: "Not this person", exact: true }).first().click();
    await waitForCall(page, "remove_face_from_person");
    const [removed] = await callsOf(page, "remove_face_from_person");
    expect("the hit's face", removed.faceId === 100, removed);

    await page.getByRole("textbox", { name: "Search this person's photos" }).fill("beach");
    await page.waitForFunction(() =>
      window.__FAKE__.calls.some(
        (c) => c.name === "search_files" && c.args.request.type === "text",
      ),
    );
    const text = (await callsOf(page, "search_files")).find((a) => a.request.type === "text");
    expect(
      "a text search without a limit",
      JSON.stringify(text) ===
        '{"request":{"type":"text","query":"beach"},"filters":{"personIds":[1]}}',
      text,
    );
    await shows(page, "7 moments");
    expect(
      "no Not this person while searching",
      (await page.getByRole("button", { name: "Not this person", exact: true }).count()) === 0,
    );
    await button(page, "Clear search").click();

    await setAnswer(page, "search_files", []);
    await emit(page, "people-changed");
    await shows(page, "No matches", "Try another word or file type.");
  },

  async "person: the More menu chooses a cover, merges and hides"(env) {
    const face = (faceId) => ({
      faceId,
      fileId: faceId,
      x: 0.1,
      y: 0.1,
      w: 0.2,
      h: 0.2,
      personId: 2,
      personName: null,
      crop: pictureData(faceId, 64, 64),
    });
    const { page } = await openPerson(env, 2, {
      person_faces: [face(20), face(21)],
      set_cover: null,
      set_person_hidden: null,
      merge_people: 3,
    });
    await button(page, "More").click();
    await page.getByRole("menuitem", { name: "Choose cover", exact: true }).click();
    const cover = page.getByRole("dialog");
    await shows(cover, "Choose cover", "Pick the face shown for this person.");
    const choices = cover.getByRole("button", { name: "Use as cover", exact: true });
    await choices.nth(1).waitFor();
    expect("the cover is pressed", (await choices.nth(0).getAttribute("aria-pressed")) === "true");
    expect("the other is not", (await choices.nth(1).getAttribute("aria-pressed")) === "false");
    const [facesArgs] = await callsOf(page, "person_faces");
    expect("no limit", JSON.stringify(facesArgs) === '{"personId":2}', facesArgs);
    await choices.nth(1).click();
    await cover.waitFor({ state: "detached" });
    const [setCover] = await callsOf(page, "set_cover");
    expect("the cover sent", JSON.stringify(setCover) === '{"personId":2,"faceId":21}', setCover);

    await button(page, "More").click();
    await page.getByRole("menuitem", { name: "Hide", exact: true }).click();
    await waitForCall(page, "set_person_hidden");
    const [hidden] = await callsOf(page, "set_person_hidden");
    expect("hidden", JSON.stringify(hidden) === '{"personId":2,"hidden":true}', hidden);

    await button(page, "More").click();
    await page.getByRole("menuitem", { name: "Merge…", exact: true }).click();
    const merge = page.getByRole("dialog");
    await shows(merge, "Merge", "Choose who this person is the same as.", "Ana", "1 photo", "Bea");
    await merge.getByRole("button", { name: /^Bea/ }).click();
    await page.waitForURL(/\/people\/view\?id=3$/);
    const [merged] = await callsOf(page, "merge_people");
    expect("the named person first", JSON.stringify(merged.ids) === "[3,2]", merged);
  },

  async "person: the faces to review for one person"(env) {
    const queue = Array.from({ length: 7 }, (_, i) => reviewFace(80 + i, 1, "Ana"));
    const { page } = await openPerson(env, 1, { review_queue: queue });
    const strip = page.getByRole("region", { name: "Is this Ana?", exact: true });
    await shows(strip, "7 faces to review");
    expect(
      "six faces in the strip",
      (await strip.getByRole("button", { name: "Yes, it's Ana", exact: true }).count()) === 6,
    );
    const [args] = await callsOf(page, "review_queue");
    expect("the person's queue", args.personId === 1, args);
    await strip.getByRole("button", { name: "Review all", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await shows(dialog, "Is this Ana?", "Confirm faces so their photos are grouped correctly.");
    expect(
      "all seven in the dialog",
      (await dialog.getByRole("button", { name: "Yes, it's Ana", exact: true }).count()) === 7,
    );
  },

  async "viewer: P shows the faces of the picture, with their menus"(env) {
    const { page } = await openPerson(env, 1, {
      search_files: [searchHit(7, { thumb: pictureData(7, 800, 600), faceId: 700 })],
      faces_in_file: [
        faceBox(700, 7, [0.15, 0.2, 0.2, 0.3], 1, "Ana"),
        faceBox(701, 7, [0.6, 0.25, 0.18, 0.26], null, null),
      ],
      assign_face: 3,
      dismiss_face: null,
    });
    await page
      .getByRole("button", { name: /^View photo-7\.jpg/ })
      .first()
      .click();
    const viewer = page.getByRole("dialog");
    await button(viewer, "Show faces").waitFor();
    expect("faces start off", (await callsOf(page, "faces_in_file")).length === 0);
    await page.keyboard.press("p");
    await button(viewer, "Ana's face").waitFor();
    await button(viewer, "Face").waitFor();
    expect(
      "the toggle is pressed",
      (await button(viewer, "Hide faces").getAttribute("aria-pressed")) === "true",
    );
    await shows(viewer, "Ana");
    const [asked] = await callsOf(page, "faces_in_file");
    expect("the shown file's faces", asked.fileId === 7, asked);
    await env.shot(page, "-boxes");

    await button(viewer, "Ana's face").click();
    const menu = page.getByRole("menu");
    for (const entry of ["Show Ana", "Not this person", "New person", "Remove face"]) {
      await menu.getByRole("menuitem", { name: entry, exact: true }).waitFor();
    }
    await menu.getByRole("menuitem", { name: "Assign to…", exact: true }).click();
    const sub = page.getByRole("menu").last();
    await sub.getByRole("menuitem", { name: "Unnamed person", exact: true }).waitFor();
    expect(
      "not to the face's own person",
      (await sub.getByRole("menuitem", { name: "Ana", exact: true }).count()) === 0,
    );
    await env.shot(page, "-menu");
    await sub.getByRole("menuitem", { name: "Bea", exact: true }).click();
    await waitForCall(page, "assign_face");
    const [assigned] = await callsOf(page, "assign_face");
    expect(
      "assigned to Bea",
      JSON.stringify(assigned) === '{"faceId":700,"target":{"type":"person","id":3}}',
      assigned,
    );
    expect("the viewer stays", (await viewer.count()) === 1);

    await button(viewer, "Face").click();
    expect(
      "no show entry for an unassigned face",
      (await page.getByRole("menuitem", { name: /^Show/ }).count()) === 0,
    );
    await page.getByRole("menuitem", { name: "Remove face", exact: true }).click();
    await waitForCall(page, "dismiss_face");

    await page.keyboard.press("P");
    await button(viewer, "Show faces").waitFor();
    expect("the boxes go", (await button(viewer, "Ana's face").count()) === 0);
    await page.keyboard.press("p");
    await viewer.getByText("Ana", { exact: true }).click();
    await page.waitForURL(/\/people\/view\?id=1$/);
    await viewer.waitFor({ state: "detached" });
  },

  async "viewer: a drawn face is saved, and its menu opens by itself"(env) {
    const { page } = await openPerson(env, 1, {
      search_files: [searchHit(8, { thumb: pictureData(8, 800, 600) })],
      faces_in_file: [],
      add_face: faceBox(800, 8, [0.1, 0.1, 0.1, 0.1], null, null),
      assign_face: 9,
    });
    await page
      .getByRole("button", { name: /^View photo-8\.jpg/ })
      .first()
      .click();
    const viewer = page.getByRole("dialog");
    await button(viewer, "Add face").click();
    await shows(viewer, "Drag around a face to add it.");
    const drawer = page.locator("[data-face-drawer]");
    const box = await drawer.boundingBox();
    const drag = async (x0, y0, x1, y1) => {
      await page.mouse.move(box.x + x0, box.y + y0);
      await page.mouse.down();
      await page.mouse.move(box.x + (x0 + x1) / 2, box.y + (y0 + y1) / 2);
      await page.mouse.move(box.x + x1, box.y + y1);
      await page.mouse.up();
    };
    await drag(50, 50, 60, 90);
    // The core lists the new face among the picture's once it is added.
    await setAnswer(page, "faces_in_file", [faceBox(800, 8, [0.1, 0.1, 0.1, 0.1], null, null)]);
    await drag(box.width - 60, 20, box.width + 200, 120);
    await waitForCall(page, "add_face");
    const [added] = await callsOf(page, "add_face");
    expect("one face added, the small drag not", (await callsOf(page, "add_face")).length === 1);
    expect("for the shown file", added.fileId === 8, added);
    const [x, y, w, h] = added.rect;
    expect(
      "clamped at the right edge",
      Math.abs(x + w - 1) < 1e-6 && Math.abs(w - 60 / box.width) < 0.01 && y > 0 && h > 0,
      added.rect,
    );
    const item = page.getByRole("menuitem", { name: "New person", exact: true });
    await item.waitFor();
    expect(
      "add-face mode ends",
      (await viewer.getByText("Drag around a face to add it.").count()) === 0,
    );
    await item.click();
    await waitForCall(page, "assign_face");
    const [assigned] = await callsOf(page, "assign_face");
    expect(
      "to a new person",
      JSON.stringify(assigned) === '{"faceId":800,"target":{"type":"new"}}',
      assigned,
    );

    await button(viewer, "Add face").click();
    await shows(viewer, "Drag around a face to add it.");
    await page.keyboard.press("Escape");
    await viewer.getByText("Drag around a face to add it.").waitFor({ state: "detached" });
    expect("Escape left the mode, not the viewer", (await viewer.count()) === 1);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
  },

  async "people settings: turning People on replaces the gate without a reload"(env) {
    const { page } = await openPeople(
      env,
      { video_support_status: VIDEO_OFF, text_reading_available: true },
      { people: false },
    );
    await page.evaluate(() => (window.__SAME_PAGE__ = true));
    await menuButton(page).click();
    await page
      .getByRole("dialog", { name: "Menu" })
      .getByRole("link", { name: "Settings" })
      .click();
    await page.waitForURL(/\/settings$/);
    const people = page.getByRole("region", { name: "People", exact: true });
    await shows(
      people,
      "Find photos of the people in your library. Faces stay on this computer.",
      "Lumetra looks for faces in your photos and groups them by person.",
      "Download video support in Videos above to find people in videos.",
      "Turn on People to find faces in your photos.",
      "Ready",
    );
    const videos = people.getByRole("switch", { name: "Include videos", exact: true });
    expect("videos need People and video support", await videos.isDisabled());
    await setAnswer(page, "set_people_enabled", {
      ...peopleAnswers().get_settings,
      peopleEnabled: true,
    });
    await people.getByRole("switch", { name: "Turn on People", exact: true }).click();
    await waitForCall(page, "set_people_enabled");
    const [sent] = await callsOf(page, "set_people_enabled");
    expect("People on", sent.enabled === true, sent);
    await shows(people, "12 faces in 5 photos");
    await env.shot(page);
    await page.goBack();
    await avatarLink(page, "Ana").waitFor();
    expect("no reload", await page.evaluate(() => window.__SAME_PAGE__ === true));
  },

  async "people settings: the face models and data, their removal and the download"(env) {
    const video = { ...VIDEO_OFF, supported: true, ready: true };
    const base = peopleAnswers().get_settings;
    const { page } = await env.open("/settings#people", {
      fake: {
        label: "main",
        answers: peopleAnswers({
          get_settings: { ...base, peopleVideos: true },
          video_support_status: video,
          text_reading_available: true,
          remove_face_data: null,
          remove_face_models: null,
        }),
      },
    });
    const people = page.getByRole("region", { name: "People", exact: true });
    await shows(
      people,
      "12 faces in 5 photos",
      "Finds people in videos too, which takes much longer than photos.",
      "Video detail",
      "Finds most appearances at a good speed.",
      "40 MB",
      "2 MB",
      "Face data",
    );
    await people.getByRole("button", { name: "Remove face data", exact: true }).click();
    let dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Remove face data?",
      "Every face found in your photos is deleted from this computer. Your photos aren't changed.",
    );
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await waitForCall(page, "remove_face_data");
    await people.getByRole("button", { name: "Remove models", exact: true }).click();
    dialog = page.getByRole("alertdialog");
    await shows(
      dialog,
      "Remove face models?",
      "Faces already found stay. New photos aren't scanned until you download them again.",
    );
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await waitForCall(page, "remove_face_models");

    const fresh = await env.open("/settings#people", {
      fake: {
        label: "main",
        answers: peopleAnswers({
          faces_status: facesStatus(
            { facesFound: 0, dataBytes: 0, modelsBytes: 0 },
            { installed: false, downloadedBytes: 0, readyFiles: 0 },
          ),
          video_support_status: video,
          text_reading_available: true,
          download_face_models: null,
        }),
      },
    });
    const section = fresh.page.getByRole("region", { name: "People", exact: true });
    await shows(section, "Download them once to find faces in your library.");
    expect(
      "no removal panel without models or data",
      (await section.getByText("Face data", { exact: true }).count()) === 0,
    );
    await setAnswer(fresh.page, "faces_status", facesStatus());
    await section.getByRole("button", { name: "Download", exact: true }).click();
    await shows(fresh.page, "People is ready.", "Faces are found as your library updates.");
  },
};
