// The face engine's one line for the screens that need it (the process
// screen, the headshot section): which model is missing or refused and
// where to put it, or that the engine is still loading. Nothing while the
// engine runs, or when the program cannot say.
import { useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";

export function useFaceEngineLine(): string {
  const [line, setLine] = useState("");
  useEffect(() => {
    let live = true;
    callCommand("face_engine_status").then(
      (s) => live && setLine(s?.line ?? ""),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return line;
}

export function FaceEngineLine() {
  const line = useFaceEngineLine();
  if (line === "") return null;
  return (
    <p role="status" className="rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="face-engine-line">
      {line}
    </p>
  );
}
