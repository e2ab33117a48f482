// Loads the console's scripts that need no page (they hang their parts on
// globalThis.orlix) into this Node process, for tests of their logic.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

export const webDir = fileURLToPath(new URL("../../tools/web/", import.meta.url));

export function loadConsoleScripts(...names) {
  for (const name of names) {
    const file = `${webDir}js/${name}.js`;
    vm.runInThisContext(readFileSync(file, "utf8"), { filename: file });
  }
  return globalThis.orlix;
}
