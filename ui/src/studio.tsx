// The studio page, shown in the program's own frameless window.

import { render } from "preact";
import { App } from "./studio/app";

const root = document.getElementById("app");
if (root) render(<App />, root);
