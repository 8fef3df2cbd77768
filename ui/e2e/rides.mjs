// Your rides on the main road, after the ride just ridden: the ride is
// listed, picking it shows its details, its full summary opens in history mode (at rest, its date line,
// "Back to your rides", export, and delete offered with its confirmation,
// which "Keep it" takes back), and the frame's back control closes it.
//
//   await check_your_rides({ page, check, screen_checks, expect_equal });

import { with_contrast } from "./harness.mjs";

export async function check_your_rides({ page, check, screen_checks, expect_equal }) {
  screen_checks = with_contrast(screen_checks);
  await check("Your rides lists the ride just ridden, and its full summary opens in history mode", async () => {
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=hub-rides]").click();
    const row = page.locator("[data-testid=rides-row]");
    await row.first().waitFor({ timeout: 10000 });
    const listed = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("list_your_rides", {}));
    const local = listed.rides.filter((r) => r.on_this_machine);
    expect_equal(local.length, 1, "rides of this machine");
    expect_equal(await row.count(), 1, "listed rows");
    expect_equal(await row.getAttribute("data-key"), String(local[0].id), "the listed ride");
    expect_equal(await page.locator("[data-testid=rides-row-name]").innerText(), local[0].name, "the row's road");
    await screen_checks(page, "17b-rides");

    // Picking the ride shows its details (beside the list, or as a sheet).
    await row.click();
    await page.locator("[data-testid=ride-panel-title]").waitFor();
    await page.locator("[data-testid=rides-full-summary]").click();
    await page.locator("[data-testid=summary-title]").waitFor({ timeout: 10000 });
    expect_equal(await page.locator("[data-testid=summary-title]").innerText(), local[0].name, "the summary's title");
    expect_equal(await page.locator("[data-testid=summary] .part:not(.played)").count(), 0, "parts not at rest");
    const kicker = await page.locator("[data-testid=summary] .hero .kicker").innerText();
    if (!/^TODAY · .+ · \d\d:\d\d$/.test(kicker)) throw new Error(`the date line: ${kicker}`);
    expect_equal(await page.locator("[data-testid=root-back]").innerText(), "← Your rides", "the frame's back control");
    expect_equal(await page.locator("[data-testid=summary-done]").count(), 0, "Done in history mode");
    await page.locator("[data-testid=summary-back]").waitFor();
    await page.locator("[data-testid=export-tcx]").waitFor();
    // The ride has its uid, so the account may be told of a delete: it is offered.
    if (!local[0].uid) throw new Error("the ride has no uid");
    await page.locator("[data-testid=delete-ride]").click();
    await page.locator("[data-testid=delete-confirm]").waitFor();
    await screen_checks(page, "17c-ride-history");
    await page.locator("[data-testid=delete-keep]").click();
    await page.locator("[data-testid=delete-ride]").waitFor();
    await page.locator("[data-testid=root-back]").click();
    await page.locator("[data-testid=summary]").waitFor({ state: "detached" });
    expect_equal(await row.count(), 1, "listed rows after closing the summary");
    // Back: the sheet first where the details are one, then the hub.
    for (let i = 0; i < 3 && !(await page.locator("[data-testid=hub]").isVisible()); i++) await page.locator("[data-testid=root-back]").first().click();
    await page.locator("[data-testid=hub]").waitFor();
  });
}
