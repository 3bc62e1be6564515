import { render } from "solid-js/web";
import { DashboardApp } from "./DashboardApp";
import "./styles.css";

const root = document.getElementById("app");
if (!root) throw new Error("Missing app root.");
root.classList.add("app-root");
render(() => <DashboardApp />, root);
