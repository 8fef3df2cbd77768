// The sign-in and name scenes against a stand-in for the account's commands.
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { mounted, settle, without_layout, type Mounted } from "../../lib/testing/mounted";

const calls = vi.hoisted(() => ({
  begin_sign_in: vi.fn(),
  cancel_sign_in: vi.fn(),
  save_rider_name: vi.fn(),
}));
vi.mock("../../lib/commands", async (real) => ({ ...(await real<object>()), ...calls }));
const { default: Onboarding } = await import("./Onboarding.svelte");
without_layout();

describe("the account's scenes", () => {
  let page: Mounted | null = null;
  let app: AppState;
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    app = new AppState(null, false);
    for (const f of Object.values(calls)) f.mockReset();
  });
  afterEach(() => {
    page?.gone();
    page = null;
    vi.useRealTimers();
  });
  const show = (props: Record<string, unknown>) => (page = mounted(Onboarding, { app, ...props }));
  const q = (id: string) => page!.q(id);
  const text = () => page!.target.querySelector(".scene")?.textContent ?? "";
  const main = () => page!.target.querySelector<HTMLButtonElement>(".scene button[data-main]");

  describe("sign-in", () => {
    beforeEach(() => {
      app.screen = "signin";
      app.onboardingMusic = 2;
    });

    it("shows no chrome and leaves the music as it was", () => {
      show({});
      expect(q("onboarding-back")).toBeNull();
      expect(page!.target.querySelector(".dots")).toBeNull();
      expect(app.onboardingMusic).toBe(2);
      expect(text()).toContain("Your rides, your kit and the people you ride with follow you to every machine.");
    });

    it.each<[string, () => Promise<unknown>, boolean, string, string | null]>([
      ["an answer other than signed in returns to the start", async () => ({ state: "signed_out" }), false, "Continue in browser", null],
      ["a failing command shows its text", async () => Promise.reject(new Error("The browser could not be opened.")), false, "The browser could not be opened.", "Try again"],
      ["signed in and accepted: the check mark stays", async () => ({ state: "signed_in", alias: "ada" }), false, "Signed in", null],
      ["signed in but still wanted: not accepted", async () => ({ state: "signed_in", alias: "ada" }), true, "Zembrane did not accept that sign-in. Try again.", "Try again"],
    ])("%s", async (_what, answer, still_wants, shows, button) => {
      calls.begin_sign_in.mockImplementation(answer);
      const signed_in = vi.fn(async (_view: unknown, delay: Promise<unknown>) => (await delay, still_wants));
      show({ onSignedIn: signed_in });
      q("sign-in-start")!.click();
      flushSync();
      expect(text()).toContain("Waiting for your browser…");
      await settle();
      vi.advanceTimersByTime(1500);
      await settle();
      expect(text()).toContain(shows);
      expect(main()?.textContent?.trim() ?? null).toBe(button ?? (shows === "Continue in browser" ? shows : null));
      expect(signed_in.mock.calls.length).toBe(shows === "Signed in" || still_wants ? 1 : 0);
    });

    it("the session waits for the check mark: onSignedIn gets a 1.5 s delay", async () => {
      calls.begin_sign_in.mockResolvedValue({ state: "signed_in", alias: "ada" });
      let waited = false;
      show({ onSignedIn: async (_v: unknown, delay: Promise<unknown>) => (await delay, (waited = true), false) });
      q("sign-in-start")!.click();
      await settle();
      vi.advanceTimersByTime(1499);
      await settle();
      expect(waited).toBe(false);
      vi.advanceTimersByTime(1);
      await settle();
      expect(waited).toBe(true);
    });

    it("Cancel while waiting returns to the start; a failing Cancel shows its text", async () => {
      calls.begin_sign_in.mockReturnValue(new Promise(() => {}));
      calls.cancel_sign_in.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error("Nothing to cancel."));
      show({});
      q("sign-in-start")!.click();
      flushSync();
      q("sign-in-cancel")!.click();
      await settle();
      expect(q("sign-in-start")).not.toBeNull();
      q("sign-in-start")!.click();
      flushSync();
      q("sign-in-cancel")!.click();
      await settle();
      expect(text()).toContain("Nothing to cancel.");
      expect(main()?.textContent?.trim()).toBe("Try again");
    });
  });

  describe("name", () => {
    beforeEach(() => {
      app.screen = "onboarding";
      app.identity = { state: "signed_in", alias: "ada" };
      app.session = { state: "admitted", profile: { given_name: "Ada", family_name: "Lovelace", country: "GB" } } as never;
    });
    const can_continue = () => !(q("name-continue") as HTMLButtonElement).disabled;
    const type = (id: string, value: string) => {
      const field = q(id) as HTMLInputElement;
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      flushSync();
    };

    it("starts from the profile, and both names and a country are needed", () => {
      show({ scenes: ["name", "weight"] });
      expect([(q("given-name") as HTMLInputElement).value, (q("family-name") as HTMLInputElement).value]).toEqual(["Ada", "Lovelace"]);
      expect(can_continue()).toBe(true);
      type("family-name", "");
      expect(can_continue()).toBe(false);
      type("family-name", "King");
      expect(can_continue()).toBe(true);
      // Editing the country drops the pick.
      type("country", "Unite");
      expect(can_continue()).toBe(false);
    });

    it("a name typed with a digit and a double space keeps neither, and the field flashes", async () => {
      show({ scenes: ["name", "weight"] });
      type("given-name", "Ada2  Maria");
      await settle();
      expect((q("given-name") as HTMLInputElement).value).toBe("Ada Maria");
      expect(q("given-name")!.classList.contains("flash")).toBe(true);
    });

    it("a saved name becomes the short rider name and the session's profile", async () => {
      calls.save_rider_name.mockResolvedValue({ given_name: "Augusta Ada", family_name: "King-Noel, Countess of Lovelace", country: "GB" });
      show({ scenes: ["name", "weight"] });
      q("name-continue")!.click();
      await settle();
      expect(calls.save_rider_name).toHaveBeenCalledWith("Ada", "Lovelace", "GB");
      expect(app.settings.riderName).toBe("A. King-Noel, Countess of Lovela");
      expect((app.session as { profile?: unknown }).profile).toEqual({ given_name: "Augusta Ada", family_name: "King-Noel, Countess of Lovelace", country: "GB" });
      vi.advanceTimersByTime(520);
      flushSync();
      expect(q("onboarding")?.getAttribute("data-scene")).toBe("weight");
    });

    it.each([
      ["name_invalid", "That name could not be saved; check both names and the country."],
      ["not_signed_in", "Sign in again to save your name."],
      ["unreachable", "Zembrane could not be reached just now; try again in a moment."],
      ["local", "A local build has no account to save a name to."],
      ["something_new", "Your name could not be saved; try again."],
    ])("a refusal for %s keeps the rider on the scene with its sentence", async (reason, sentence) => {
      calls.save_rider_name.mockRejectedValue({ reason, message: "raw" });
      show({ scenes: ["name", "weight"] });
      q("name-continue")!.click();
      await settle();
      expect(page!.target.querySelector(".scene [role=alert]")?.textContent).toBe(sentence);
      vi.advanceTimersByTime(1000);
      flushSync();
      expect(q("onboarding")?.getAttribute("data-scene")).toBe("name");
      expect(can_continue()).toBe(true);
    });
  });
});
