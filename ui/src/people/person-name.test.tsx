import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  coverText,
  mergeDialogText,
  mergeWithText,
  mergeWithTitle,
  reviewQuestion,
  showPersonLabel,
} from "./people-text";
import { withName } from "../components/person-name";

afterEach(cleanup);

// A name stored before overrides were refused: unisolated, it would turn the rest of the line.
const OVERRIDE = "\u202eAna";

describe("a person's name in a text", () => {
  it.each([
    ["reviewQuestion", reviewQuestion],
    ["showPersonLabel", showPersonLabel],
    ["coverText", coverText],
    ["mergeDialogText", mergeDialogText],
    ["mergeWithTitle", mergeWithTitle],
    ["mergeWithText", mergeWithText],
  ])("%s keeps its text, isolates the name and stays one piece", (_, compose) => {
    for (const name of [OVERRIDE, "\u05d0\u05e0\u05d4", "Ana"]) {
      const { container } = render(<p>{withName(compose, name)}</p>);
      expect(container.textContent).toBe(compose(name));
      // A menu row is a flex box with a gap: pieces side by side would each be an item, and
      // "Show " + the name would read "Show  Ana".
      expect(container.firstChild!.childNodes.length).toBe(1);
      const isolated = [...container.querySelectorAll("bdi")].map((b) => b.textContent);
      expect(isolated).toEqual([name]);
      cleanup();
    }
    const { container } = render(<p>{withName(compose, null)}</p>);
    expect(container.textContent).toBe(compose(null));
    expect(container.querySelector("bdi")).toBeNull();
  });
});
