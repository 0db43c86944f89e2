// Stands in for react-remove-scroll-bar, which the scroll lock of the modal dialogs and menus
// (react-remove-scroll, inside Radix) renders while one is open. The original adds a style
// sheet with the lock's rules on each open and removes it on close; WebKit keeps about a quarter
// of a MB for every sheet a page adds and takes away, so a web process that opened a few menus
// and dialogs a minute grew by hundreds of MB over an hour of use. This one only counts the open
// locks on the body's attribute, as the original does, and the rule keyed on it lies in the
// pages' own style sheet. The pages scroll inside their main area, never the body, so there is
// no scrollbar gap to make up for.

import { useEffect } from "react";

export {
  fullWidthClassName,
  noScrollbarsClassName,
  removedBarSizeVariable,
  zeroRightClassName,
} from "react-remove-scroll-bar/constants";

const LOCK = "data-scroll-locked";

const openLocks = () => {
  const count = Number.parseInt(document.body.getAttribute(LOCK) ?? "0", 10);
  return Number.isFinite(count) ? count : 0;
};

export function RemoveScrollBar(): null {
  useEffect(() => {
    document.body.setAttribute(LOCK, String(openLocks() + 1));
    return () => {
      const left = openLocks() - 1;
      if (left > 0) document.body.setAttribute(LOCK, String(left));
      else document.body.removeAttribute(LOCK);
    };
  }, []);
  return null;
}
