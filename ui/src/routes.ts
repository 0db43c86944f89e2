// The page routes, each served from its own HTML file of the export, with its document title.
// The build writes one HTML entry per route from this table; the router renders from it too.

export const DESCRIPTION = "Find your files by describing them. Private, offline and yours.";

export interface RouteEntry {
  path: string;
  file: string; // the HTML file of the export that serves the route
  title: string;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: "/", file: "index.html", title: "Lumetra" },
  { path: "/quick", file: "quick.html", title: "Quick search · Lumetra" },
  { path: "/favorites", file: "favorites.html", title: "Favorites · Lumetra" },
  { path: "/people", file: "people.html", title: "People · Lumetra" },
  { path: "/people/view", file: "people/view.html", title: "People · Lumetra" },
  { path: "/duplicates", file: "duplicates.html", title: "Duplicates · Lumetra" },
  { path: "/health", file: "health.html", title: "Library health · Lumetra" },
  { path: "/settings", file: "settings.html", title: "Settings · Lumetra" },
  { path: "/about", file: "about.html", title: "About · Lumetra" },
  { path: "/support", file: "support.html", title: "Support · Lumetra" },
  { path: "/privacy", file: "privacy.html", title: "Privacy Policy · Lumetra" },
  { path: "/terms", file: "terms.html", title: "Terms of Use · Lumetra" },
];

export const NOT_FOUND_TITLE = "404: This page could not be found.";

export function titleOf(path: string): string {
  return ROUTES.find((r) => r.path === path)?.title ?? NOT_FOUND_TITLE;
}
