import type { MouseEvent } from "react";
import { inShell, startWindowDrag, toggleMaximizeWindow } from "../../core";

const INTERACTIVE = "button, a, input, textarea, select, label, [role='button'], [data-no-drag]";

function onBackground(e: MouseEvent): boolean {
  return !(e.target instanceof Element && e.target.closest(INTERACTIVE));
}

/**
 * Handlers that make an element a window drag region: the primary button held on a part that is
 * not a control moves the window, a double-click there toggles maximize.
 */
export const dragRegion = {
  onMouseDown(e: MouseEvent) {
    if (e.button !== 0 || !inShell() || !onBackground(e)) return;
    void startWindowDrag().catch(() => {});
  },
  onDoubleClick(e: MouseEvent) {
    if (!inShell() || !onBackground(e)) return;
    void toggleMaximizeWindow().catch(() => {});
  },
};
