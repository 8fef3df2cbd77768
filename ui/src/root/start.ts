// The root's start: who the rider is, whether the session is open, and the
// first screen, with the welcome-back overlay in between.
import { bridge_present, route_editor_available } from "../lib/bridge";
import * as commands from "../lib/commands";
import type { AppState } from "../lib/stores/app.svelte";
import { firstScreen, screenForSession, type FirstScreen, type Identity, type Next, type Session } from "../lib/stores/session";

export interface StartDeps {
  warp: (to: string, change: () => void) => void;
  no_welcome: () => boolean;
  after: (fn: () => void, ms: number) => void;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const GOAL_HOSTS = new Set(["hub", "rider", "progress"]);

export function read_identity(v: unknown): Identity {
  const o = v as { state?: unknown; alias?: unknown } | null;
  if (o?.state === "signed_in" && typeof o.alias === "string") return { state: "signed_in", alias: o.alias };
  if (o?.state === "signed_out") return { state: "signed_out" };
  return { state: "local" };
}

export class Starter {
  #welcome_ids = 0;
  constructor(private app: AppState, private deps: StartDeps) {}

  // Puts the welcome-back overlay up at once, before anything is known.
  welcomeAtStart() {
    this.#welcome_ids = 1;
    this.app.welcome = { id: 1, begun: false, resolved: false, next: null, away: false, gliding: false };
  }

  async identityStep(): Promise<Identity> {
    let identity: Identity;
    try {
      identity = read_identity(await commands.identity_status());
    } catch {
      identity = { state: "local" };
    }
    this.app.identity = identity;
    this.apply(firstScreen(this.app.settings, identity, null, "launch"), null, false);
    return identity;
  }

  // Applies a decision; answers whether the sign-in scene should still sign in.
  apply(decision: FirstScreen, session: Session | null, follow: boolean): boolean {
    const w = this.app.welcome;
    if (decision.kind !== "welcome" && w) this.app.welcome = { ...w, away: true };
    switch (decision.kind) {
      case "denied":
        if (session) this.app.screen = screenForSession(session);
        return false;
      case "signin":
        this.app.screen = "signin";
        return true;
      case "welcome":
        if (decision.adopt) this.app.prefs.adoptAccount(decision.adopt);
        this.welcomeStep(follow ? decision.then : null);
        return false;
      case "onboarding":
        this.app.onboardingScenes = decision.scenes;
        this.app.screen = "onboarding";
        return decision.scenes.includes("signin");
    }
  }

  welcomeStep(next: Next | null) {
    const app = this.app;
    if (this.deps.no_welcome()) {
      if (next === "name") {
        app.onboardingScenes = ["name"];
        app.screen = "onboarding";
      } else if (next === "goal") this.goalChapter();
      else if (next === "hub" || app.screen !== "signin") app.screen = "hub";
      return;
    }
    const w = app.welcome;
    if (w && !w.away && !w.gliding) {
      app.welcome = { ...w, begun: true, next };
      return;
    }
    const id = ++this.#welcome_ids;
    app.welcome = { id, begun: true, resolved: false, next, away: false, gliding: false };
    if (next === "hub" || next === "goal") {
      this.deps.after(() => {
        const now = app.welcome;
        if (!now || now.id !== id || now.away) return;
        if (next === "goal") this.goalChapter();
        else app.screen = "hub";
      }, 500);
    }
  }

  // The goal chapter is drawn over the hub, the rider and the progress
  // screens; from any other (the sign-in) it opens over the hub.
  goalChapter() {
    const app = this.app;
    if (!GOAL_HOSTS.has(app.screen)) app.screen = "hub";
    app.openGoalChapter();
  }

  // The overlay has left: the next screen takes over.
  welcomeLeft() {
    const app = this.app;
    const w = app.welcome;
    if (!w) return;
    app.welcome = { ...w, gliding: true };
    // A record sent away by another first screen leaves that screen as it is.
    if (w.away) return;
    if (w.next === "name") {
      app.onboardingScenes = ["name"];
      app.screen = "onboarding";
    } else if (w.next === "goal") this.goalChapter();
    else {
      app.screen = "hub";
      app.finishLoading("boot");
    }
  }
  welcomeGone() {
    this.app.welcome = null;
  }

  async sessionStep(from: "launch" | "signin", delay: Promise<unknown> = Promise.resolve()): Promise<boolean> {
    const app = this.app;
    let session: Session;
    try {
      session = (await commands.open_session()) as Session;
      if (!session || typeof session !== "object" || typeof (session as { state?: unknown }).state !== "string") throw new Error("unreadable");
    } catch {
      if (from === "launch") {
        if (app.welcome && app.welcome.next === null && !app.welcome.away) this.welcomeStep("hub");
        return false;
      }
      await delay;
      return this.apply(firstScreen(app.settings, app.identity, null, from), null, true);
    }
    app.session = session;
    let goalAnswered: boolean | null = null;
    if (session.state === "admitted") {
      app.liveRoadIds = (session.roads ?? []).map((r) => r.id);
      const s = app.settings;
      try {
        const numbers = await commands.reconcile_rider_numbers({
          // A number without a value is left out.
          ftp_w: s.ftpSetByRider ? s.ftpW : undefined,
          ftp_set_at: s.ftpSetAtUnixS ?? undefined,
          rider_kg: s.riderMassKg ?? undefined,
          rider_kg_set_at: s.riderMassSetAtUnixS ?? undefined,
        });
        if (numbers && typeof numbers === "object") app.prefs.adoptAccountNumbers(numbers);
      } catch {
        // The numbers stay as they are.
      }
      try {
        const goal = (await commands.goal_state()) as { status?: unknown; answered?: unknown } | null;
        if (goal?.status === "state" && typeof goal.answered === "boolean") goalAnswered = goal.answered;
      } catch {
        // Unknown.
      }
    }
    await delay;
    const answer = this.apply(firstScreen(app.settings, app.identity, session, from, goalAnswered), session, true);
    if (session.state === "admitted") void this.routeEditor();
    return answer;
  }

  async routeEditor() {
    try {
      this.app.routeEditorAvailable = (await route_editor_available()) === true;
    } catch {
      this.app.routeEditorAvailable = false;
    }
  }

  // Try again on the access screen: the session is opened afresh.
  async retry(): Promise<void> {
    if (!bridge_present()) return void (await sleep(0));
    await this.sessionStep("launch");
  }
}
