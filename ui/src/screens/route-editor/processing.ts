// What the processing page shows of a server route's view.
import type { ServerRouteView } from "../../lib/api/publishing";
import { translate } from "../../lib/i18n/language.svelte";
import { failure_sentence, refused_sentence, time_left_text, type Fix } from "./texts";

export type Shown =
  | { kind: "done"; title: string; lead: string }
  | { kind: "failed"; title: string; sentence: string; told: boolean; fix: Fix }
  | { kind: "working"; title: string; lead: string | null };

export function processing_shown(view: ServerRouteView | null, has_path: boolean): Shown {
  if (!view) return { kind: "working", title: translate("routeEditor.starting"), lead: null };
  const name = view.name;
  const s = view.status;
  switch (s.is) {
    case "ready_to_finish":
    case "submitted":
    case "out_of_date":
      return {
        kind: "done",
        title: translate("routeEditor.name_is_ready", { name }),
        lead: has_path ? translate("routeEditor.now_make_it_yours_segments") : translate("routeEditor.open_it_on_the_computer"),
      };
    case "job_failed": {
      const f = failure_sentence(s.failure);
      const title =
        s.failure === "footage_expired" ? translate("routeEditor.the_video_of_name_was", { name }) : translate("routeEditor.building_name_stopped", { name });
      return { kind: "failed", title, sentence: f.sentence, told: f.told, fix: f.fix };
    }
    case "refused": {
      const f = refused_sentence(s.reason);
      return { kind: "failed", title: translate("routeEditor.we_can_t_use_this"), sentence: f.sentence, told: f.told, fix: f.fix };
    }
    case "expired": {
      const f = failure_sentence("footage_expired");
      return { kind: "failed", title: translate("routeEditor.the_video_of_name_was", { name }), sentence: f.sentence, told: f.told, fix: f.fix };
    }
    case "unknown": {
      const f = failure_sentence("");
      return { kind: "failed", title: translate("routeEditor.building_name_stopped", { name }), sentence: f.sentence, told: f.told, fix: f.fix };
    }
    case "waiting":
      return {
        kind: "working",
        title: translate("routeEditor.waiting_for_a_free_machine"),
        lead: s.position != null ? translate("routeEditor.number_position_in_the_queue", { position: s.position }) : translate("routeEditor.it_starts_by_itself_when"),
      };
    case "checking_the_video":
      return { kind: "working", title: translate("routeEditor.checking_the_video"), lead: translate("routeEditor.we_make_sure_it_s") };
  }
  let lead: string | null = null;
  if (s.is === "processing" && s.taking_longer) lead = translate("routeEditor.taking_longer_than_usual");
  else if (s.is === "processing" && s.time_left_s != null) lead = time_left_text(s.time_left_s);
  else lead = status_text(s.is);
  return { kind: "working", title: translate("routeEditor.building_name", { name }), lead };
}

const STATUS_TEXT: Record<string, string> = {
  uploading: "routeEditor.uploading_the_video",
  ready_to_process: "routeEditor.ready_to_process",
  updating: "routeEditor.updating",
  process_again: "routeEditor.process_again",
  processing: "routeEditor.processing",
};
const status_text = (is: string) => (STATUS_TEXT[is] ? translate(STATUS_TEXT[is]) : null);

// The ring's share: the fraction while uploading or processing, else none.
export function ring_fraction(view: ServerRouteView | null): number {
  const s = view?.status;
  if (!s) return 0;
  if (s.is === "uploading" || s.is === "processing") return Math.min(1, Math.max(0, s.fraction ?? 0));
  if (s.is === "ready_to_finish" || s.is === "submitted" || s.is === "out_of_date") return 1;
  return 0;
}
export const may_stop = (is: string | undefined) => is === "waiting" || is === "processing" || is === "checking_the_video" || is === "updating";
export const may_start = (is: string | undefined) => is === "ready_to_process" || is === "process_again";
