// Lint for the interface: the recommended JavaScript, TypeScript and React
// hooks rules; browser globals for the page, Node globals for the configs.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import silentCatch from "./eslint-rules/silentCatch.js";

export default tseslint.config(
  { ignores: ["dist/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  { languageOptions: { globals: globals.browser } },
  {
    // A leading underscore marks a parameter or binding kept on purpose.
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" },
      ],
    },
  },
  {
    // A failure is shown, or kept with why (traceFailure), never dropped by
    // an empty catch.
    files: ["src/**/*.{ts,tsx}"],
    plugins: { local: { rules: { "no-silent-catch": silentCatch } } },
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector:
            "CallExpression[callee.property.name='catch'] > :matches(ArrowFunctionExpression, FunctionExpression)[body.type='BlockStatement'][body.body.length=0]",
          message: "Show the failure, or keep it with its reason: .catch(traceFailure(\"what failed\")).",
        },
      ],
      // Nor by a fallback that drops the error: the catch shows it, keeps it,
      // or says why it does not matter.
      "local/no-silent-catch": ["error", { helpers: ["traceFailure", "uiTrace", "showToast"] }],
    },
  },
  // Written by the contract generator, whose one catch reads a stored value
  // its kind cannot hold as the default (said above the function).
  { files: ["src/host/contract.ts"], rules: { "local/no-silent-catch": "off" } },
  { files: ["*.config.ts", "*.config.js", "eslint-rules/*.js"], languageOptions: { globals: globals.node } },
  {
    // Screens reach the back end through callCommand, whose names are checked.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/host/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/host/bridge"],
              importNames: ["invoke"],
              message: "Call back-end commands through callCommand (src/host/callCommand.ts).",
            },
          ],
        },
      ],
    },
  },
);
