import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { fileHit } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import type { SearchHit } from "../core";
import { library } from "../components/search-fixtures";
import { FavoritesProvider, useFavoriteMarks } from "./favorites";
import { FavoritesView } from "./FavoritesView";
import { Heart } from "./heart.test-support";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const favourite = (id: number, name: string) => fileHit(id, name, { size: 10, favorite: true });

// The page as its route shows it, without the other features' parts, which these cases never use.
function Page() {
  const favorites = useFavoriteMarks();
  return <FavoritesView actions={{ favorites, onFindSimilar: () => {} }} />;
}

// The page, beside a heart of another view of the same window (as the viewer's would be) when
// `heart` is given.
function renderPage(listed: SearchHit[], heart: SearchHit | null, setFavorite: unknown = null) {
  installFakeBridge({
    label: "main",
    answers: { ...library(false), search_files: listed, set_favorite: setFavorite },
  });
  render(
    <MemoryRouter initialEntries={["/favorites"]}>
      <ThemeProvider>
        <Tooltip.Provider>
          <AppStateProvider>
            <FavoritesProvider>
              {heart && <Heart hit={heart} />}
              <Page />
            </FavoritesProvider>
            <Toaster />
          </AppStateProvider>
        </Tooltip.Provider>
      </ThemeProvider>
    </MemoryRouter>,
  );
}

const searches = () => window.__FAKE__!.calls.filter((c) => c.name === "search_files");

describe("FavoritesView", () => {
  it("drops an unfavourited hit at once and brings it back with Undo", async () => {
    const beach = favourite(1, "beach.jpg");
    renderPage([beach, favourite(2, "dune.jpg")], null);
    await screen.findByText("2 favorites");
    const [beachHeart] = screen.getAllByRole("button", { name: "Remove from Favorites" });
    await userEvent.setup().click(beachHeart);
    expect(screen.queryByText("beach.jpg")).toBeNull();
    expect(screen.getByText("1 favorite")).toBeTruthy();
    // A plain click: the toast's pointer handling needs pointer capture, which jsdom lacks.
    fireEvent.click(await screen.findByRole("button", { name: "Undo" }));
    await screen.findByText("beach.jpg");
    expect(screen.getByText("2 favorites")).toBeTruthy();
    expect(searches()).toHaveLength(1);
  });

  it("tells that there are no favourites once the last one is gone", async () => {
    const only = favourite(3, "cat.png");
    renderPage([only], null);
    await screen.findByText("cat.png");
    await userEvent.setup().click(screen.getByRole("button", { name: "Remove from Favorites" }));
    expect(screen.getByText("No favorites yet")).toBeTruthy();
    expect(screen.getByText("Select the heart on any result to keep it here.")).toBeTruthy();
  });

  it("leaves a heart off that the core refused to turn on", async () => {
    const other = { ...favourite(9, "road.jpg"), favorite: false };
    renderPage([favourite(1, "beach.jpg")], other, { error: "The library is read-only" });
    await screen.findByText("beach.jpg");
    await userEvent.setup().click(screen.getByRole("button", { name: "Add to Favorites" }));
    await screen.findByText("The library is read-only");
    await waitFor(() =>
      expect(
        screen.getByRole("button", { name: "Add to Favorites" }).getAttribute("aria-pressed"),
      ).toBe("false"),
    );
    expect(screen.queryByText("road.jpg")).toBeNull();
  });
});
