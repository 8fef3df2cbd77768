// Signed addresses that expire: after a renewal, requests under the first
// address's signed prefix go to the newest one's, and details shown to the
// rider lose their addresses.

// The re-addressing of requests from the first address to the newest: the
// longest common ending of both, less its part before the first "/", is kept;
// what precedes it is the old and the new prefix. Null when nothing can be
// re-addressed.
export function readdressing(first: string, newest: string): ((url: string) => string) | null {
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

// Every run of non-blank characters holding "://" becomes "…".
export function without_addresses(detail: string): string {
  return detail.replace(/\S*:\/\/\S*/g, "…");
}
