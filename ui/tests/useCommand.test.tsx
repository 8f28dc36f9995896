// The data hook against a scripted back end: screens asking the same question
// share one call, an answer nobody wants any more is dropped, and an event or
// an invalidation asks again.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useBusCount } from "../src/frame/bus";
import { useState } from "react";
import { clearCommandCache, invalidateCommand, useCommand, useEachAnswer, usePromised, useTick } from "../src/host/useCommand";
import { backEnd, pushEvent } from "./scriptedBackEnd";
import type { SettingKey } from "../src/host/contract";

function Setting({ name, label }: { name: SettingKey | null; label: string }) {
  const { data, loading } = useCommand("settings_get", name === null ? null : { key: name }, {
    refreshOn: ["cloud-teams-synced"],
  });
  return <p data-testid={label}>{loading && data === undefined ? "loading" : String(data)}</p>;
}

function FreshSetting({ name, label }: { name: SettingKey; label: string }) {
  const { data, loading } = useCommand("settings_get", { key: name }, { fresh: true });
  return <p data-testid={label}>{loading ? "loading" : String(data)}</p>;
}

function Promised({ n, answers }: { n: number; answers: Record<number, Promise<string>> }) {
  return <p data-testid="p">{usePromised(() => answers[n], [n]) ?? "none"}</p>;
}

// A question answered in two steps: a part, then the whole, each settled by the test.
type Steps = { part: (v: string) => void; whole: (v: string) => void };
function Stepped({ n, steps }: { n: number; steps: Record<number, Steps> }) {
  const answer = usePromised<string>(
    (_stillAsked, show) =>
      new Promise<string>((whole) => {
        steps[n] = { part: show, whole };
      }),
    [n],
  );
  return <p data-testid="stepped">{answer ?? "none"}</p>;
}

// Reads again on each tick while `on`, and on each "tvl:mounts-changed".
function Polled({ on, asked }: { on: boolean; asked: string[] }) {
  const tick = useTick(15, on);
  const raised = useBusCount("tvl:mounts-changed");
  const answer = usePromised(() => Promise.resolve(`tick ${tick} raised ${raised}`).then((v) => (asked.push(v), v)), [tick, raised]);
  return <p data-testid="polled">{answer ?? "none"}</p>;
}

// Edits a copy of what it read; each new read starts the copy over.
function Edited({ answer }: { answer: string | undefined }) {
  const [text, setText] = useState("none");
  useEachAnswer(answer, setText);
  return (
    <button type="button" data-testid="edited" onClick={() => setText(`${text}, edited`)}>
      {text}
    </button>
  );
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
    const { rerender, unmount } = render(<Setting name="theme" label="s" />);
    await waitFor(() => expect(answers.theme).toBeDefined());
    rerender(<Setting name="theme_custom" label="s" />);
    await waitFor(() => expect(answers.theme_custom).toBeDefined());
    await act(async () => answers.theme_custom("fast answer"));
    await waitFor(() => expect(screen.getByTestId("s").textContent).toBe("fast answer"));
    await act(async () => answers.theme("slow answer"));
    expect(screen.getByTestId("s").textContent).toBe("fast answer");
    // Left before its answer: the late answer reaches no screen and throws nothing.
    rerender(<Setting name="welcome_guide_seen_v1" label="s" />);
    await waitFor(() => expect(answers.welcome_guide_seen_v1).toBeDefined());
    unmount();
    await act(async () => answers.welcome_guide_seen_v1("too late"));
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
    await act(async () => invalidateCommand("settings_get", { key: "theme_custom" }));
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

  // Each row: what happens between asking question 1 and its step landing,
  // and what the screen shows after.
  it.each([
    { name: "a part shows before the whole", change: "none", step: "part", shown: "part of 1" },
    { name: "the whole replaces the part", change: "none", step: "both", shown: "whole of 1" },
    { name: "a part for a question since changed is dropped", change: "ask 2", step: "part", shown: "none" },
    { name: "a whole for a question since changed is dropped", change: "ask 2", step: "both", shown: "none" },
    { name: "nothing lands after the screen left", change: "leave", step: "both", shown: null },
  ])("a stepped answer: $name", async ({ change, step, shown }) => {
    const steps: Record<number, Steps> = {};
    const { rerender, unmount } = render(<Stepped n={1} steps={steps} />);
    await waitFor(() => expect(steps[1]).toBeDefined());
    if (change === "ask 2") rerender(<Stepped n={2} steps={steps} />);
    if (change === "leave") unmount();
    await act(async () => {
      steps[1].part("part of 1");
      if (step === "both") steps[1].whole("whole of 1");
    });
    if (shown === null) expect(screen.queryByTestId("stepped")).toBeNull();
    else expect(screen.getByTestId("stepped").textContent).toBe(shown);
    if (change === "ask 2") {
      // The question asked now still gets its answer.
      await act(async () => steps[2].whole("whole of 2"));
      expect(screen.getByTestId("stepped").textContent).toBe("whole of 2");
    }
  });

  it("a polled read asks again on each tick and each bus event, and stops when the screen leaves", async () => {
    const asked: string[] = [];
    const { rerender, unmount } = render(<Polled on asked={asked} />);
    await waitFor(() => expect(asked.length).toBeGreaterThanOrEqual(3));
    rerender(<Polled on={false} asked={asked} />);
    // A tick already under way may still land.
    await act(async () => new Promise((r) => setTimeout(r, 30)));
    const stopped = asked.length;
    await act(async () => window.dispatchEvent(new CustomEvent("tvl:mounts-changed", { detail: { added: [], left: [] } })));
    await waitFor(() => expect(screen.getByTestId("polled").textContent).toMatch(/raised 1$/));
    // Off: the tick no longer moves; only the event asked again.
    await act(async () => new Promise((r) => setTimeout(r, 60)));
    expect(asked.length).toBe(stopped + 1);
    unmount();
    await act(async () => window.dispatchEvent(new CustomEvent("tvl:mounts-changed", { detail: { added: [], left: [] } })));
    expect(asked.length).toBe(stopped + 1);
  });

  it("each new answer is taken once: an edit after it stands until another answer comes", async () => {
    const { rerender } = render(<Edited answer={undefined} />);
    expect(screen.getByTestId("edited").textContent).toBe("none");
    rerender(<Edited answer="first" />);
    expect(screen.getByTestId("edited").textContent).toBe("first");
    await act(async () => screen.getByTestId("edited").click());
    rerender(<Edited answer="first" />);
    expect(screen.getByTestId("edited").textContent).toBe("first, edited");
    // No answer (a question not asked yet) leaves the edit alone too.
    rerender(<Edited answer={undefined} />);
    expect(screen.getByTestId("edited").textContent).toBe("first, edited");
    rerender(<Edited answer="second" />);
    expect(screen.getByTestId("edited").textContent).toBe("second");
  });
});
