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
  ])("%s keeps its text and isolates the name", (_, compose) => {
    for (const name of [OVERRIDE, "\u05d0\u05e0\u05d4", "Ana"]) {
      const { container } = render(<p>{withName(compose, name)}</p>);
      expect(container.textContent).toBe(compose(name));
      const isolated = [...container.querySelectorAll("bdi")].map((b) => b.textContent);
      expect(isolated).toEqual([name]);
      cleanup();
    }
    const { container } = render(<p>{withName(compose, null)}</p>);
    expect(container.textContent).toBe(compose(null));
    expect(container.querySelector("bdi")).toBeNull();
  });
});
