// The plan on the main road: the directory stand-in serves a plan of four
// weeks around today (a climb to beat, a fitness series a little behind,
// some tiredness); the rider screen's plan card opens the progress screen
// and its back control returns, the hub's card does the same, a kept answer
// shows the offline line, and the hub's bar carries the version and no
// world editor door.
import { request } from "node:https";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// Today in this machine's calendar, as the page counts it.
const today = () => {
  const now = new Date();
  return Math.floor((now.getTime() - now.getTimezoneOffset() * 60_000) / 86_400_000);
};

// Week one began last Monday a week ago; rides on Tuesdays, Thursdays and
// Saturdays; two of them ridden.
export function plan_fixture() {
  const t = today();
  const monday = t - ((t + 3) % 7) - 7;
  const phases = ["base", "base", "build", "taper"];
  const weeks = phases.map((phase, i) => ({
    start_day: monday + 7 * i,
    end_day: monday + 7 * i + 6,
    phase,
    rides: [1, 3, 5].map((d) => ({ day: monday + 7 * i + d })),
  }));
  const series = Array.from({ length: 28 }, (_, i) => ({ day: monday + i, ctl: 20 + i * 0.8, planned: monday + i > t }));
  return {
    planned: true,
    goal: { type: "road", segment_id: "kapellen", target_s: 390 },
    road_goal: {
      segment_name: "Kapellen climb",
      road_name: "Lakeside Hills loop",
      target_s: 390,
      best_s: 412,
      met: false,
      attempts: 2,
      length_m: 2450,
      average_gradient_pct: 5.1,
    },
    weeks,
    milestones: [{ kind: "week1", day: monday }, { kind: "base_done", day: monday + 14 }],
    progress: { rides_done: 2, rides_planned_total: 12 },
    fatigue: { light: "amber", form: -4.4 },
    fitness: { series, ready_line: 45, on_track: "behind" },
  };
}

// The stand-in's fault switch, over its own authority.
export function switch_fault(directory, fault, path) {
  const url = new URL("/stand-in/fault", directory.said.address);
  return new Promise((resolve, reject) => {
    const req = request(url, { method: "POST", ca: readFileSync(directory.said.ca), headers: { "content-type": "application/json" } }, (res) => {
      res.resume();
      res.on("end", () => (res.statusCode === 200 ? resolve() : reject(new Error(`fault switch: ${res.statusCode}`))));
    });
    req.on("error", reject);
    req.end(JSON.stringify({ fault, path }));
  });
}

export async function plan_checks({ page, check, screen_checks, expect_equal, directory }) {
  const text = async (testid) => (await page.locator(`[data-testid=${testid}]`).innerText()).trim();
  const escape = async (to) => {
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator(`[data-testid=${to}]`).waitFor();
  };

  await check("the rider screen's plan card shows the goal, the ring, the week and the verdict", async () => {
    await page.locator("[data-testid=hub-rider]").click();
    await page.locator("[data-testid=rider-plan-card]").waitFor({ timeout: 15000 });
    expect_equal(await text("rider-plan-name"), "Lakeside Hills loop · Kapellen climb under 6:30", "goal");
    expect_equal(await text("rider-plan-rides"), "2 of 12 rides done", "ring");
    if (!/^3 weeks to go · Base$/.test(await text("rider-plan-weeks"))) throw new Error(`weeks: ${await text("rider-plan-weeks")}`);
    expect_equal(await page.locator("[data-testid=rider-plan-week] li").count(), 7, "days");
    expect_equal(await page.locator("[data-testid=rider-plan-week] li.today").count(), 1, "today marked");
    expect_equal(await text("rider-plan-verdict"), "A little behind the plan", "verdict");
    await page.locator("[data-testid=rider-plan-fatigue]", { hasText: "A little tired. Keep it controlled." }).waitFor();
    await screen_checks(page, "09c-rider-plan");
  });

  await check("See your progress opens the progress screen from the rider screen, and back returns to it", async () => {
    await page.locator("[data-testid=rider-see-progress]").click();
    await page.locator("[data-testid=progress-verdict]").waitFor({ timeout: 15000 });
    expect_equal(await text("room-back"), "← Rider", "back label");
    expect_equal(await text("progress-verdict"), "!A little behind the plan", "verdict with its mark");
    await page.locator("[data-testid=progress-chart] svg[aria-label]").waitFor();
    await page.locator("[data-testid=climb-outcome]", { hasText: "0:22 to find · 2 attempts" }).waitFor();
    const levels = await page.locator("[data-testid=progress-levels] li").allInnerTexts();
    expect_equal(levels.length, 7, "seven focuses");
    if (!/Endurance\s+2\.0/.test(levels[0]) || !/No level yet/.test(levels[4])) throw new Error(`levels: ${JSON.stringify(levels)}`);
    await page.locator("[data-testid=progress-fatigue]", { hasText: "Form -4" }).waitFor();
    expect_equal(await page.locator("[data-testid=progress-cached]").count(), 0, "not cached");
    await screen_checks(page, "09d-progress");
    await escape("rider");
    await escape("hub");
  });

  await check("Change goal opens the goal chapter over the rider screen, and its first Back returns there", async () => {
    await page.locator("[data-testid=hub-rider]").click();
    await page.locator("[data-testid=rider-change-goal]").click();
    await page.locator("[data-testid=goal-chapter] [data-testid=onboarding][data-scene=goal-why]").waitFor();
    expect_equal(await page.locator("[data-testid=rider]").count(), 0, "the rider screen under the chapter");
    await page.locator("[data-testid=onboarding-back]").click();
    await page.locator("[data-testid=goal-chapter]").waitFor({ state: "detached" });
    await page.locator("[data-testid=rider-plan-card]").waitFor({ timeout: 15000 });
    await escape("hub");
  });

  await check("the hub's plan card opens the progress screen, whose back says Hub", async () => {
    await page.locator("[data-testid=hub-plan-card]").waitFor({ timeout: 15000 });
    await page.locator("[data-testid=hub-see-progress]").click();
    await page.locator("[data-testid=progress-verdict]").waitFor({ timeout: 15000 });
    expect_equal(await text("room-back"), "← Hub", "back label");
    await page.locator("[data-testid=room-back]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });

  await check("with the directory away, the progress screen shows the kept plan and says so", async () => {
    await switch_fault(directory, "unavailable", "plan");
    try {
      await page.locator("[data-testid=hub-see-progress]").click();
      await page.locator("[data-testid=progress-cached]", { hasText: "Showing what you saw last time. You're offline." }).waitFor({ timeout: 15000 });
      await page.locator("[data-testid=climb-card]").waitFor();
      await screen_checks(page, "09e-progress-offline");
    } finally {
      await switch_fault(directory, "", "");
    }
    await escape("hub");
  });

  await check("the hub's bar carries the program's version and no world editor door", async () => {
    const pkg = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../package.json"), "utf8"));
    expect_equal(await text("hub-version"), pkg.version, "version");
    expect_equal(await page.locator("[data-testid=hub-editor]").count(), 0, "editor door");
  });
}
