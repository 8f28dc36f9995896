// One screen's failure stays on that screen: the error is shown with a way
// back, and the menu bar, toasts and tasks of the window keep working.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { uiTrace } from "./activity";

type Props = { children: ReactNode; screen: string };
type State = { error: Error | null };

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    uiTrace("screen-error", `${this.props.screen}: ${error.message}${info.componentStack ?? ""}`);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return <ScreenError screen={this.props.screen} error={error} onRetry={() => this.setState({ error: null })} />;
  }
}

function ScreenError({ screen, error, onRetry }: { screen: string; error: Error; onRetry: () => void }) {
  const navigate = useNavigate();
  return (
    <div className="p-6" role="alert" data-testid="screen-error">
      <h1 className="text-xl font-semibold">{screen} stopped working</h1>
      <p className="mt-2 text-sm">The rest of the app still works. The error was:</p>
      <pre className="mt-2 whitespace-pre-wrap rounded border p-2 text-xs">{error.message}</pre>
      <div className="mt-4 flex gap-2">
        <button type="button" className="tl-btn tl-btn-primary" onClick={() => navigate("/browse")}>
          Back to Browse
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onRetry}>
          Try again
        </button>
      </div>
    </div>
  );
}
