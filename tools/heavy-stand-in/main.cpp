// quillmost-heavy: a stand-in for the heavy video tool of filmed roads.
//
//   quillmost-heavy [switches] plan --recipe r.recipe.json --out store
//                   [--settings s.json] --footage part ... [extra]
//   quillmost-heavy [switches] unit store/units/k.json --store store
//                   --footage part ... [extra]
//
// `plan` prints a plan of the five heavy stages: two reconstruct units, then
// fuse, layers, privacy and encode, each waiting on the outputs before it,
// with a manifest per unit written into the store. `unit` writes the unit's
// outputs, "frame=" progress lines and its record records/{key}.json; the
// encode unit makes the HLS master playlist, two rung folders and the layers
// video (the generated test road's, ui/e2e/filmed/road/layers.mp4, whose
// layer size the camera track names), every file of them named among its outputs (so that a unit run on
// another machine brings them all back); the runner's light unit writes the light files beside the recipe
// (light report version 4) and its review unit the review sheet. Every run
// is appended to {store}/stand-in/runs.log as "{kind} {key}".
//
// Switches (before the sub-command) play faults:
//   --fail-plan            plan exits 1 after printing why
//   --garbage-plan         plan prints text that is no plan
//   --wrong-key            plan names a heavy key of its own
//   --deadlock             the encode unit needs a unit the plan does not have
//   --repeat-key           the second reconstruct unit has the first one's key
//   --fail-unit STAGE:K    units of STAGE fail their first K runs, then succeed
//   --refuse STAGE         units of STAGE exit 2 with "refused: ..."
//   --silent STAGE         units of STAGE write nothing and sleep 30 s (their
//                          process id in {store}/stand-in/silent.pid)
//   --invalid-utf8         every unit prints a line that is not UTF-8 first
//   --light-report missing|version   the light unit leaves no light report,
//                          or one of format version 5
// Exit codes: 0 done, 1 failed, 2 refused.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/digest.hpp"
#include "common/state_file.hpp"
#include "common/json_write.hpp"
#include "footage/bake/bake_settings.hpp"
#include "footage/bake/heavy_key.hpp"
#include "footage/camera/names.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/recipe/recipe.hpp"

namespace quillmost::heavy_stand_in {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Switches {
  bool fail_plan = false;
  bool garbage_plan = false;
  bool wrong_key = false;
  bool deadlock = false;
  bool repeat_key = false;
  std::map<std::string, int> fail_unit;  // stage -> failing runs
  std::string refuse;
  std::string silent;
  bool invalid_utf8 = false;
  std::string light_report;
};

std::optional<std::string> read_file(const fs::path& path) {
  auto text = quillmost::json::read_whole_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value after `option` among the arguments, or none.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return std::nullopt;
}

int fail(const std::string& line, int code = 1) {
  std::cout << line << std::endl;
  return code;
}

// A path of the plan joined under the store, never outside it.
std::optional<fs::path> in_store(const fs::path& store, const std::string& relative) {
  if (!quillmost::footage::is_relative_store_path(relative)) return std::nullopt;
  return store / relative;
}

json plan_unit(const std::string& kind, const std::string& key, const std::string& what,
               std::vector<std::string> outputs, std::vector<std::string> inputs, std::vector<std::string> needs) {
  json unit = json::object();
  unit["kind"] = kind;
  unit["key"] = key;
  unit["what"] = what;
  unit["manifest"] = "units/" + key + ".json";
  unit["outputs"] = outputs;
  unit["inputs"] = inputs;
  unit["needs"] = needs;
  unit["progress"] = json{{"file", "progress/" + key + ".txt"}, {"frames", 100}};
  return unit;
}

int run_plan(const Switches& s, const std::vector<std::string>& args) {
  std::cerr << "planning the heavy stages" << std::endl;
  if (s.fail_plan) {
    std::cout << "\nreading the footage\nthe footage could not be planned: no frames\n\n" << std::flush;
    return 1;
  }
  if (s.garbage_plan) return std::cout << "this is not a plan\n", 0;
  const auto recipe_path = value_of(args, "--recipe");
  const auto out = value_of(args, "--out");
  if (!recipe_path || !out) return fail("plan needs --recipe and --out");
  const auto text = read_file(*recipe_path);
  if (!text) return fail("cannot read " + *recipe_path);
  auto recipe = quillmost::footage::read_recipe_file(*text);
  if (!recipe) return fail("the recipe: " + recipe.error().message());
  quillmost::footage::BakeSettings settings = quillmost::footage::quality_preset();
  if (auto settings_path = value_of(args, "--settings")) {
    auto settings_text = read_file(*settings_path);
    if (!settings_text) return fail("cannot read " + *settings_path);
    auto read = quillmost::footage::read_bake_settings(*settings_text);
    if (!read) return fail("the settings: " + read.error().message());
    settings = std::move(*read);
  }
  std::string key = quillmost::footage::heavy_key(*recipe, settings);
  if (s.wrong_key) key = std::string(key.size(), '0');
  const std::string heavy = "heavy/" + key;
  const std::string k = key.substr(0, 8);
  json units = json::array();
  const std::string r1 = heavy + "/reconstruct/section-1.bin";
  const std::string r2 = heavy + "/reconstruct/section-2.bin";
  const std::string fused = heavy + "/fuse/fused.bin";
  const std::string layers = heavy + "/layers/layers.bin";
  const std::string blurs = heavy + "/privacy/blurs.json";
  units.push_back(plan_unit("reconstruct", "reconstruct-1-" + k, "section 1", {r1}, {}, {}));
  units.push_back(plan_unit("reconstruct", (s.repeat_key ? "reconstruct-1-" : "reconstruct-2-") + k, "section 2", {r2},
                            {}, {}));
  units.push_back(plan_unit("fuse", "fuse-" + k, "the fused track", {fused}, {r1, r2}, {}));
  units.push_back(plan_unit("layers", "layers-" + k, "the depth layers", {layers}, {fused}, {}));
  units.push_back(plan_unit("privacy", "privacy-" + k, "the blurs", {blurs}, {fused}, {}));
  std::vector<std::string> encode_needs;
  if (s.deadlock) encode_needs.push_back("the-unit-nobody-plans");
  units.push_back(plan_unit("encode", "encode-" + k, "the video",
                            {heavy + "/video/master.m3u8", heavy + "/video/1080/index.m3u8",
                             heavy + "/video/1080/segment-0.ts", heavy + "/video/720/index.m3u8",
                             heavy + "/video/720/segment-0.ts", heavy + "/video/layers.mp4"},
                            {layers, blurs}, encode_needs));
  for (const auto& unit : units) {
    json manifest = unit;
    manifest["version"] = 1;
    manifest["heavy"] = heavy;
    if (!write_file(fs::path(*out) / unit["manifest"].get<std::string>(), quillmost::json::write_pretty(manifest))) {
      return fail("cannot write the manifests into " + *out);
    }
  }
  std::vector<std::string> digests;
  for (const auto& part : recipe->footage.parts) digests.push_back(part.sha256);
  json plan = {{"heavy_key", key}, {"footage_sha256s", digests}, {"heavy", heavy}, {"units", units}};
  std::cout << "\n" << quillmost::json::write_pretty(plan) << "\n\n";
  return 0;
}

void append_run(const fs::path& store, const std::string& kind, const std::string& key) {
  std::error_code ec;
  fs::create_directories(store / "stand-in", ec);
  std::ofstream log(store / "stand-in" / "runs.log", std::ios::app);
  log << kind << ' ' << key << '\n';
}

// How many failing runs are left for this key: counted in the store.
bool should_fail(const Switches& s, const fs::path& store, const std::string& kind, const std::string& key) {
  auto wanted = s.fail_unit.find(kind);
  if (wanted == s.fail_unit.end()) return false;
  const fs::path counter = store / "stand-in" / ("failed-" + key);
  int failed = 0;
  if (auto text = read_file(counter)) failed = std::atoi(text->c_str());
  if (failed >= wanted->second) return false;
  write_file(counter, std::to_string(failed + 1));
  return true;
}

std::string light_report(const json& manifest, int version) {
  const std::string recipe_sha = quillmost::digest::sha256_hex(read_file(manifest.value("recipe", "")).value_or(""));
  const std::string heavy_key = fs::path(manifest.value("heavy", "")).filename().string();
  json inputs = {{"light_stage_version", 3},     {"recipe_sha256", recipe_sha}, {"footage_sha256s", json::array()},
                 {"heavy_key", heavy_key},       {"ladder_sha256", "l"},        {"layers_sha256", "y"},
                 {"lens_sha256", "n"},           {"fuse_sha256", "f"},          {"blurs_sha256", "b"},
                 {"picture_sha256s", json::array()}};
  json report = {{"version", version},        {"inputs", inputs},     {"distance_m", 1200.5},
                 {"ascent_m", 42.0},          {"bridges_m", json::array()}, {"gaps", json::array()},
                 {"track_report", nullptr},   {"blurs", json{{"face", 2}}}, {"outputs", json::object()}};
  return quillmost::json::write_pretty(report);
}

// A camera track the footage library reads, as the real tool writes one:
// three frames along 1500 m, so a road made by a bake can be ridden.
std::string camera_track() {
  quillmost::footage::CameraTrack track;
  track.lens = {1920, 1080, 1400, 1400, 960, 540, 0, 0, 0, 0};
  // The size of each layer in the test road's layer video.
  track.layer_size = {64, 36};
  track.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
  track.draw_range = {{0, 60, 8}};
  for (auto [time, distance] : {std::pair{0.0, 0.0}, {10.0, 1000.0}, {20.0, 1500.0}}) {
    quillmost::footage::TrackedFrame frame;
    frame.t_s = time;
    frame.distance_m = distance;
    frame.rotation = {0, 0, 0, 1};
    frame.road_width_m = 6;
    track.frames.push_back(frame);
  }
  return quillmost::footage::serialize_camera_track(track);
}

int make_light_files(const Switches& s, const json& manifest, const std::string& kind) {
  const fs::path folder = manifest.value("package", ".");
  const std::string route = manifest.value("route", "");
  if (!quillmost::footage::is_plain_file_name(route)) return fail("the manifest names no route");
  if (kind == "review") {
    return write_file(folder / (route + ".review") / "review.json", R"({"version": 1})") ? 0 : fail("cannot write the review");
  }
  const fs::path base = folder / route;
  for (std::string_view suffix : {".ride.json", ".blurs.json", ".line.json"}) {
    if (!write_file(base.string() + std::string(suffix), R"({"segments": [1, 2]})")) return fail("cannot write beside the recipe");
  }
  if (!write_file(base.string() + ".camera.json", camera_track())) return fail("cannot write beside the recipe");
  write_file(base.string() + ".still.jpg", "\xff\xd8\xff\xd9");
  if (s.light_report != "missing") {
    write_file(base.string() + ".light.json", light_report(manifest, s.light_report == "version" ? 5 : 4));
  }
  return 0;
}

int run_unit(const Switches& s, const std::vector<std::string>& args) {
  if (args.empty()) return fail("unit needs its manifest");
  const auto store_arg = value_of(args, "--store");
  if (!store_arg) return fail("unit needs --store");
  const fs::path store = *store_arg;
  const auto text = read_file(args.front());
  if (!text) return fail("cannot read the manifest " + args.front());
  const json manifest = json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return fail("the manifest is not JSON");
  const std::string kind = manifest.value("kind", "");
  const std::string key = manifest.value("key", "");
  if (!quillmost::footage::is_plain_file_name(key)) return fail("the manifest names no key");
  append_run(store, kind, key);
  const double start = now_s();
  if (s.invalid_utf8) std::cout << "caf\xc3\x28 \xff\xfe\n" << std::flush;
  if (kind == s.silent) {
    write_file(store / "stand-in" / "silent.pid", std::to_string(::getpid()));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 1;
  }
  std::cout << kind << ' ' << manifest.value("what", "") << ": starting" << std::endl;
  if (kind == s.refuse) return fail("refused: the footage shows faces this tool may not blur", 2);
  if (should_fail(s, store, kind, key)) return fail(kind + " " + key + " ran out of memory");
  if (kind == "light" || kind == "review") {
    if (int code = make_light_files(s, manifest, kind); code != 0) return code;
  } else {
    std::optional<fs::path> progress;
    if (manifest.contains("progress")) progress = in_store(store, manifest["progress"].value("file", ""));
    for (int frame : {50, 100}) {
      if (progress) write_file(*progress, "frame=" + std::to_string(frame) + "\n");
    }
    for (const auto& output : manifest.value("outputs", json::array())) {
      auto path = in_store(store, output.get<std::string>());
      if (!path || !write_file(*path, kind + " " + key + "\n")) return fail("cannot write " + output.dump());
    }
    const std::string heavy = manifest.value("heavy", "");
    if (kind == "encode") {
      write_file(store / heavy / "video" / "master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=8000000,RESOLUTION=1920x1080\n1080/index.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1280x720\n720/index.m3u8\n");
      for (const char* rung : {"1080", "720"}) {
        write_file(store / heavy / "video" / rung / "index.m3u8", "#EXTM3U\n#EXTINF:2.0,\nsegment-0.ts\n");
      }
      const auto layers = read_file(QUILLMOST_TEST_ROAD_LAYERS);
      if (!layers) return fail(std::string("cannot read the test road's layer video ") + QUILLMOST_TEST_ROAD_LAYERS);
      if (!write_file(store / heavy / "video" / "layers.mp4", *layers)) return fail("cannot write the layer video");
    }
  }
  const double end = now_s();
  json record = {{"start_s", start}, {"end_s", end}, {"cpu_s", end - start},
                 {"steps", json::array({json{{"step", "work"}, {"s", end - start}}})}};
  write_file(store / "records" / (key + ".json"), record.dump());
  std::cout << kind << ' ' << manifest.value("what", "") << ": done" << std::endl;
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--help") {
    std::cout << "quillmost-heavy [switches] plan --recipe R --out STORE [--settings S] --footage PART ...\n"
                 "quillmost-heavy [switches] unit MANIFEST --store STORE --footage PART ...\n"
                 "switches: --fail-plan --garbage-plan --wrong-key --deadlock --repeat-key --invalid-utf8\n"
                 "          --fail-unit STAGE:K --refuse STAGE --silent STAGE --light-report missing|version\n";
    return 0;
  }
  Switches s;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--fail-plan") s.fail_plan = true;
    else if (a == "--garbage-plan") s.garbage_plan = true;
    else if (a == "--wrong-key") s.wrong_key = true;
    else if (a == "--deadlock") s.deadlock = true;
    else if (a == "--repeat-key") s.repeat_key = true;
    else if (a == "--invalid-utf8") s.invalid_utf8 = true;
    else if (a == "--fail-unit" && has_value) {
      const std::string v = args[++i];
      const auto colon = v.find(':');
      s.fail_unit[v.substr(0, colon)] = colon == std::string::npos ? 1 : std::atoi(v.c_str() + colon + 1);
    } else if (a == "--refuse" && has_value) s.refuse = args[++i];
    else if (a == "--silent" && has_value) s.silent = args[++i];
    else if (a == "--light-report" && has_value) s.light_report = args[++i];
    else break;
  }
  if (i == args.size()) return fail("usage: quillmost-heavy [switches] plan|unit ...");
  const std::string sub = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (sub == "plan") return run_plan(s, rest);
  if (sub == "unit") return run_unit(s, rest);
  return fail("unknown sub-command " + sub);
}

}  // namespace
}  // namespace quillmost::heavy_stand_in

int main(int argc, char** argv) { return quillmost::heavy_stand_in::run(argc, argv); }
