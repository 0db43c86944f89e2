// The browser cases of the favorites page (/favorites) on the fake core of a ready library; the
// page's texts are its own, fixed texts.

import { readyAnswers, hits, expect, callsOf, button, setAnswer } from "./support.mjs";

const DESCRIPTION = "The photos, videos and documents you keep coming back to.";

async function openFavorites(env, searchFiles) {
  const context = await env.newContext();
  await context.clock.install();
  const { page } = await env.open("/favorites", {
    fake: { label: "main", answers: readyAnswers({ search_files: searchFiles }) },
    context,
  });
  await page.getByRole("heading", { name: "Favorites", exact: true }).waitFor();
  return page;
}

const searchField = (page) => page.getByRole("textbox", { name: "Search favorites" });

export const CASES = {
  async "favorites: the list, then a text search among the favourites"(env) {
    const page = await openFavorites(env, hits(1001, { favorite: true }));
    await page.getByText("1,001 favorites", { exact: true }).waitFor();
    const [list] = await callsOf(page, "search_files");
    expect(
      "the favourites list request",
      JSON.stringify(list) ===
        JSON.stringify({
          request: { type: "favorites" },
          filters: { favoritesOnly: true },
          limit: 5000,
        }),
      list,
    );
    expect(
      "the placeholder",
      (await searchField(page).getAttribute("placeholder")) === "Search favorites",
      await searchField(page).getAttribute("placeholder"),
    );
    await env.shot(page);

    await searchField(page).fill("cat");
    await page.clock.runFor(300);
    await page.waitForFunction(
      () => window.__FAKE__.calls.filter((c) => c.name === "search_files").length === 2,
    );
    const text = (await callsOf(page, "search_files"))[1];
    expect(
      "a text search among favourites, without a limit",
      JSON.stringify(text) ===
        JSON.stringify({
          request: { type: "text", query: "cat" },
          filters: { favoritesOnly: true },
        }),
      text,
    );
    await page.getByText(DESCRIPTION, { exact: true }).waitFor();
    expect(
      "no count while searching by text",
      (await page.getByText("1,001 favorites", { exact: true }).count()) === 0,
      "the count",
    );
    await button(page, "Clear search").click();
    await page.getByText("1,001 favorites", { exact: true }).waitFor();
  },

  async "favorites: the empty panels"(env) {
    const page = await openFavorites(env, []);
    await page.getByText("No favorites yet", { exact: true }).waitFor();
    await page
      .getByText("Select the heart on any result to keep it here.", { exact: true })
      .waitFor();
    await env.shot(page, "-none");

    const videos = await openFavorites(env, hits(3, { favorite: true }));
    await videos.getByText("3 favorites", { exact: true }).waitFor();
    await button(videos, "Videos").click();
    await videos.getByText("No matches", { exact: true }).waitFor();
    await videos.getByText("Try another word or file type.", { exact: true }).waitFor();

    const failed = await openFavorites(env, { error: "The library is busy" });
    await failed.getByText("The library is busy", { exact: true }).waitFor();
    await failed.getByText("No favorites yet", { exact: true }).waitFor();
    await failed.getByText(DESCRIPTION, { exact: true }).waitFor();
  },

  async "favorites: a heart turned off goes at once and Undo brings it back"(env) {
    const page = await openFavorites(env, hits(2, { favorite: true }));
    await page.getByText("2 favorites", { exact: true }).waitFor();
    await setAnswer(page, "set_favorite", null);
    await page.getByRole("button", { name: "Remove from Favorites" }).first().click();
    await page.getByText("1 favorite", { exact: true }).waitFor();
    const left = await page.getByText("photo-1.jpg", { exact: true }).count();
    expect("the tile goes at once", left === 0, left);
    await page.getByText("Removed photo-1.jpg from Favorites", { exact: true }).waitFor();
    await env.shot(page);
    await button(page, "Undo").click();
    await page.getByText("2 favorites", { exact: true }).waitFor();
    await page.getByText("photo-1.jpg", { exact: true }).waitFor();
    const sent = await callsOf(page, "set_favorite");
    expect(
      "off, then on again",
      JSON.stringify(sent) ===
        JSON.stringify([
          { ids: [1], favorite: false },
          { ids: [1], favorite: true },
        ]),
      sent,
    );
    const searches = (await callsOf(page, "search_files")).length;
    expect("Undo brings it back without a new search", searches === 1, searches);
  },

  async "favorites: the last heart off leaves none, and a refused Undo keeps it off"(env) {
    const page = await openFavorites(env, hits(1, { favorite: true }));
    await page.getByText("1 favorite", { exact: true }).waitFor();
    await setAnswer(page, "set_favorite", null);
    await page.getByRole("button", { name: "Remove from Favorites" }).click();
    await page.getByText("No favorites yet", { exact: true }).waitFor();
    await page
      .getByText("Select the heart on any result to keep it here.", { exact: true })
      .waitFor();
    await setAnswer(page, "set_favorite", { error: "The library is read-only" });
    await button(page, "Undo").click();
    await page.getByText("The library is read-only", { exact: true }).waitFor();
    const back = await page.getByText("photo-1.jpg", { exact: true }).count();
    expect("the refused heart stays off", back === 0, back);
    await page.getByText("No favorites yet", { exact: true }).waitFor();
  },
};
