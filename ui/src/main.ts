// The page's boot, in order: read what the page keeps, size the interface,
// keep the context menu to text fields, set the language, read the settings or
// pick the graphics for this machine, then mount the root and take the splash
// away.
import { mount } from "svelte";
import App from "./App.svelte";
import { machine_signals } from "./lib/bridge";
import "./lib/design/tokens.css";
import { initialise_language } from "./lib/i18n/language.svelte";
import { first_launch_pick, is_mobile_device, page_signals } from "./lib/machine";
import { load_page_storage, storage_get } from "./lib/stores/page-storage";
import { SETTINGS_KEY, has_stored_record, stored_interface_size, type GraphicsPick } from "./lib/stores/settings";
import { set_up_page } from "./root/page";
import { note_splash } from "./screens/frame/splash";

async function boot() {
  await load_page_storage();
  const stored = storage_get(SETTINGS_KEY);
  set_up_page(stored_interface_size(stored));
  await initialise_language();
  let pick: GraphicsPick | null = null;
  if (!has_stored_record(stored)) {
    try {
      pick = await first_launch_pick({
        native: () => machine_signals() as Promise<{ gpu?: unknown; memory_gb?: unknown } | null>,
        automated: navigator.webdriver === true,
        hook: window.__zembraneGraphics,
        read_page: page_signals,
        mobile_device: is_mobile_device(),
      });
    } catch {
      pick = null;
    }
  }
  const target = document.getElementById("app");
  if (!target) throw new Error("the start page has no #app");
  const boot = document.getElementById("boot");
  note_splash(boot);
  const app = mount(App, { target, props: { pick } });
  boot?.remove();
  return app;
}

export default boot();
