// Walking the onboarding's scenes in a page, as a rider does: each scene's
// main button until the flow leaves for the hub. A scene that is not
// one of these (the sign-in, the name) ends the walk where it stands.
const MAIN = {
  welcome: ["onboarding-skip", "onboarding-begin"],
  weight: ["weight-continue"],
  ftp: ["ftp-choice-estimate", "ftp-continue"],
  hello: [], // moves on by itself
  trainer: ["trainer-later"],
  "goal-why": ["goal-why-none"],
};

// Where the page stands: the onboarding's scene, or (once the walk has seen
// a scene) "hub" when the flow has left for it. A start shows the hub under
// its loading cover before it decides on the onboarding, so the first step
// waits for a scene alone. Waiting for a state rather than reading it at once
// keeps a slow start or a slow scene change (a loaded machine's may take many
// seconds) from reading as the walk's end.
const STANDING_WAIT_MS = 90000;
async function standing(page, hub_ends) {
  const handle = await page.waitForFunction(
    (hub_ends) => {
      const scene = document.querySelector("[data-testid=onboarding]")?.getAttribute("data-scene");
      if (scene) return scene;
      return hub_ends && document.querySelector("[data-testid=hub]") ? "hub" : null;
    },
    hub_ends,
    { timeout: STANDING_WAIT_MS },
  ).catch(async () => {
    const screen = await page.locator("[data-testid=first-screen]").getAttribute("data-screen").catch(() => null);
    throw new Error(`the onboarding walk saw ${hub_ends ? "neither a scene nor the hub" : "no scene"} in ${STANDING_WAIT_MS / 1000} s (screen "${screen}")`);
  });
  return handle.jsonValue();
}

// The scene the walk stopped at, or null once the flow left for the hub.
export async function walk_onboarding(page, { stop_at = [] } = {}) {
  for (let step = 0; step < 12; step++) {
    const scene = await standing(page, step > 0);
    if (scene === "hub") return null;
    if (stop_at.includes(scene) || !MAIN[scene]) return scene;
    for (const testid of MAIN[scene]) {
      const button = page.locator(`[data-testid=${testid}]`);
      if (await button.isVisible()) await button.click();
    }
    await page.waitForFunction(
      (was) => document.querySelector("[data-testid=onboarding]")?.getAttribute("data-scene") !== was,
      scene,
      { timeout: STANDING_WAIT_MS },
    );
  }
  return null;
}
