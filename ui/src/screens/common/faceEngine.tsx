// The face engine's one line for the screens that need it (the process
// screen, the headshot section): which model is missing or refused and
// where to put it, or that the engine is still loading. Nothing while the
// engine runs, or when the program cannot say.
import { useCommand } from "../../host/useCommand";

export function useFaceEngineLine(): string {
  return useCommand("face_engine_status", {}).data?.line ?? "";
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
