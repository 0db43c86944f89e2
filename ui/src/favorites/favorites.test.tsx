import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { FavoritesProvider, useFavoriteChanges, useFavorites } from "./favorites";
import { Heart } from "./heart.test-support";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const HIT = { id: 4, name: "beach.jpg", favorite: true };

function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <Tooltip.Provider>
        <FavoritesProvider>{children}</FavoritesProvider>
        <Toaster />
      </Tooltip.Provider>
    </ThemeProvider>
  );
}

function Changes() {
  const { forgetChanges } = useFavorites();
  return (
    <>
      <output aria-label="changes">{JSON.stringify([...useFavoriteChanges()])}</output>
      <button type="button" onClick={forgetChanges}>
        forget
      </button>
    </>
  );
}

function renderHeart(answer: unknown) {
  installFakeBridge({ label: "main", answers: { set_favorite: answer } });
  render(
    <Providers>
      <Heart hit={HIT} />
      <Changes />
    </Providers>,
  );
}

const heart = (name: string) => screen.getByRole("button", { name });
const sent = () =>
  window.__FAKE__!.calls.filter((c) => c.name === "set_favorite").map((c) => c.args);

describe("FavoriteButton", () => {
  it("removes a favourite with an Undo that marks it again", async () => {
    renderHeart(null);
    const user = userEvent.setup();
    expect(heart("Remove from Favorites").getAttribute("aria-pressed")).toBe("true");
    await user.click(heart("Remove from Favorites"));
    expect(heart("Add to Favorites").getAttribute("aria-pressed")).toBe("false");
    await screen.findByText("Removed beach.jpg from Favorites");
    // A plain click: the toast's pointer handling needs pointer capture, which jsdom lacks.
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(heart("Remove from Favorites")).toBeTruthy());
    expect(sent()).toEqual([
      { ids: [4], favorite: false },
      { ids: [4], favorite: true },
    ]);
    expect(screen.getByLabelText("changes").textContent).toBe("[[4,true]]");
    await user.click(screen.getByRole("button", { name: "forget" }));
    expect(screen.getByLabelText("changes").textContent).toBe("[]");
  });

  it("turns the mark back and shows the core's message when the core refuses", async () => {
    renderHeart({ error: "The library is read-only" });
    await userEvent.setup().click(heart("Remove from Favorites"));
    await screen.findByText("The library is read-only");
    expect(heart("Remove from Favorites").getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByText("Removed beach.jpg from Favorites")).toBeNull();
  });
});

describe("useFavorites", () => {
  it("fails outside the provider", () => {
    expect(() => render(<Changes />)).toThrow("useFavorites must be used inside FavoritesProvider");
  });
});
