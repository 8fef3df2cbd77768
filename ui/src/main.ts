import { mount } from "svelte";
import App from "./App.svelte";

const target = document.getElementById("app");
if (!target) throw new Error("the start page has no #app");
const app = mount(App, { target });
document.getElementById("boot")?.remove();

export default app;
