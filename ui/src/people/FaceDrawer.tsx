// Add-face mode over the picture: a drag draws a rectangle against the picture as zoomed on
// screen; a release that leaves a big enough rectangle saves it as a face of the file.

import { useEffect, useRef, useState, type PointerEvent } from "react";
import type { FaceInfo } from "../core";
import { Spinner } from "../components/ui/spinner";
import { usePeople } from "./people";
import { KEEP_FROM_PICTURE } from "./FaceLayer";
import {
  FACES,
  boxPlacement,
  dragRectangle,
  type Drag,
  type FaceRect,
  type ScreenBox,
} from "./people-text";

// The picture's on-screen box is taken when the drag starts; zoom and pan cannot change during
// a drag, since the drawer keeps the events from the picture.
type Press = Drag & { box: ScreenBox };

export function FaceDrawer({
  fileId,
  onAdded,
}: {
  fileId: number;
  onAdded: (face: FaceInfo) => void;
}) {
  const { addFace } = usePeople();
  const [drag, setDrag] = useState<Press | null>(null);
  const [saving, setSaving] = useState<FaceRect | null>(null);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    if (e.button !== 0 || saving !== null) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const { left, top, width, height } = e.currentTarget.getBoundingClientRect();
    setDrag({
      startX: e.clientX,
      startY: e.clientY,
      x: e.clientX,
      y: e.clientY,
      box: { left, top, width, height },
    });
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    if (drag) setDrag({ ...drag, x: e.clientX, y: e.clientY });
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    if (!drag) return;
    const rect = dragRectangle({ ...drag, x: e.clientX, y: e.clientY }, drag.box);
    setDrag(null);
    if (!rect) return;
    setSaving(rect);
    void addFace(fileId, [rect.x, rect.y, rect.w, rect.h]).then((face) => {
      if (!shown.current) return;
      setSaving(null);
      if (face) onAdded(face);
    });
  };

  const draft = drag ? dragRectangle(drag, drag.box) : null;
  return (
    <div
      data-face-drawer=""
      className="absolute inset-0 touch-none"
      style={{ cursor: saving ? "progress" : "crosshair" }}
      {...KEEP_FROM_PICTURE}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setDrag(null)}
    >
      {draft && (
        <div
          className="pointer-events-none absolute border-2 border-dashed border-white shadow-[0_0_0_1px_rgba(0,0,0,0.4)]"
          style={boxPlacement(draft)}
        />
      )}
      {saving && (
        <div
          role="status"
          aria-label={FACES.saving}
          className="pointer-events-none absolute grid place-items-center border-2 border-white bg-black/30"
          style={boxPlacement(saving)}
        >
          <Spinner className="size-5 text-white" />
        </div>
      )}
    </div>
  );
}
