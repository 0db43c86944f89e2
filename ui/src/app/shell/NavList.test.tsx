import { cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { NAV_ENTRIES } from "./nav";
import { NavList } from "./NavList";

afterEach(cleanup);

describe("NavList", () => {
  it.each(["/", "/health", "/settings/", "/support"])("marks only %s as the current page", (at) => {
    render(
      <MemoryRouter initialEntries={[at]}>
        <NavList entries={NAV_ENTRIES} />
      </MemoryRouter>,
    );
    const links = screen.getAllByRole("link");
    expect(links.map((l) => [l.textContent, l.getAttribute("href")])).toEqual([
      ["Search", "/"],
      ["Favorites", "/favorites"],
      ["People", "/people"],
      ["Duplicates", "/duplicates"],
      ["Library health", "/health"],
      ["Settings", "/settings"],
      ["About", "/about"],
      ["Support", "/support"],
    ]);
    const current = links.filter((l) => l.getAttribute("aria-current") === "page");
    expect(current.map((l) => l.getAttribute("href"))).toEqual([at.replace(/(.)\/$/, "$1")]);
  });
});
