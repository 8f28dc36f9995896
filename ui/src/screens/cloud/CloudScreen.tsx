// The Cloud screen: checks the stored session, signs in, lets the user pick
// or switch the account of a login with several, signs out, and shows the
// gallery browser of the chosen account below the header.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";

import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { cardRole, headerLine, needsAccountChoice } from "./accountLabels";
import { backgroundSync as startTeamSync } from "../subjects/cloudTeams/useCloudTeams";
import { GalleryBrowser } from "./GalleryBrowser";
import type { CloudIdentity, CloudMembership } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

type Step =
  | { kind: "checking" }
  | { kind: "signIn" }
  | { kind: "choose"; accounts: CloudMembership[] }
  | { kind: "signedIn"; me: CloudIdentity; accounts: CloudMembership[] };

async function listAccounts(): Promise<CloudMembership[]> {
  try {
    return (await callCommand("cloud_list_accounts")).accounts;
  } catch (e) {
    traceFailure("cloud_list_accounts")(e);
    return [];
  }
}

export function CloudScreen() {
  const { showToast } = useToast();
  const [step, setStep] = useState<Step>({ kind: "checking" });
  const [switching, setSwitching] = useState(false);
  const [slot, setSlot] = useState<HTMLDivElement | null>(null);
  const live = useRef(true);

  // The signed-in step, with the account or (when the login must choose)
  // without one.
  const signedIn = useCallback(async (me: CloudIdentity | null) => {
    const accounts = await listAccounts();
    if (!live.current) return;
    if (me) {
      setStep({ kind: "signedIn", me, accounts });
      startTeamSync();
    } else setStep(accounts.length > 0 ? { kind: "choose", accounts } : { kind: "signIn" });
  }, []);

  useEffect(() => {
    live.current = true;
    (async () => {
      try {
        const status = await callCommand("cloud_get_status");
        if (!live.current) return;
        if (!status.signed_in) {
          setStep({ kind: "signIn" });
          return;
        }
        await signedIn(await callCommand("cloud_me"));
      } catch (e) {
        if (!live.current) return;
        if (needsAccountChoice(e)) await signedIn(null);
        else setStep({ kind: "signIn" });
      }
    })();
    return () => {
      live.current = false;
    };
  }, [signedIn]);

  const switchTo = async (clientId: string) => {
    if (switching) return;
    setSwitching(true);
    try {
      const me = await callCommand("cloud_select_account", { clientId });
      showToast(`Switched to ${me.client_name || "account"}`, "success");
      await signedIn(me);
    } catch (e) {
      showToast(`Couldn't switch accounts: ${String(e)}`, "error");
    } finally {
      setSwitching(false);
    }
  };

  const signOut = async () => {
    try {
      await callCommand("cloud_sign_out");
    } catch (e) {
      return showToast(`Couldn't sign out: ${String(e)}`, "error");
    }
    setStep({ kind: "signIn" });
    showToast("Signed out of Tarnsvale Cloud", "success");
  };

  return (
    <div className={`flex h-full flex-col p-6 ${step.kind === "signedIn" ? "overflow-hidden" : "overflow-auto"}`} data-testid="cloud-screen">
      <header className="mb-6 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold" data-testid="screen-title">
            Cloud
          </h1>
          <p className="text-sm opacity-70" data-testid="cloud-header-line">
            {step.kind === "signedIn" ? headerLine(step.me) : "Sign in to a Tarnsvale Cloud account to browse its galleries"}
          </p>
        </div>
        {step.kind === "signedIn" && (
          <div className="flex items-center gap-2">
            <div ref={setSlot} className="flex items-center gap-2" />
            {step.accounts.length > 1 && (
              <select
                aria-label="Account"
                className="tl-input"
                disabled={switching}
                value={step.me.client_id}
                onChange={(e) => void switchTo(e.target.value)}
              >
                {step.accounts.map((a) => (
                  <option key={a.client_id} value={a.client_id}>
                    {`${a.client_name || "Unnamed account"} (${a.role_name || a.role || "member"})`}
                  </option>
                ))}
              </select>
            )}
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        )}
      </header>
      {step.kind === "checking" && <p>Checking your Cloud session…</p>}
      {step.kind === "signIn" && <SignInForm onSignedIn={signedIn} />}
      {step.kind === "choose" && (
        <section className="max-w-xl">
          <h2 className="text-lg font-semibold">Choose an account</h2>
          <p className="mb-4 text-sm opacity-70">
            This login belongs to more than one Tarnsvale Cloud account. You can switch any time from the dropdown in
            the Cloud header.
          </p>
          <ul className="flex flex-col gap-2">
            {step.accounts.map((a) => (
              <li key={a.client_id}>
                <button
                  type="button"
                  className="tl-btn tl-btn-secondary w-full text-left"
                  disabled={switching}
                  onClick={() => void switchTo(a.client_id)}
                >
                  <span className="block font-medium">{a.client_name || "Tarnsvale Cloud"}</span>
                  <span className="block text-sm opacity-70">{cardRole(a)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {step.kind === "signedIn" && <GalleryBrowser key={step.me.client_id} me={step.me} slot={slot} />}
    </div>
  );
}

function SignInForm({ onSignedIn }: { onSignedIn: (me: CloudIdentity | null) => Promise<void> }) {
  const { showToast } = useToast();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  // The last failure stays on the form until the next try: a toast alone is
  // gone before a long cause is read.
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const me = await callCommand("cloud_sign_in", { input: { email, password } });
      showToast(`Signed in to ${me.client_name || "Tarnsvale Cloud"}`, "success");
      setPassword("");
      await onSignedIn(me);
    } catch (err) {
      if (needsAccountChoice(err)) {
        setPassword("");
        await onSignedIn(null);
      } else {
        setFailure(String(err));
        showToast(String(err), "error");
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex max-w-sm flex-col gap-3" onSubmit={(e) => void submit(e)} aria-label="Cloud sign-in">
      <h2 className="text-lg font-semibold">Sign in to Tarnsvale Cloud</h2>
      <p className="text-sm opacity-70">
        Any Tarnsvale Cloud account can be used here, separately from this desktop application. To use another
        account, sign out and sign in again.
      </p>
      <label className="flex flex-col gap-1 text-sm">
        Email
        <input
          className="tl-input"
          type="email"
          autoComplete="username"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        Password
        <input
          className="tl-input"
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {failure && (
        <p role="alert" className="text-sm text-red-700">
          {failure}
        </p>
      )}
      <button type="submit" className="tl-btn tl-btn-primary" disabled={busy}>
        {busy ? "Signing in…" : "Sign in"}
      </button>
    </form>
  );
}
