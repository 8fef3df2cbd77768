// What the summary's runs put in place of the program: a finished ride as
// finish_ride answers it, and a stand-in bridge for the page that answers the
// commands the summary calls. The bridge notes when finish_ride answered and
// when the summary's title was first painted (its element timing mark).

// A rolling ride of `seconds` samples with a heart rate, and its bests.
export function finished_ride(seconds) {
  const samples = Array.from({ length: seconds }, (_, t) => ({
    t_s: t,
    power_w: Math.round(200 + 60 * Math.sin(t / 90) + (t % 7) * 3),
    cadence_rpm: 85 + Math.round(5 * Math.sin(t / 40)),
    speed_ms: 8 + Math.sin(t / 90),
    distance_m: t * 8.2,
    route_distance_m: t * 8.2,
    elevation_m: 100 + 40 * Math.sin(t / 300),
    heart_rate_bpm: 140 + Math.round(10 * Math.sin(t / 200)),
  }));
  const durations = [5, 30, 60, 300, 1200, 3600];
  return {
    ride_id: 7,
    summary: {
      duration_s: seconds, distance_m: seconds * 8.2, elevation_gain_m: 80, average_power_w: 203, max_power_w: 278,
      average_cadence_rpm: 85, normalised_power_w: 214, average_heart_rate_bpm: 140, max_heart_rate_bpm: 150,
    },
    samples,
    blocks: [],
    ftp_test: null,
    power_bests: durations.map((d, i) => ({
      duration_s: d,
      power_w: d <= seconds ? 400 - i * 35 : null,
      start_t_s: d <= seconds ? 100 * i : null,
      record_before_w: i % 2 ? 300 : null,
      outcome: d > seconds ? "no_best" : i === 1 ? "new_record" : i === 0 ? "first_record" : "under_record",
    })),
    segment_times: [],
  };
}

// Installed into the page before its scripts (page.addInitScript): answers
// finish_ride with `ride`, ride_earned with the next of `earned` (an entry
// "fail" fails the call; an entry {hold: view} answers view only once the
// page's window.__release_earned() is called), list_rides with `rides` and
// progress_status with `bar`. `answers` names further commands: each answer
// is a value, or {turns: [...]} whose entries are answered in turn (the last
// one again and again); an answer {fail: message} fails the call. Every call
// is noted in window.__calls. Any other command fails.
export function stand_in_bridge({ ride, earned = [{ state: "none" }], rides = [], bar = { state: "hidden" }, pace_ms = 0, answers = {} }) {
  const queue = [...earned];
  const later = (value) => new Promise((r) => setTimeout(() => r(value), pace_ms));
  window.__ZEMBRANE_INTERNALS__ = {
    invoke(name, args) {
      (window.__calls ??= []).push({ name, args });
      if (name in answers) {
        const given = answers[name];
        const turns = given && typeof given === "object" && Array.isArray(given.turns) ? given.turns : null;
        const next = turns ? (turns.length > 1 ? turns.shift() : turns[0]) : given;
        if (next && typeof next === "object" && "fail" in next) return Promise.reject(new Error(next.fail));
        return new Promise((r) => setTimeout(() => r(next), 0));
      }
      if (name === "finish_ride")
        return new Promise((r) =>
          setTimeout(() => {
            window.__finish_answered_at = performance.now();
            r(ride);
          }, 0),
        );
      if (name === "ride_earned") {
        const next = queue.length > 1 ? queue.shift() : queue[0];
        if (next === "fail") return Promise.reject(new Error("not available in this build"));
        if (next?.hold) return new Promise((r) => (window.__release_earned = () => r(next.hold)));
        return later(next);
      }
      if (name === "list_rides") return Promise.resolve(rides);
      if (name === "progress_status") return Promise.resolve(bar);
      return Promise.reject(new Error(`${name} is not part of this run`));
    },
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.identifier !== "summary-title") continue;
      window.__summary_painted_at = e.renderTime || e.loadTime;
      // How many of the page's parts were still to play when it first showed.
      window.__unplayed_at_paint = document.querySelectorAll("[data-testid=summary] .part:not(.played)").length;
    }
  }).observe({ type: "element", buffered: true });
}

// Ends the test frame's ride through its menu.
export async function end_test_ride(page) {
  await page.locator("[data-testid=ride]").waitFor();
  await page.locator("[data-testid=ride-menu-button]").click();
  await page.locator("[data-testid=end-ride]").click();
  await page.locator("[data-testid=end-ride-confirm]").click();
}
