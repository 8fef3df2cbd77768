// The sign-in scene's help while it waits: when the browser could not be
// opened, or has not called back, the address to open by hand; and whether
// the sign-in is kept past this run.

export type SignInHelp = { address: string; cause: "not_opened" | "no_answer" };

// Only a web address is shown to be opened and copied.
export function read_sign_in_help(payload: unknown): SignInHelp | null {
  if (!payload || typeof payload !== "object") return null;
  const { address, cause } = payload as { address?: unknown; cause?: unknown };
  if (typeof address !== "string" || !/^https?:\/\/[^\s]+$/i.test(address)) return null;
  return { address, cause: cause === "not_opened" ? "not_opened" : "no_answer" };
}

export const HELP_KEYS: Record<SignInHelp["cause"], string> = {
  not_opened: "onboarding.your_browser_could_not_be",
  no_answer: "onboarding.no_answer_from_your_browser",
};

// A signed-in view that says the sign-in lives for this run only (no keyring).
export function held_for_this_run(view: unknown): boolean {
  return !!view && typeof view === "object" && (view as { state?: unknown; kept?: unknown }).state === "signed_in" &&
    (view as { kept?: unknown }).kept === false;
}

// Copies through the clipboard, or through a selected field where the page
// may not use it; answers whether the text was copied.
export async function copy_text(text: string, clipboard: Pick<Clipboard, "writeText"> | undefined = globalThis.navigator?.clipboard): Promise<boolean> {
  try {
    if (clipboard) {
      await clipboard.writeText(text);
      return true;
    }
  } catch {
    // Falls back to the selected field below.
  }
  if (typeof document === "undefined") return false;
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.append(field);
  field.select();
  try {
    return document.execCommand?.("copy") ?? false;
  } catch {
    return false;
  } finally {
    field.remove();
  }
}
