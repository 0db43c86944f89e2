import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { DropdownMenu } from "radix-ui";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { Sheet } from "./ui/sheet";

afterEach(cleanup);

function OwnedSheet() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <Sheet open={open} onOpenChange={setOpen} title="Menu">
        <button onClick={() => setOpen(false)}>Done</button>
      </Sheet>
    </>
  );
}

function Menu() {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger>Open</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content>
          <DropdownMenu.Item>Done</DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// WebKit keeps memory for every style sheet a page adds and takes away again, so a modal
// dialog or menu must lock the page's scrolling without adding one: the pages' own style sheet
// holds the lock's rule, and opening only marks the body.
describe("the scroll lock of modal dialogs and menus", () => {
  const cases: [string, ReactNode, (name: string) => HTMLElement][] = [
    ["sheet", <OwnedSheet />, (name) => screen.getByRole("button", { name })],
    [
      "confirmation",
      <ConfirmDialog
        trigger={<button>Open</button>}
        title="Remove it?"
        text="It goes."
        action="Done"
        onAction={() => {}}
      />,
      (name) => screen.getByRole("button", { name }),
    ],
    [
      "menu",
      <Menu />,
      (name) => screen.getByRole(name === "Open" ? "button" : "menuitem", { name }),
    ],
  ];
  it.each(cases)("the %s locks the body while open and adds no style sheet", async (_, ui, get) => {
    const user = userEvent.setup();
    render(ui);
    const added: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (n.nodeName === "STYLE") added.push(n.textContent ?? "");
      }
    });
    watch.observe(document, { childList: true, subtree: true });

    await user.click(get("Open"));
    expect(document.body.hasAttribute("data-scroll-locked")).toBe(true);
    await user.click(get("Done"));
    expect(document.body.hasAttribute("data-scroll-locked")).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    watch.disconnect();
    expect(added).toEqual([]);
  });
});
