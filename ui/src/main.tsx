import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router-dom";
import App from "./App";
import { installTraceHooks } from "./frame/activity";
import { TasksProvider } from "./frame/tasks";
import { ToastProvider } from "./frame/toast";
import { applyStartupTheme } from "./theme/apply";
import "./style.css";

installTraceHooks();
const root = document.getElementById("root");
if (!root) throw new Error("#root element missing from index.html");

void applyStartupTheme().finally(() => {
  createRoot(root).render(
    <StrictMode>
      <ToastProvider>
        <TasksProvider>
          <BrowserRouter>
            <App />
          </BrowserRouter>
        </TasksProvider>
      </ToastProvider>
    </StrictMode>,
  );
});
