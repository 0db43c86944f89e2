import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StopFacesDialog, type PendingStop } from "./StopFacesDialog";

afterEach(cleanup);

function open(pending: PendingStop) {
  const onAnswer = vi.fn();
  const onClose = vi.fn();
  render(<StopFacesDialog pending={pending} onAnswer={onAnswer} onClose={onClose} />);
  return { onAnswer, onClose };
}

describe("the stop dialog of a folder's faces", () => {
  it.each([
    [{ what: "people", folderName: "Pictures" }, "Stop finding people in Pictures?"],
    [{ what: "videos", folderName: "Trips" }, "Stop finding people in videos in Trips?"],
  ] as const)("asks about %j", (pending, title) => {
    open(pending);
    expect(screen.getByRole("alertdialog", { name: title })).toBeTruthy();
    expect(
      screen.getByText("Faces already found there can stay in People or be removed."),
    ).toBeTruthy();
  });

  it.each([
    ["Keep faces", [[false]]],
    ["Remove faces", [[true]]],
    ["Cancel", []],
  ])("%s answers %j and closes", async (name, answers) => {
    const { onAnswer, onClose } = open({ what: "people", folderName: "Pictures" });
    await userEvent.click(screen.getByRole("button", { name }));
    expect(onAnswer.mock.calls).toEqual(answers);
    expect(onClose).toHaveBeenCalled();
  });
});
