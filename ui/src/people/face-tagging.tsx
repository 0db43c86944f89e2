// The viewer's face tools: the toggles in its toolbar, the P key, the boxes over the picture and
// add-face mode. Faces are off whenever the viewer opens; showing another picture leaves add-face
// mode and forgets the menu that was to open; Escape leaves add-face mode before it closes.

import { ScanFace, SquarePlus } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import type { SearchHit } from "../core";
import type { ViewerTools, ViewerToolsProvider } from "../components/results/result-actions";
import { ViewerButton } from "../components/results/ViewerButton";
import { Button } from "../components/ui/button";
import { usePeople } from "./people";
import { FaceDrawer } from "./FaceDrawer";
import { FaceLayer, KEEP_FROM_PICTURE, useFacesInFile } from "./FaceLayer";
import { FACES, personUrl } from "./people-text";

export interface FaceTools extends ViewerTools {
  pictureLayer?: (scale: number) => ReactNode;
}

function FacesOfPicture({
  hit,
  scale,
  drawing,
  menuFaceId,
  onMenuFaceChange,
  onAdded,
  onShowPerson,
}: {
  hit: SearchHit;
  scale: number;
  drawing: boolean;
  menuFaceId: number | null;
  onMenuFaceChange: (faceId: number | null) => void;
  onAdded: (faceId: number) => void;
  onShowPerson: (id: number) => void;
}) {
  const { revision } = usePeople();
  const faces = useFacesInFile(hit.id, revision);
  return (
    <>
      <FaceLayer
        faces={faces}
        scale={scale}
        menuFaceId={menuFaceId}
        onMenuFaceChange={onMenuFaceChange}
        onShowPerson={onShowPerson}
      />
      {drawing && <FaceDrawer fileId={hit.id} onAdded={(face) => onAdded(face.faceId)} />}
    </>
  );
}

/** The face tools for the viewer showing `hit` (null while it is closed). */
export function useFaceTools(hit: SearchHit | null, closeViewer: () => void): FaceTools {
  const { enabled } = usePeople();
  const navigate = useNavigate();
  const [shown, setShown] = useState(false);
  const [addingFile, setAddingFile] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ fileId: number; faceId: number } | null>(null);
  const [lastHit, setLastHit] = useState<number | null>(null);

  // Another picture (or none) resets what belonged to the last one; closing turns faces off.
  const hitId = hit?.id ?? null;
  if (hitId !== lastHit) {
    setLastHit(hitId);
    setAddingFile(null);
    setMenu(null);
    if (hitId === null) setShown(false);
  }
  if (!enabled || !hit) return {};

  const adding = addingFile === hit.id && shown;
  const toggleFaces = () => {
    if (shown) setAddingFile(null);
    setShown(!shown);
  };
  const toggleAdding = () => {
    if (adding) {
      setAddingFile(null);
    } else {
      setShown(true);
      setAddingFile(hit.id);
    }
  };
  const showPerson = (id: number) => {
    closeViewer();
    void navigate(personUrl(id));
  };

  return {
    toolbar: (
      <>
        <ViewerButton label={shown ? FACES.hide : FACES.show} pressed={shown} onClick={toggleFaces}>
          <ScanFace aria-hidden="true" />
        </ViewerButton>
        {hit.available && (
          <ViewerButton label={FACES.add} pressed={adding} onClick={toggleAdding}>
            <SquarePlus aria-hidden="true" />
          </ViewerButton>
        )}
      </>
    ),
    pictureLayer: shown
      ? (scale) => (
          <FacesOfPicture
            hit={hit}
            scale={scale}
            drawing={adding}
            menuFaceId={menu?.fileId === hit.id ? menu.faceId : null}
            onMenuFaceChange={(faceId) =>
              setMenu(faceId === null ? null : { fileId: hit.id, faceId })
            }
            onAdded={(faceId) => {
              setAddingFile(null);
              setMenu({ fileId: hit.id, faceId });
            }}
            onShowPerson={showPerson}
          />
        )
      : undefined,
    overlay: adding ? (
      <div
        {...KEEP_FROM_PICTURE}
        className="absolute bottom-10 left-1/2 z-10 flex -translate-x-1/2 items-center gap-3 rounded-full bg-black/70 py-1.5 pr-1.5 pl-4 text-sm text-white shadow-lg backdrop-blur"
      >
        <span>{FACES.hint}</span>
        <Button
          size="sm"
          variant="secondary"
          className="rounded-full bg-white/15 text-white hover:bg-white/25 hover:text-white"
          onClick={() => setAddingFile(null)}
        >
          {FACES.cancel}
        </Button>
      </div>
    ) : undefined,
    onKey: (e) => {
      if (e.key !== "p" && e.key !== "P") return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      const target = e.target instanceof Element ? e.target : null;
      // A box about to go must not take the focus with it: the picture area gets it first.
      if (target?.closest("[data-face-box]")) {
        target.closest<HTMLElement>("[role='group'][tabindex='0']")?.focus();
      }
      toggleFaces();
    },
    onEscape: () => {
      if (!adding) return false;
      setAddingFile(null);
      return true;
    },
  };
}

/** The viewer's face tools, for a page to hand its viewer. */
export const FaceViewerTools: ViewerToolsProvider = ({ hit, onClose, children }) =>
  children(useFaceTools(hit, onClose));
