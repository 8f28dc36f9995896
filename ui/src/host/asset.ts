// The address under which the bridge serves a local file: /asset/ followed by
// the percent-encoded absolute path.
export function convertFileSrc(path: string): string {
  return `${location.origin}/asset/${encodeURIComponent(path)}`;
}
