import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { load_page_storage, storage_get } from "./lib/stores/page-storage";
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

  describe("in the program, where the native side keeps the page's storage", () => {
    let calls: string[] = [];
    afterEach(() => {
      delete (window as { __ZEMBRANE__?: unknown }).__ZEMBRANE__;
      delete window.__zembraneFirstRead;
      calls = [];
    });
    function with_native(answer: () => Promise<unknown>) {
      (window as { __ZEMBRANE__?: unknown }).__ZEMBRANE__ = {
        core: {
          invoke: (name: string) => {
            calls.push(name);
            return answer();
          },
        },
      };
    }
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

    // Local storage holds a first launch (the origin of an earlier port
    // kept nothing), the native store a finished set-up: the native wins.
    it.each([
      ["a finished set-up kept natively", { "quillmost:settings": '{"setupDone":true}' }, true],
      ["an unfinished set-up kept natively", { "quillmost:settings": '{"setupDone":false}' }, false],
      ["nothing kept natively", {}, false],
      ["kept settings that are not JSON", { "quillmost:settings": "{not" }, false],
    ])("%s: wordmark %s", async (_what, entries, welcome) => {
      with_native(async () => ({ entries }));
      const boot = run_boot(null);
      await settle();
      expect(boot?.classList.contains("welcome")).toBe(welcome);
    });

    it("a returning rider whose page origin changed still sees the wordmark", async () => {
      with_native(async () => ({ entries: { "quillmost:settings": '{"setupDone":true}' } }));
      const boot = run_boot('{"setupDone":false}');
      await settle();
      expect(boot?.classList.contains("welcome")).toBe(true);
    });

    it("a native read that fails leaves the splash black and escapes nothing", async () => {
      with_native(() => Promise.reject(new Error("gone")));
      const boot = run_boot('{"setupDone":true}');
      await settle();
      expect(boot?.classList.contains("welcome")).toBe(false);
    });

    it("the interface takes over the splash's read instead of asking again", async () => {
      with_native(async () => ({ entries: { "quillmost:settings": '{"setupDone":true}' } }));
      run_boot(null);
      await load_page_storage();
      expect(calls).toEqual(["page_storage_read"]);
      expect(storage_get("quillmost:settings")).toBe('{"setupDone":true}');
      await load_page_storage();
      expect(calls).toEqual(["page_storage_read", "page_storage_read"]);
    });
  });
});
