import type { SearchHit } from "../core";
import { FaceAvatar } from "../components/FaceAvatar";
import * as text from "./search-text";
import { PersonName } from "../components/person-name";

/** Over the hits found because the same person is in them. */
export function SamePersonHeader({ hits }: { hits: readonly SearchHit[] }) {
  const name = hits.find((h) => h.personName)?.personName ?? null;
  return (
    <div className="flex items-center gap-3">
      <FaceAvatar crop={hits[0]?.faceCrop ?? null} name={name} className="size-10" />
      <div className="min-w-0">
        <h3 className="truncate font-medium">
          {name === null ? text.SAME_PERSON : <PersonName name={name} />}
        </h3>
        <p className="text-sm text-muted-foreground">
          {(name ? text.SAME_PERSON_PREFIX : "") + text.photoCount(hits.length)}
        </p>
      </div>
    </div>
  );
}
