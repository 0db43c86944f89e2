// The faces of the picture in the viewer: a box per face, placed in fractions of the picture so
// it follows zoom and pan, with its menu (open the person, unassign, assign, remove) and a chip
// with the person's name. Events on boxes, menus and chips stay off the picture underneath, so
// they neither zoom nor close the viewer.

import { DropdownMenu } from "radix-ui";
import { ChevronRight } from "lucide-react";
import { useEffect, useState, type SyntheticEvent } from "react";
import * as core from "../core";
import type { FaceInfo } from "../core";
import { FaceAvatar } from "../components/FaceAvatar";
import { cn } from "../components/ui/cn";
import { usePeople } from "./people";
import {
  ADD_NAME,
  FACES,
  NOT_THIS_PERSON,
  UNNAMED_PERSON,
  boxPlacement,
  faceLabel,
  hasBox,
  showPersonLabel,
} from "./people-text";
import { menuPanel, menuRow } from "../components/ui/menu";
import { PersonName, withName } from "../components/person-name";

const keep = (e: SyntheticEvent) => e.stopPropagation();
/** Handlers that keep an element's pointer, click and key events from the picture. */
export const KEEP_FROM_PICTURE = {
  onPointerDown: keep,
  onPointerUp: keep,
  onPointerMove: keep,
  onClick: keep,
  onDoubleClick: keep,
  onWheel: keep,
};

const MENU = menuPanel("z-[60] min-w-48");
const ITEM = menuRow("relative px-3 data-[state=open]:bg-accent");

/** The faces of one file, reloaded when the file or the people revision changes. */
export function useFacesInFile(fileId: number, revision: number): FaceInfo[] {
  const [stored, setStored] = useState<{ fileId: number; faces: FaceInfo[] } | null>(null);
  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    core.facesInFile(fileId).then(
      (faces) => live && setStored({ fileId, faces }),
      () => live && setStored({ fileId, faces: [] }),
    );
    return () => {
      live = false;
    };
  }, [fileId, revision]);
  return stored?.fileId === fileId ? stored.faces : [];
}

function FaceMenu({ face, onShowPerson }: { face: FaceInfo; onShowPerson: (id: number) => void }) {
  const { people, assignFace, removeFace, dismissFace } = usePeople();
  const others = (people ?? []).filter((p) => p.id !== face.personId);
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content
        align="start"
        sideOffset={6}
        className={MENU}
        {...KEEP_FROM_PICTURE}
        onKeyDown={keep}
      >
        {face.personId !== null && (
          <>
            <DropdownMenu.Item className={ITEM} onSelect={() => onShowPerson(face.personId!)}>
              {withName(showPersonLabel, face.personName)}
            </DropdownMenu.Item>
            <DropdownMenu.Item className={ITEM} onSelect={() => void removeFace(face.faceId)}>
              {NOT_THIS_PERSON}
            </DropdownMenu.Item>
            <DropdownMenu.Separator className="my-1 h-px bg-border" />
          </>
        )}
        {others.length > 0 && (
          <DropdownMenu.Sub>
            <DropdownMenu.SubTrigger className={ITEM}>
              <span className="flex-1">{FACES.assignTo}</span>
              <ChevronRight aria-hidden="true" className="size-4" />
            </DropdownMenu.SubTrigger>
            <DropdownMenu.Portal>
              <DropdownMenu.SubContent
                className={cn(MENU, "max-h-80 overflow-y-auto")}
                {...KEEP_FROM_PICTURE}
                onKeyDown={keep}
              >
                {others.map((p) => (
                  <DropdownMenu.Item
                    key={p.id}
                    className={ITEM}
                    onSelect={() => void assignFace(face.faceId, { type: "person", id: p.id })}
                  >
                    <FaceAvatar crop={p.cover} name={p.name} className="size-6 text-[0.6rem]" />
                    <span className={cn(p.name === null && "text-muted-foreground")}>
                      {p.name === null ? UNNAMED_PERSON : <PersonName name={p.name} />}
                    </span>
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.SubContent>
            </DropdownMenu.Portal>
          </DropdownMenu.Sub>
        )}
        <DropdownMenu.Item
          className={ITEM}
          onSelect={() => void assignFace(face.faceId, { type: "new" })}
        >
          {FACES.newPerson}
        </DropdownMenu.Item>
        <DropdownMenu.Separator className="my-1 h-px bg-border" />
        <DropdownMenu.Item
          className={cn(ITEM, "text-destructive data-[highlighted]:text-destructive")}
          onSelect={() => void dismissFace(face.faceId)}
        >
          {FACES.removeFace}
        </DropdownMenu.Item>
      </DropdownMenu.Content>
    </DropdownMenu.Portal>
  );
}

function FaceBoxView({
  face,
  scale,
  menuOpen,
  onMenuOpenChange,
  onShowPerson,
}: {
  face: FaceInfo;
  scale: number;
  menuOpen: boolean;
  onMenuOpenChange: (open: boolean) => void;
  onShowPerson: (id: number) => void;
}) {
  return (
    <div className="pointer-events-auto absolute" style={boxPlacement(face)} data-face-box="">
      <DropdownMenu.Root open={menuOpen} onOpenChange={onMenuOpenChange} modal={false}>
        <DropdownMenu.Trigger asChild>
          <button
            type="button"
            aria-label={faceLabel(face.personName)}
            {...KEEP_FROM_PICTURE}
            className="absolute inset-0 rounded-md border-white bg-white/5 shadow-[0_0_0_1px_rgba(0,0,0,0.35)] outline-none hover:bg-white/15 focus-visible:bg-white/20 data-[state=open]:border-primary"
            style={{ borderWidth: 2 / scale, borderStyle: "solid" }}
          />
        </DropdownMenu.Trigger>
        <FaceMenu face={face} onShowPerson={onShowPerson} />
      </DropdownMenu.Root>
      {face.personId !== null && (
        <button
          type="button"
          {...KEEP_FROM_PICTURE}
          onClick={(e) => {
            keep(e);
            onShowPerson(face.personId!);
          }}
          className={cn(
            "absolute top-full left-1/2 mt-1 rounded-full bg-black/70 px-2 py-0.5 text-xs font-medium whitespace-nowrap text-white hover:bg-black/85",
            face.personName === null && "text-white/70",
          )}
          // The chip keeps its screen size at every zoom.
          style={{
            transform: `translateX(-50%) scale(${1 / scale})`,
            transformOrigin: "top center",
          }}
        >
          {face.personName === null ? ADD_NAME : <PersonName name={face.personName} />}
        </button>
      )}
    </div>
  );
}

export function FaceLayer({
  faces,
  scale,
  menuFaceId,
  onMenuFaceChange,
  onShowPerson,
}: {
  faces: readonly FaceInfo[];
  scale: number;
  /** The face whose menu is open. */
  menuFaceId: number | null;
  onMenuFaceChange: (faceId: number | null) => void;
  onShowPerson: (id: number) => void;
}) {
  return (
    <div className="pointer-events-none absolute inset-0" data-face-layer="">
      {faces.filter(hasBox).map((face) => (
        <FaceBoxView
          key={face.faceId}
          face={face}
          scale={scale}
          menuOpen={menuFaceId === face.faceId}
          onMenuOpenChange={(open) => onMenuFaceChange(open ? face.faceId : null)}
          onShowPerson={onShowPerson}
        />
      ))}
    </div>
  );
}
