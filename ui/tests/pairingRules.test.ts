// The pairing dialog's listen choices: each stored choice is shown as one
// of the options, and each option stores back as the same choice.
import { describe, expect, test } from "vitest";
import { listenChoice, listenOptions, listenValue } from "../src/screens/catalog/pairingRules";
import type { CatalogSyncListen } from "../src/host/contract";

const interfaces = [
  { interface: "eth0", ip: "192.168.1.20" },
  { interface: "wlan0", ip: "10.0.0.7" },
];

describe("listen choices", () => {
  const cases: { label: string; stored: CatalogSyncListen; value: string; extra: string | null }[] = [
    { label: "every interface", stored: { mode: "all", interface: null, interfaces }, value: "all", extra: null },
    { label: "loopback", stored: { mode: "loopback", interface: null, interfaces }, value: "loopback", extra: null },
    { label: "a listed interface", stored: { mode: "interface", interface: "wlan0", interfaces }, value: "interface:wlan0", extra: null },
    {
      label: "an interface without an address now",
      stored: { mode: "interface", interface: "usb0", interfaces },
      value: "interface:usb0",
      extra: "Only usb0 (no address now)",
    },
  ];
  test.each(cases)("$label", ({ stored, value, extra }) => {
    const options = listenOptions(stored);
    expect(listenValue(stored)).toBe(value);
    expect(options.map((o) => o.value)).toContain(value);
    expect(options[0].label).toBe("Every network interface");
    expect(options.at(-1)?.label).toBe("This computer only (loopback)");
    expect(options.some((o) => o.label === "Only eth0 (192.168.1.20)")).toBe(true);
    if (extra) expect(options.find((o) => o.value === value)?.label).toBe(extra);
    const back = listenChoice(value);
    expect(back.mode).toBe(stored.mode);
    expect(back.interface).toBe(stored.mode === "interface" ? stored.interface : undefined);
  });
});
