import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The bundle is embedded in the program; no inline scripts under the policy.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
});
