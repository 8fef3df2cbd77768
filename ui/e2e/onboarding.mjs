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

export async function walk_onboarding(page, { stop_at = [] } = {}) {
  for (let step = 0; step < 12; step++) {
    const scene = await page
      .locator("[data-testid=onboarding]")
      // The first scene may wait on a loaded machine's start; later ones follow at once.
      .getAttribute("data-scene", { timeout: step === 0 ? 10000 : 1500 })
      .catch(() => null);
    if (scene === null || stop_at.includes(scene) || !MAIN[scene]) return scene;
    for (const testid of MAIN[scene]) {
      const button = page.locator(`[data-testid=${testid}]`);
      if (await button.isVisible()) await button.click();
    }
    await page.waitForFunction(
      (was) => document.querySelector("[data-testid=onboarding]")?.getAttribute("data-scene") !== was,
      scene,
    );
  }
  return null;
}
