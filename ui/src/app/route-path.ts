/** The route's path without a trailing "/" (the root stays "/"). */
export function routePath(pathname: string): string {
  return pathname.replace(/\/+$/, "") || "/";
}
