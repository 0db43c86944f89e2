// The faces of the reference file or picture that the search can be narrowed to. Loaded once
// per reference file or picture (choosing a face does not reload); a later answer for an earlier
// reference is dropped, and a failure gives no faces.

import { useEffect, useState } from "react";
import * as core from "../core";
import type { SearchReference } from "./search";

export interface ChoosableFace {
  key: number;
  crop: string;
  name: string | null;
}

const NO_FACES: ChoosableFace[] = [];

function referenceSource(reference: SearchReference | null): string {
  if (reference === null) return "";
  return JSON.stringify(reference.type === "similar" ? [reference.id] : [reference.path]);
}

async function loadFaces(reference: SearchReference): Promise<ChoosableFace[]> {
  try {
    if (reference.type === "similar") {
      const faces = await core.facesInFile(reference.id);
      return faces.map((f) => ({ key: f.faceId, crop: f.crop, name: f.personName }));
    }
    const faces = await core.imageFaces(reference.path);
    return faces.map((f, position) => ({ key: position, crop: f.crop, name: null }));
  } catch {
    return NO_FACES;
  }
}

export function useFaceList(reference: SearchReference | null, peopleOn: boolean): ChoosableFace[] {
  const source = peopleOn ? referenceSource(reference) : "";
  const [loaded, setLoaded] = useState<{ source: string; faces: ChoosableFace[] } | null>(null);

  useEffect(() => {
    if (source === "" || reference === null || !core.inShell()) return;
    let live = true;
    void loadFaces(reference).then((faces) => {
      if (live) setLoaded({ source, faces });
    });
    return () => {
      live = false;
    };
    // Keyed on the reference's file or picture only, so choosing a face does not reload.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source]);

  return loaded !== null && loaded.source === source ? loaded.faces : NO_FACES;
}

/** The key of the chosen face of the reference, if any. */
export function chosenFace(reference: SearchReference | null): number | undefined {
  if (reference?.type === "similar") return reference.faceId;
  if (reference?.type === "image") return reference.face;
  return undefined;
}
