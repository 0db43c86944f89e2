import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

afterEach(cleanup);

const dialogOpen = () => screen.queryByRole("alertdialog") !== null;

function Owned({ onAction }: { onAction: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Ask</button>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Rebuild your library?"
        text="Every folder is read again."
        action="Rebuild"
        onAction={onAction}
      />
    </>
  );
}

function Triggered({ onAction }: { onAction: () => void }) {
  return (
    <ConfirmDialog
      trigger={<button>Ask</button>}
      title="Rebuild your library?"
      text="Every folder is read again."
      action="Rebuild"
      onAction={onAction}
    />
  );
}

describe("ConfirmDialog", () => {
  it.each([
    ["its trigger", Triggered],
    ["its owner", Owned],
  ])("opened by %s, runs the action only after closing", async (_name, Dialog) => {
    const user = userEvent.setup();
    const openWhenRun: boolean[] = [];
    const onAction = vi.fn(() => openWhenRun.push(dialogOpen()));
    render(<Dialog onAction={onAction} />);

    await user.click(screen.getByText("Ask"));
    expect(screen.getByText("Rebuild your library?")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialogOpen()).toBe(false);
    expect(onAction).not.toHaveBeenCalled();

    await user.click(screen.getByText("Ask"));
    await user.click(screen.getByRole("button", { name: "Rebuild" }));
    expect(openWhenRun).toEqual([false]);
    expect(dialogOpen()).toBe(false);
  });
});
