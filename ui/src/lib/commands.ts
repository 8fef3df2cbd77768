// One wrapper per command the interface calls that needs no shaping: each
// sends its arguments under the command's keys and answers the promise of
// call_command unchanged. The wrappers that shape arguments or answers are in
// bridge.ts. Optional keys are sent as null when not given.
import { call_command } from "./bridge";
import type { CommandName, Commands } from "./api";

type Args<N extends CommandName> = Commands[N]["args"];
type Answer<N extends CommandName> = Commands[N]["answer"];

// The command's own arguments in, its own answer out: a name the native table
// lacks, or an argument it does not take, fails the type check.
function call<N extends CommandName>(name: N, args: Args<N>): Promise<Answer<N>> {
  return call_command<Answer<N>>(name, args);
}

export const answer_felt_effort = (ride_id: Args<"answer_felt_effort">["ride_id"], felt: Args<"answer_felt_effort">["felt"]) => call("answer_felt_effort", { ride_id, felt });
export const answer_ftp_update = (id: Args<"answer_ftp_update">["id"], answer: Args<"answer_ftp_update">["answer"]) => call("answer_ftp_update", { id, answer });
export const bake_log = (path: Args<"bake_log">["path"]) => call("bake_log", { path });
export const bake_state = (path: Args<"bake_state">["path"]) => call("bake_state", { path });
export const begin_sign_in = () => call("begin_sign_in", {});
export const cancel_sign_in = () => call("cancel_sign_in", {});
export const check_for_update = () => call("check_for_update", {});
export const connect_garmin = () => call("connect_garmin", {});
export const connect_strava = () => call("connect_strava", {});
export const connect_trainer = (id: Args<"connect_trainer">["id"]) => call("connect_trainer", { id });
export const delete_ride_everywhere = (uid: Args<"delete_ride_everywhere">["uid"]) => call("delete_ride_everywhere", { uid });
export const disconnect_garmin = () => call("disconnect_garmin", {});
export const disconnect_strava = () => call("disconnect_strava", {});
export const draft_recipe = (reading: Args<"draft_recipe">["reading"]) => call("draft_recipe", { reading });
export const edit_recipe = (recipe: Args<"edit_recipe">["recipe"], edit: Args<"edit_recipe">["edit"]) => call("edit_recipe", { recipe, edit });
export const end_sign_in = () => call("end_sign_in", {});
export const export_device_report = (trainer_id: Args<"export_device_report">["trainer_id"]) => call("export_device_report", { trainer_id });
export const find_video = (path: Args<"find_video">["path"], chosen: Args<"find_video">["chosen"]) => call("find_video", { path, chosen });
export const finish_ride = () => call("finish_ride", {});
export const finish_state = (path: Args<"finish_state">["path"]) => call("finish_state", { path });
export const footage_upload_progress = (path: Args<"footage_upload_progress">["path"]) => call("footage_upload_progress", { path });
export const footfall_sharing = () => call("footfall_sharing", {});
export const ftp_pending = () => call("ftp_pending", {});
export const garmin_status = () => call("garmin_status", {});
export const goal_state = () => call("goal_state", {});
export const group_board = () => call("group_board", {});
export const hash_route = (path: Args<"hash_route">["path"]) => call("hash_route", { path });
export const held_devices = () => call("held_devices", {});
export const identity_status = () => call("identity_status", {});
export const import_ride = (path: Args<"import_ride">["path"]) => call("import_ride", { path });
export const import_workout = (xml: Args<"import_workout">["xml"]) => call("import_workout", { xml });
export const import_workout_file = (path: Args<"import_workout_file">["path"]) => call("import_workout_file", { path });
export const items_status = () => call("items_status", {});
export const leaderboard = (query: Args<"leaderboard">["query"]) => call("leaderboard", { query });
export const list_rides = () => call("list_rides", {});
export const list_road_workouts = () => call("list_road_workouts", {});
export const list_routes = () => call("list_routes", {});
export const list_workouts = () => call("list_workouts", {});
export const list_your_rides = () => call("list_your_rides", {});
export const load_filmed_route = (route_id: Args<"load_filmed_route">["route_id"]) => call("load_filmed_route", { route_id });
export const load_recipe = (path: Args<"load_recipe">["path"]) => call("load_recipe", { path });
export const load_server_filmed_route = (route_id: Args<"load_server_filmed_route">["route_id"]) => call("load_server_filmed_route", { route_id });
export const map_pictures_missing = (route_id: Args<"map_pictures_missing">["route_id"], capture_version: Args<"map_pictures_missing">["capture_version"], look: Args<"map_pictures_missing">["look"], tiles: Args<"map_pictures_missing">["tiles"]) => call("map_pictures_missing", { route_id, capture_version, look, tiles });
export const mark_revealed = (item_id: Args<"mark_revealed">["item_id"]) => call("mark_revealed", { item_id });
export const new_route = (path: Args<"new_route">["path"]) => call("new_route", { path });
export const open_download = () => call("open_download", {});
export const open_session = () => call("open_session", {});
export const pair_heart_rate_monitor = (id: Args<"pair_heart_rate_monitor">["id"]) => call("pair_heart_rate_monitor", { id });
export const pair_shifter = (id: Args<"pair_shifter">["id"]) => call("pair_shifter", { id });
export const plan_state = () => call("plan_state", {});
export const process_check = (recipe: Args<"process_check">["recipe"], reading: Args<"process_check">["reading"]) => call("process_check", { recipe, reading });
export const profile_range = (path: Args<"profile_range">["path"], recipe: Args<"profile_range">["recipe"], from_m: Args<"profile_range">["from_m"], to_m: Args<"profile_range">["to_m"]) => call("profile_range", { path, recipe, from_m, to_m });
export const progress_status = () => call("progress_status", {});
export const purchase_item = (item_id: Args<"purchase_item">["item_id"]) => call("purchase_item", { item_id });
export const read_video = (path: Args<"read_video">["path"]) => call("read_video", { path });
export const reconcile_rider_numbers = (machine: Args<"reconcile_rider_numbers">["machine"]) => call("reconcile_rider_numbers", { machine });
export const record_ftp_offer = (ride_id: Args<"record_ftp_offer">["ride_id"], offer: Args<"record_ftp_offer">["offer"]) => call("record_ftp_offer", { ride_id, offer });
export const remove_workout = (workout_id: Args<"remove_workout">["workout_id"]) => call("remove_workout", { workout_id });
export const restart_bake = (path: Args<"restart_bake">["path"]) => call("restart_bake", { path });
export const restart_to_update = () => call("restart_to_update", {});
export const ride_earned = () => call("ride_earned", {});
export const ride_go = () => call("ride_go", {});
export const ride_on = (target: Args<"ride_on">["target"]) => call("ride_on", { target });
export const ride_report = (which: { ride_id: number } | { uid: string }) => call("ride_report", { ride_id: null, uid: null, ...which });
export const ride_progress = (ride_id: Args<"ride_progress">["ride_id"]) => call("ride_progress", { ride_id });
export const route_preview = (path: Args<"route_preview">["path"], recipe: Args<"route_preview">["recipe"]) => call("route_preview", { path, recipe });
export const route_step = (path: Args<"route_step">["path"]) => call("route_step", { path });
export const save_recipe = (path: Args<"save_recipe">["path"], recipe: Args<"save_recipe">["recipe"]) => call("save_recipe", { path, recipe });
export const save_rider_name = (given_name: Args<"save_rider_name">["given_name"], family_name: Args<"save_rider_name">["family_name"], country: Args<"save_rider_name">["country"]) => call("save_rider_name", { given_name, family_name, country });
export const save_tcx = (ride_id: Args<"save_tcx">["ride_id"]) => call("save_tcx", { ride_id });
export const seek_preview = (distance_m: Args<"seek_preview">["distance_m"]) => call("seek_preview", { distance_m });
export const send_feedback = (kind: Args<"send_feedback">["kind"], text: Args<"send_feedback">["text"], screen: Args<"send_feedback">["screen"], road: Args<"send_feedback">["road"] = null, trainer: Args<"send_feedback">["trainer"] = null) => call("send_feedback", { kind, text, screen, road, trainer });
export const server_route = (route_id: Args<"server_route">["route_id"], path: Args<"server_route">["path"]) => call("server_route", { route_id, path });
export const server_route_action = (route_id: Args<"server_route_action">["route_id"], action: Args<"server_route_action">["action"], path: Args<"server_route_action">["path"]) => call("server_route_action", { route_id, action, path });
export const set_goal = (goal: Args<"set_goal">["goal"] = null, none: Args<"set_goal">["none"] = null, availability: Args<"set_goal">["availability"] = null) => call("set_goal", { goal, none, availability });
export const set_footfall_sharing = (on: Args<"set_footfall_sharing">["on"]) => call("set_footfall_sharing", { on });
export const set_preview_check = (on: Args<"set_preview_check">["on"]) => call("set_preview_check", { on });
export const set_preview_speed = (speed_kmh: Args<"set_preview_speed">["speed_kmh"]) => call("set_preview_speed", { speed_kmh });
export const shift = (direction: Args<"shift">["direction"]) => call("shift", { direction });
export const start_bake = (path: Args<"start_bake">["path"]) => call("start_bake", { path });
export const start_device_search = (kind: Args<"start_device_search">["kind"]) => call("start_device_search", { kind });
export const start_preview = (path: Args<"start_preview">["path"], speed_kmh: Args<"start_preview">["speed_kmh"]) => call("start_preview", { path, speed_kmh });
export const stop_bake = (path: Args<"stop_bake">["path"]) => call("stop_bake", { path });
export const stop_device_search = () => call("stop_device_search", {});
export const strava_status = () => call("strava_status", {});
export const submit_route = (path: Args<"submit_route">["path"]) => call("submit_route", { path });
export const take_page_lost = () => call("take_page_lost", {});
export const todays_ride = (adjust: Args<"todays_ride">["adjust"] = null) => call("todays_ride", { adjust });
export const todays_ride_cached = () => call("todays_ride_cached", {});
export const track_report = (path: Args<"track_report">["path"]) => call("track_report", { path });
export const unpair_heart_rate_monitor = () => call("unpair_heart_rate_monitor", {});
export const unpair_shifter = () => call("unpair_shifter", {});
export const unpair_trainer = () => call("unpair_trainer", {});
export const update_route = (path: Args<"update_route">["path"]) => call("update_route", { path });
export const update_server_route = (path: Args<"update_server_route">["path"]) => call("update_server_route", { path });
export const update_state = () => call("update_state", {});
export const upload_route_footage = (path: Args<"upload_route_footage">["path"]) => call("upload_route_footage", { path });
export const video_parts = (path: Args<"video_parts">["path"]) => call("video_parts", { path });
export const workout_control = (control: Args<"workout_control">["control"]) => call("workout_control", { control });
