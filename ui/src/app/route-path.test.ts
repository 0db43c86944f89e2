import { describe, expect, it } from "vitest";
import { routeOfPageFile, routePath } from "./route-path";

describe("route paths", () => {
  it.each([
    ["/index.html", "/"],
    ["/quick.html", "/quick"],
    ["/people/view.html", "/people/view"],
    ["/people/index.html", "/people"],
    ["/favorites", "/favorites"],
    ["/", "/"],
  ])("the page file %s stands for the route %s", (file, route) => {
    expect(routeOfPageFile(file)).toBe(route);
  });

  it.each([
    ["/", "/"],
    ["/quick/", "/quick"],
    ["/people/view", "/people/view"],
  ])("%s is the route %s", (pathname, route) => {
    expect(routePath(pathname)).toBe(route);
  });
});
