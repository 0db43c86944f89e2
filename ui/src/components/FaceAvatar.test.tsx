import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { initials } from "../lib/initials";
import { FaceAvatar } from "./FaceAvatar";

afterEach(cleanup);

describe("initials", () => {
  it.each([
    ["Ann Lee", "AL"],
    ["ann marie lee", "AM"],
    ["  Élodie  ", "É"],
    ["o'brien", "O"],
    ["", "?"],
    ["   ", "?"],
    [null, "?"],
  ])("%j → %s", (name, text) => {
    expect(initials(name)).toBe(text);
  });
});

describe("FaceAvatar", () => {
  it.each([
    ["data:image/png;base64,AAAA", "Ann Lee", "AL"],
    ["", null, "?"],
  ])("shows the initials until the crop %j has loaded", (crop, name, text) => {
    render(<FaceAvatar crop={crop} name={name} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});
