/** The route's path without a trailing "/" (the root stays "/"). */
export function routePath(pathname: string): string {
  return pathname.replace(/\/+$/, "") || "/";
}

/**
 * The route a page file of the export stands for: the windows open "index.html" and may be
 * reloaded on "favorites.html" and the like, while the router knows routes only.
 */
export function routeOfPageFile(pathname: string): string {
  if (pathname === "/index.html") return "/";
  if (pathname.endsWith("/index.html")) return pathname.slice(0, -"/index.html".length) || "/";
  return pathname.endsWith(".html") ? pathname.slice(0, -".html".length) : pathname;
}
