// A person's name wherever a page shows it. Names are the user's, in any script, and a library
// may still hold one stored before bidi controls were refused: each is set in a <bdi>, so that
// its direction, or a control in it, never reorders the text around it.

import { Fragment, type ReactNode } from "react";

// Stands for the name while a text is composed: a private-use character no text of ours holds.
const MARK = "\uE000";

/** The name, isolated from the text around it. */
export function PersonName({ name }: { name: string }) {
  return <bdi>{name}</bdi>;
}

/**
 * The text `compose` makes of `name`, the same characters, with the name isolated; without a
 * name, the text alone. The text is one element: in a flex row (a menu item) its pieces would
 * each be an item of their own, the space beside the name dropped and the row's gap put there.
 */
export function withName(compose: (name: string | null) => string, name: string | null): ReactNode {
  if (name === null) return compose(null);
  return (
    <span>
      {compose(MARK)
        .split(MARK)
        .map((part, i) => (
          <Fragment key={i}>
            {i > 0 && <PersonName name={name} />}
            {part}
          </Fragment>
        ))}
    </span>
  );
}
