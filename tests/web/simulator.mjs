// orlix-sim as a child process: started with arguments, its status lines
// kept, stopped with SIGINT.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

export const buildDir = process.env.ORLIX_BUILD_DIR ?? fileURLToPath(new URL("../../build/", import.meta.url));

export class Simulator {
  constructor(args) {
    this.args = args;
    this.lines = [];
  }

  // Resolves once the simulator says it serves.
  start() {
    this.child = spawn(`${buildDir}/orlix-sim`, this.args, { stdio: ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    let pending = "";
    const serving = new Promise((resolve, reject) => {
      this.child.stdout.on("data", (chunk) => {
        const lines = (pending + chunk).split("\n");
        pending = lines.pop();
        for (const line of lines) {
          this.lines.push(line);
          if (line.startsWith("orlix-sim: OrlixCore")) resolve();
        }
      });
      this.exited.then(({ code }) => reject(new Error(`orlix-sim exited with ${code} before serving`)));
    });
    this.child.stderr.on("data", (chunk) => process.stderr.write(chunk));
    return serving;
  }

  // The latest status line's part about one device, like
  // "0x020E0001 updated 1x, 4096 bytes, crc32 0x1A2B3C4D".
  deviceState(id) {
    const prefix = `0x${id.toString(16).toUpperCase().padStart(8, "0")} `;
    for (let i = this.lines.length - 1; i >= 0; i--) {
      const part = this.lines[i].split(" | ").find((p) => p.startsWith(prefix));
      if (part) return part;
    }
    return "";
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill("SIGINT");
    return this.exited;
  }
}
