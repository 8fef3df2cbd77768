import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import RideErrorPopup from "./RideErrorPopup.svelte";

describe("the ride-error popup", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target.remove();
  });
  function show(detail: string | null, clipboard: (t: string) => Promise<void> = async () => {}) {
    localStorage.clear();
    Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(clipboard) }, configurable: true });
    const app = new AppState(null, false);
    app.rideFailure = { sentence: "This road's map isn't here.", detail };
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(RideErrorPopup, { target, props: { app } });
    flushSync();
    return app;
  }
  const button = (name: string) => [...target.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) ?? null;
  const settle = async () => {
    for (let i = 0; i < 3; i++) await Promise.resolve();
    flushSync();
  };

  it("is an alert titled by its failure, and a failure without detail shows neither the details label nor the copy button", () => {
    show(null);
    const dialog = target.querySelector("[role=alertdialog]")!;
    expect(dialog.getAttribute("aria-label")).toBe("Couldn't start the ride");
    expect(dialog.querySelector("[role=alert]")?.textContent).toBe("This road's map isn't here.");
    expect(target.textContent).not.toContain("Details, if you contact us");
    expect(button("Copy details")).toBeNull();
  });

  it.each([
    ["a copy that works reads Copied", async () => {}, "Copied"],
    ["a clipboard that refuses leaves the button as it is", async () => Promise.reject(new Error("denied")), "Copy details"],
  ])("%s", async (_what, clipboard, after) => {
    show("load_world answered no world for demo-loop", clipboard);
    expect(target.querySelector("code")?.textContent).toBe("load_world answered no world for demo-loop");
    button("Copy details")!.click();
    await settle();
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("load_world answered no world for demo-loop");
    expect(button(after)).not.toBeNull();
  });

  it.each([
    ["OK", (_t: HTMLElement) => button("OK")!.click()],
    ["Escape", (_t: HTMLElement) => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }))],
  ])("%s clears the failure", (_what, close) => {
    const app = show("x");
    close(target);
    expect(app.rideFailure).toBeNull();
  });
});
