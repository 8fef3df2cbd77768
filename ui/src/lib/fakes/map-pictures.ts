// The map pictures of a plain browser: kept for the page's life only.
export const page_map_pictures = new Map<string, Map<string, Uint8Array>>();
export const picture_key = (capture_version: number, look: string, ix: number, iz: number) =>
  `${capture_version}|${look}|${ix},${iz}`;

