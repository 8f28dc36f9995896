import { useEffect, useState } from "react";
import { hostOp } from "./host/bridge";
import { callCommand } from "./host/callCommand";

export default function App() {
  const [version, setVersion] = useState<string>("");
  const [pending, setPending] = useState<string>("");
  const [error, setError] = useState<string>("");

  useEffect(() => {
    hostOp<string>("app.version").then(setVersion, (e) => setError(String(e)));
    // A reloaded page starts with an empty matching queue.
    callCommand("set_vorlink_active", { active: false }).catch((e) => setError(String(e)));
    callCommand<unknown[]>("get_pending_open").then(
      (list) => setPending(JSON.stringify(list)),
      (e) => setError(String(e)),
    );
  }, []);

  return (
    <main className="p-6 font-sans text-slate-800">
      <h1 className="text-xl font-semibold">Tarnsvale Veverur</h1>
      <p data-testid="version">{version}</p>
      <p data-testid="pending-open">{pending}</p>
      {error && <p data-testid="error" className="text-red-700">{error}</p>}
    </main>
  );
}
