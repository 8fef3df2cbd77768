// The picture's quality: "auto" leaves it to the engine; a height picks the
// highest variant at most that tall, else the lowest variant.

export type VideoQuality = "auto" | number;

// The index of the chosen variant among these heights; null for "auto" or
// when there are none.
export function choose_variant(heights: readonly number[], quality: VideoQuality): number | null {
  if (quality === "auto" || heights.length === 0) return null;
  let best: number | null = null;
  let lowest = 0;
  heights.forEach((h, i) => {
    if (h <= quality && (best === null || h > heights[best])) best = i;
    if (h < heights[lowest]) lowest = i;
  });
  return best ?? lowest;
}

export interface Variant {
  height: number;
  uri: string;
}

// The variants of an HLS master playlist: the height of each
// #EXT-X-STREAM-INF's RESOLUTION and the URI on the next line that is
// neither empty nor a comment, made absolute against the playlist's address.
export function master_variants(text: string, playlist_url: string): Variant[] {
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  const out: Variant[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!lines[i].startsWith("#EXT-X-STREAM-INF:")) continue;
    const m = /(?:^|[:,])RESOLUTION=(\d+)x(\d+)/.exec(lines[i]);
    let j = i + 1;
    while (j < lines.length && (lines[j] === "" || lines[j].startsWith("#"))) j++;
    if (j >= lines.length) break;
    let uri: string;
    try {
      uri = new URL(lines[j], playlist_url).href;
    } catch {
      continue;
    }
    out.push({ height: m ? Number(m[2]) : 0, uri });
    i = j;
  }
  return out;
}
