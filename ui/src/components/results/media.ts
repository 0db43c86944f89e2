// The addresses the previews load (the thumbnail and full picture through the asset scheme)
// and whether the web view plays HEVC, asked once per page load.

import { assetUrl } from "../../core";

export const thumbUrl = (thumb: string | null): string | null => (thumb ? assetUrl(thumb) : null);

const HEVC_TYPE = 'video/mp4; codecs="hvc1.1.6.L153.B0"';
let hevc: boolean | undefined;

export function playsHevc(): boolean {
  hevc ??= document.createElement("video").canPlayType(HEVC_TYPE) === "probably";
  return hevc;
}
