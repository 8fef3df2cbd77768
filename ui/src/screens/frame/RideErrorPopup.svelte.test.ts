import { afterEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { mounted, settle, type Mounted } from "../../lib/testing/mounted";
import RideErrorPopup from "./RideErrorPopup.svelte";

describe("the ride-error popup", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
  });
  function show(detail: string | null, clipboard: (t: string) => Promise<void> = async () => {}) {
    localStorage.clear();
    Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(clipboard) }, configurable: true });
    const app = new AppState(null, false);
    app.rideFailure = { sentence: "This road's map isn't here.", detail };
    page = mounted(RideErrorPopup, { app });
    return { app, page };
  }

  it("is an alert titled by its failure, and a failure without detail shows neither the details label nor the copy button", () => {
    const { page } = show(null);
    const dialog = page.target.querySelector("[role=alertdialog]")!;
    expect(dialog.getAttribute("aria-label")).toBe("Couldn't start the ride");
    expect(dialog.querySelector("[role=alert]")?.textContent).toBe("This road's map isn't here.");
    expect(page.target.textContent).not.toContain("Details, if you contact us");
    expect(page.button("Copy details")).toBeNull();
  });

  it.each([
    ["a copy that works reads Copied", async () => {}, "Copied"],
    ["a clipboard that refuses leaves the button as it is", async () => Promise.reject(new Error("denied")), "Copy details"],
  ])("%s", async (_what, clipboard, after) => {
    const { page } = show("load_world answered no world for demo-loop", clipboard);
    expect(page.target.querySelector("code")?.textContent).toBe("load_world answered no world for demo-loop");
    page.button("Copy details")!.click();
    await settle();
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("load_world answered no world for demo-loop");
    expect(page.button(after)).not.toBeNull();
  });

  it.each([
    ["OK", (page: Mounted) => page.button("OK")!.click()],
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }))],
  ])("%s clears the failure", (_what, close) => {
    const { app, page } = show("x");
    close(page);
    expect(app.rideFailure).toBeNull();
  });
});
