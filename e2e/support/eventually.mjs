// Retries `check` every 100 ms until it passes or `ms` have gone by; the
// last failure is thrown.
export async function eventually(check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
