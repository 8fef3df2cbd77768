import { beforeEach, describe, expect, it } from "vitest";
import boot_script from "../public/boot.js?raw";

// The splash's decision, run as the start page runs it: once, while the page
// is parsed, with whatever the stored settings hold.
function run_boot(stored: string | null): Element | null {
  document.body.innerHTML = '<div id="boot"><div class="boot-mark"></div></div>';
  localStorage.clear();
  if (stored !== null) localStorage.setItem("quillmost:settings", stored);
  new Function(boot_script)();
  return document.getElementById("boot");
}

describe("boot.js", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["nothing stored (a first launch)", null, false],
    ["an unfinished first set-up", '{"setupDone":false}', false],
    ["the JSON value null", "null", false],
    ["settings that are not JSON", "{not json", false],
    ["a finished set-up", '{"setupDone":true}', true],
    ["settings without setupDone", '{"volume":0.5}', true],
  ])("%s: wordmark %s", (_what, stored, welcome) => {
    const boot = run_boot(stored);
    expect(boot?.classList.contains("welcome")).toBe(welcome);
    expect(Number(boot?.getAttribute("data-at"))).toBeGreaterThanOrEqual(0);
  });

  it("does nothing on a page without the splash", () => {
    document.body.innerHTML = "";
    expect(() => new Function(boot_script)()).not.toThrow();
  });
});
