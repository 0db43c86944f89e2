import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SamePersonHeader } from "./SamePersonHeader";

afterEach(cleanup);

// A name stored before overrides were refused: unisolated, it would turn the rest of the line.
const OVERRIDE = "\u202eAna";

describe("a person's name in the same-person header", () => {
  it("is isolated where a page shows it alone", () => {
    const hit = { personName: OVERRIDE, faceCrop: null } as never;
    const { container } = render(<SamePersonHeader hits={[hit]} />);
    expect(container.querySelector("h3 bdi")?.textContent).toBe(OVERRIDE);
  });
});
