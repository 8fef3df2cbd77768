// Asking for the plan: a failure reads as not available.
import * as commands from "../../lib/commands";
import { plan_view, type PlanView } from "./plan";

export async function ask_plan_view(): Promise<PlanView> {
  try {
    return plan_view(await commands.plan_state());
  } catch {
    return { kind: "unavailable" };
  }
}
