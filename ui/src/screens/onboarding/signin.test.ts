import { describe, expect, it, vi } from "vitest";
import english from "../../locales/en.json";
import { HELP_KEYS, copy_text, held_for_this_run, read_sign_in_help } from "./signin";

describe("the sign-in's help", () => {
  const address = "https://127.0.0.1:4431/oauth/authorize?client_id=z&state=abc";
  it.each([
    [{ address, cause: "not_opened", message: "xdg-open failed" }, { address, cause: "not_opened" }],
    [{ address, cause: "no_answer" }, { address, cause: "no_answer" }],
    [{ address, cause: "something new" }, { address, cause: "no_answer" }],
    [{ address: "javascript:alert(1)", cause: "not_opened" }, null],
    [{ address: "https://a b", cause: "not_opened" }, null],
    [{ cause: "not_opened" }, null],
    [null, null],
    ["https://x", null],
  ])("%j is shown as %j", (payload, help) => expect(read_sign_in_help(payload)).toEqual(help));

  it("says in plain words why the address is shown", () => {
    for (const key of Object.values(HELP_KEYS)) expect((english as Record<string, string>)[key]).toMatch(/browser/);
  });

  it.each([
    [{ state: "signed_in", alias: "ada", kept: false }, true],
    [{ state: "signed_in", alias: "ada", kept: true }, false],
    [{ state: "signed_in", alias: "ada" }, false],
    [{ state: "signed_out", kept: false }, false],
    [null, false],
  ])("%j is held for this run only: %s", (view, held) => expect(held_for_this_run(view)).toBe(held));

  it("copies through the clipboard, or a selected field where the clipboard refuses", async () => {
    const writeText = vi.fn(async () => {});
    expect(await copy_text("https://a", { writeText })).toBe(true);
    expect(writeText).toHaveBeenCalledWith("https://a");
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    expect(await copy_text("https://b", { writeText: async () => Promise.reject(new Error("denied")) })).toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    expect(document.querySelector("textarea")).toBeNull();
  });
});
