// The interval between the frames a page actually presents, from the
// timestamps the browser hands requestAnimationFrame: each callback runs
// once per frame the compositor takes, so where the drawing (not the page's
// script) is the slow part, as with a software renderer, the callbacks come
// as slowly as the frames reach the screen.
//
//   const { medianMs, p90Ms, frames } = await presented_intervals(page, 60);

/** Watches N frame intervals in the page (at most `limitMs` of waiting). */
export async function presented_intervals(page, n, limitMs = 240000) {
  return page.evaluate(
    ({ n, limitMs }) =>
      new Promise((resolve) => {
        const stamps = [];
        const began = performance.now();
        const tick = (t) => {
          stamps.push(t);
          if (stamps.length > n || performance.now() - began > limitMs) {
            const gaps = stamps.slice(1).map((x, i) => x - stamps[i]).sort((a, b) => a - b);
            const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * q))] ?? null;
            resolve({ frames: gaps.length, medianMs: at(0.5), p90Ms: at(0.9) });
            return;
          }
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { n, limitMs },
  );
}
