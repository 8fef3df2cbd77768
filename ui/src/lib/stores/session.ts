// Who is starting the app and where they land: the identity and session
// views of the native side, and the first-screen decision made from them.
import type { OnboardingScene, Settings } from "./settings";

export type Identity = { state: "signed_in"; alias: string } | { state: "local" } | { state: "signed_out" };
export type Session =
  | { state: "admitted"; roads?: { id: string }[]; profile?: { given_name?: string | null; family_name?: string | null; country?: string | null } | null; [k: string]: unknown }
  | { state: "local" }
  | { state: "sign_in" }
  | { state: "unreachable"; message: string }
  | { state: "refused"; reason: string; message: string; client_download_url: string };

export type Next = "name" | "goal" | "hub";
export type FirstScreen =
  | { kind: "denied" }
  | { kind: "signin" }
  | { kind: "welcome"; then: Next; adopt: string | null }
  | { kind: "onboarding"; scenes: OnboardingScene[] };

export const GOAL_SCENES: OnboardingScene[] = [
  "goal-why", "goal-event", "goal-fit", "goal-faster", "goal-week", "goal-ftp", "goal-build",
];
const LOCAL_SCENES: OnboardingScene[] = ["weight", "ftp", "hello", "trainer"];
const SIGNED_IN_SCENES: OnboardingScene[] = ["name", "weight", "hello", "trainer", ...GOAL_SCENES];
const NO_ACCOUNT_SCENES: OnboardingScene[] = ["signin", ...SIGNED_IN_SCENES];

export function screenForSession(session: Session): string {
  switch (session.state) {
    case "admitted":
    case "local":
      return "hub";
    case "sign_in":
      return "signin";
    case "unreachable":
      return "unreachable";
    case "refused":
      return "update";
  }
}

export function accountOf(identity: Identity): string | null {
  if (identity.state === "signed_in") return identity.alias;
  if (identity.state === "local") return "local";
  return null;
}

// Whether the admitted session knows the rider's saved profile.
function has_profile(session: Session | null): boolean {
  return session?.state === "admitted" && !!session.profile;
}

export function firstScreen(
  settings: Pick<Settings, "setupDone" | "onboardedAccounts" | "onboardingReached">,
  identity: Identity,
  session: Session | null,
  from: "launch" | "signin",
  goalAnswered: boolean | null = null,
): FirstScreen {
  if (session?.state === "unreachable" || session?.state === "refused") return { kind: "denied" };
  const account = session?.state === "sign_in" ? null : accountOf(identity);
  if (account === null) {
    if (settings.setupDone) return { kind: "signin" };
    const fresh = Object.keys(settings.onboardingReached).length === 0;
    return { kind: "onboarding", scenes: fresh ? ["welcome", ...NO_ACCOUNT_SCENES] : NO_ACCOUNT_SCENES };
  }
  const local = account === "local";
  const adoptable = !local && settings.setupDone && settings.onboardedAccounts.length === 0;
  const known = local ? settings.setupDone : settings.onboardedAccounts.includes(account);
  if (known || adoptable) {
    const then: Next =
      settings.setupDone && session?.state === "admitted" && !has_profile(session)
        ? "name"
        : !local && goalAnswered === false
          ? "goal"
          : "hub";
    return { kind: "welcome", then, adopt: adoptable && session?.state === "admitted" ? account : null };
  }
  const list = local ? LOCAL_SCENES : SIGNED_IN_SCENES;
  const reached = settings.onboardingReached[account];
  const at = reached ? list.indexOf(reached) : -1;
  if (at >= 0) return { kind: "onboarding", scenes: list.slice(at) };
  if (settings.setupDone || from === "signin") return { kind: "onboarding", scenes: [...list] };
  return { kind: "onboarding", scenes: ["welcome", ...list] };
}
