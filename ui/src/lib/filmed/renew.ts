// Signed addresses that expire: requests of a playlist go to its newest
// signed address, and details shown to the rider lose their addresses.

// The re-addressing of requests from the first address to the newest, or
// null when nothing needs re-addressing.
//
// A signature in the path: the longest common ending of both, less its part
// before the first "/", is kept; what precedes it is the old and the new
// prefix, and a request under the old prefix moves to the new one.
//
// A signature in the query ("?expires=…&sig=…"): the playlists name their
// variants and segments relatively, and a relative address is resolved
// without the query, so every request under the playlist's folder that
// carries no query, or the first address's query, is sent with the newest
// one. This holds from the first request on, before any renewal.
export function readdressing(first: string, newest: string): ((url: string) => string) | null {
  const query = query_split(first);
  const next = query_split(newest);
  if (query.query !== "" || next.query !== "") {
    const folder = query.path.slice(0, query.path.lastIndexOf("/") + 1);
    const to_folder = next.path.slice(0, next.path.lastIndexOf("/") + 1);
    if (folder === "" || to_folder === "") return null;
    return (url) => {
      const r = query_split(url);
      if (!r.path.startsWith(folder) || (r.query !== "" && r.query !== query.query)) return url;
      return `${to_folder}${r.path.slice(folder.length)}${next.query}`;
    };
  }
  let n = 0;
  while (n < first.length && n < newest.length && first[first.length - 1 - n] === newest[newest.length - 1 - n]) n++;
  const ending = first.slice(first.length - n);
  const slash = ending.indexOf("/");
  if (slash < 0) return null;
  const kept = ending.slice(slash);
  const old_prefix = first.slice(0, first.length - kept.length);
  const new_prefix = newest.slice(0, newest.length - kept.length);
  if (old_prefix === new_prefix) return null;
  return (url) => (url.startsWith(old_prefix + "/") ? new_prefix + url.slice(old_prefix.length) : url);
}

// An address split before its query ("?" and what follows, fragment dropped).
function query_split(url: string): { path: string; query: string } {
  const hash = url.indexOf("#");
  const plain = hash < 0 ? url : url.slice(0, hash);
  const q = plain.indexOf("?");
  return q < 0 ? { path: plain, query: "" } : { path: plain.slice(0, q), query: plain.slice(q) };
}

// Every run of non-blank characters holding "://" becomes "…".
export function without_addresses(detail: string): string {
  return detail.replace(/\S*:\/\/\S*/g, "…");
}
