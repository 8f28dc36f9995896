// The data hook against a scripted back end: screens asking the same question
// share one call, an answer nobody wants any more is dropped, and an event or
// an invalidation asks again.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { clearCommandCache, invalidateCommand, useCommand, usePromised } from "../src/host/useCommand";
import { backEnd, pushEvent } from "./scriptedBackEnd";

function Setting({ name, label }: { name: string | null; label: string }) {
  const { data, loading } = useCommand("settings_get", name === null ? null : { key: name }, {
    refreshOn: ["cloud-teams-synced"],
  });
  return <p data-testid={label}>{loading && data === undefined ? "loading" : String(data)}</p>;
}

function FreshSetting({ name, label }: { name: string; label: string }) {
  const { data, loading } = useCommand("settings_get", { key: name }, { fresh: true });
  return <p data-testid={label}>{loading ? "loading" : String(data)}</p>;
}

function Promised({ n, answers }: { n: number; answers: Record<number, Promise<string>> }) {
  return <p data-testid="p">{usePromised(() => answers[n], [n]) ?? "none"}</p>;
}

afterEach(() => {
  cleanup();
  clearCommandCache();
});

describe("useCommand", () => {
  it("shares one call between screens asking the same question", async () => {
    const sent = backEnd({ settings_get: (a) => `value of ${a.key}` });
    render(
      <>
        <Setting name="theme" label="a" />
        <Setting name="theme" label="b" />
      </>,
    );
    await waitFor(() => expect(screen.getByTestId("a").textContent).toBe("value of theme"));
    expect(screen.getByTestId("b").textContent).toBe("value of theme");
    expect(sent.filter((s) => s.cmd === "settings_get")).toHaveLength(1);
  });

  it("never shows the answer to a question the screen no longer asks", async () => {
    const answers: Record<string, (v: string) => void> = {};
    backEnd({ settings_get: (a) => new Promise<string>((resolve) => (answers[String(a.key)] = resolve)) });
    const { rerender, unmount } = render(<Setting name="slow" label="s" />);
    await waitFor(() => expect(answers.slow).toBeDefined());
    rerender(<Setting name="fast" label="s" />);
    await waitFor(() => expect(answers.fast).toBeDefined());
    await act(async () => answers.fast("fast answer"));
    await waitFor(() => expect(screen.getByTestId("s").textContent).toBe("fast answer"));
    await act(async () => answers.slow("slow answer"));
    expect(screen.getByTestId("s").textContent).toBe("fast answer");
    // Left before its answer: the late answer reaches no screen and throws nothing.
    rerender(<Setting name="later" label="s" />);
    await waitFor(() => expect(answers.later).toBeDefined());
    unmount();
    await act(async () => answers.later("too late"));
  });

  it("asks again after a named event and after an invalidation", async () => {
    let n = 0;
    const sent = backEnd({ settings_get: () => `answer ${++n}` });
    render(<Setting name="theme" label="t" />);
    await waitFor(() => expect(screen.getByTestId("t").textContent).toBe("answer 1"));
    await act(async () => pushEvent("cloud-teams-synced", { key: "theme" }));
    await waitFor(() => expect(screen.getByTestId("t").textContent).toBe("answer 2"));
    await act(async () => invalidateCommand("settings_get", { key: "theme" }));
    await waitFor(() => expect(screen.getByTestId("t").textContent).toBe("answer 3"));
    // Another question's invalidation leaves this one alone.
    await act(async () => invalidateCommand("settings_get", { key: "other" }));
    expect(sent.filter((s) => s.cmd === "settings_get")).toHaveLength(3);
  });

  it("asks nothing while the screen has no question", async () => {
    const sent = backEnd({ settings_get: () => "x" });
    render(<Setting name={null} label="n" />);
    await act(async () => {});
    expect(sent).toHaveLength(0);
    expect(screen.getByTestId("n").textContent).toBe("undefined");
  });

  it("a fresh read shows no answer asked before it, and shares the one it asks", async () => {
    let n = 0;
    const sent = backEnd({ settings_get: () => `answer ${++n}` });
    const { unmount } = render(<Setting name="theme" label="old" />);
    await waitFor(() => expect(screen.getByTestId("old").textContent).toBe("answer 1"));
    render(<FreshSetting name="theme" label="fresh" />);
    expect(screen.getByTestId("fresh").textContent).toBe("loading");
    await waitFor(() => expect(screen.getByTestId("fresh").textContent).toBe("answer 2"));
    await waitFor(() => expect(screen.getByTestId("old").textContent).toBe("answer 2"));
    unmount();
    expect(sent.filter((s) => s.cmd === "settings_get")).toHaveLength(2);
  });

  it("a promise's answer shows only while it is still the question", async () => {
    const resolvers: Record<number, (v: string) => void> = {};
    const answers: Record<number, Promise<string>> = {};
    for (const n of [1, 2]) answers[n] = new Promise((r) => (resolvers[n] = r));
    const { rerender } = render(<Promised n={1} answers={answers} />);
    rerender(<Promised n={2} answers={answers} />);
    await act(async () => resolvers[1]("first"));
    expect(screen.getByTestId("p").textContent).toBe("none");
    await act(async () => resolvers[2]("second"));
    expect(screen.getByTestId("p").textContent).toBe("second");
  });
});
