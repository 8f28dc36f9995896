// Checks a JSON value against a type expression of the command descriptions
// (the TypeScript subset contract_gen writes out): boolean number string null
// unknown, string and number literals, record names, T[], A | B, (A),
// Record<string, T>, tuples [A, B] and JsonText<T> (a text whose JSON holds a T). A record's value must hold every field
// that is not optional and no key it does not declare (unless the record has
// an index type, which the other keys then match); a tuple record's value is
// the array of its fields' values.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

// Every commands.json under `srcDir`: { commands: [{ file, ...entry }], records },
// as the generator reads them, so a record field described
// by its C++ type carries the TypeScript type the interface sees.
export function loadDescriptions(srcDir) {
  const tool = join(srcDir, "..", "tools", "contract_gen", "contract_gen.py");
  const all = JSON.parse(execFileSync("python3", [tool, "resolved", srcDir], { encoding: "utf8", maxBuffer: 64 << 20 }));
  const commands = [];
  const records = {};
  for (const [p, desc] of Object.entries(all)) {
    Object.assign(records, desc.records ?? {});
    for (const source of Object.values(desc.sources)) {
      for (const cmd of source.commands) commands.push({ file: p, ...cmd });
    }
  }
  return { commands, records };
}

function tokenize(text) {
  const tokens = [];
  const re = /\s*(?:("(?:[^"\\]|\\.)*")|(-?\d+(?:\.\d+)?)|([A-Za-z_$][A-Za-z0-9_$]*)|(\S))/gy;
  let m;
  while (re.lastIndex < text.length && (m = re.exec(text)) !== null) {
    if (m[1] !== undefined) tokens.push({ lit: JSON.parse(m[1]) });
    else if (m[2] !== undefined) tokens.push({ lit: Number(m[2]) });
    else if (m[3] !== undefined) tokens.push({ name: m[3] });
    else if (m[4] !== undefined) tokens.push({ punct: m[4] });
  }
  return tokens;
}

// Parses a type expression into a tree: { union }, { array }, { tuple },
// { map }, { lit }, { name }.
export function parseType(text) {
  const tokens = tokenize(text);
  let i = 0;
  const peek = (p) => tokens[i]?.punct === p;
  const expect = (p) => {
    if (!peek(p)) throw new Error(`type \`${text}\`: expected ${p} at token ${i}`);
    i++;
  };
  const union = () => {
    const branches = [postfix()];
    while (peek("|")) {
      i++;
      branches.push(postfix());
    }
    return branches.length === 1 ? branches[0] : { union: branches };
  };
  const postfix = () => {
    let t = primary();
    while (peek("[") && tokens[i + 1]?.punct === "]") {
      i += 2;
      t = { array: t };
    }
    return t;
  };
  const primary = () => {
    const tok = tokens[i];
    if (tok === undefined) throw new Error(`type \`${text}\`: ends early`);
    if (tok.punct === "(") {
      i++;
      const t = union();
      expect(")");
      return t;
    }
    if (tok.punct === "[") {
      i++;
      const items = [union()];
      while (peek(",")) {
        i++;
        items.push(union());
      }
      expect("]");
      return { tuple: items };
    }
    if ("lit" in tok) {
      i++;
      return { lit: tok.lit };
    }
    if (tok.name === "Record" && tokens[i + 1]?.punct === "<") {
      i += 2;
      const key = union();
      if (key.name !== "string") throw new Error(`type \`${text}\`: only Record<string, T> is known`);
      expect(",");
      const value = union();
      expect(">");
      return { map: value };
    }
    if (tok.name === "JsonText" && tokens[i + 1]?.punct === "<") {
      i += 2;
      const held = union();
      expect(">");
      return { jsonText: held };
    }
    if (tok.name !== undefined) {
      i++;
      return { name: tok.name };
    }
    throw new Error(`type \`${text}\`: unexpected ${tok.punct}`);
  };
  const t = union();
  if (i !== tokens.length) throw new Error(`type \`${text}\`: unexpected ${JSON.stringify(tokens[i])}`);
  return t;
}

// The record names a parsed type refers to.
export function recordNames(t, out = new Set()) {
  if (t.union) t.union.forEach((b) => recordNames(b, out));
  else if (t.array) recordNames(t.array, out);
  else if (t.tuple) t.tuple.forEach((b) => recordNames(b, out));
  else if (t.map) recordNames(t.map, out);
  else if (t.jsonText) recordNames(t.jsonText, out);
  else if (t.name !== undefined && !["boolean", "number", "string", "null", "unknown"].includes(t.name)) out.add(t.name);
  return out;
}

const show = (t) => {
  if (t.union) return t.union.map(show).join(" | ");
  if (t.array) return `${t.array.union ? `(${show(t.array)})` : show(t.array)}[]`;
  if (t.tuple) return `[${t.tuple.map(show).join(", ")}]`;
  if (t.map) return `Record<string, ${show(t.map)}>`;
  if (t.jsonText) return `JsonText<${show(t.jsonText)}>`;
  if ("lit" in t) return JSON.stringify(t.lit);
  return t.name;
};

const brief = (v) => {
  const s = JSON.stringify(v);
  return s === undefined ? "undefined" : s.length > 80 ? `${s.slice(0, 77)}...` : s;
};

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// A checker over the described records. `check(value, typeText)` answers the
// faults as [{ path, expected, actual }]; empty when the value matches.
export function typeChecker(records) {
  const parsed = new Map();
  const parse = (text) => {
    if (!parsed.has(text)) parsed.set(text, parseType(text));
    return parsed.get(text);
  };
  const walk = (v, t, path, out) => {
    if (t.union) {
      const tries = t.union.map((b) => {
        const faults = [];
        walk(v, b, path, faults);
        return faults;
      });
      if (tries.some((f) => f.length === 0)) return;
      // A value of the right kind for one branch only: that branch's own
      // faults say more than the whole union does.
      const kindOk = tries.filter((f) => !f.some((x) => x.path === path && x.kind));
      if (kindOk.length === 1) out.push(...kindOk[0]);
      else out.push({ path, expected: show(t), actual: brief(v), kind: true });
      return;
    }
    if ("lit" in t) {
      if (v !== t.lit) out.push({ path, expected: show(t), actual: brief(v), kind: true });
      return;
    }
    if (t.array) {
      if (!Array.isArray(v)) return void out.push({ path, expected: show(t), actual: brief(v), kind: true });
      v.forEach((x, n) => walk(x, t.array, `${path}[${n}]`, out));
      return;
    }
    if (t.tuple) {
      if (!Array.isArray(v) || v.length !== t.tuple.length) {
        return void out.push({ path, expected: show(t), actual: brief(v), kind: true });
      }
      t.tuple.forEach((x, n) => walk(v[n], x, `${path}[${n}]`, out));
      return;
    }
    if (t.jsonText) {
      let held;
      try {
        held = typeof v === "string" ? JSON.parse(v) : undefined;
      } catch {
        held = undefined;
      }
      if (held === undefined) return void out.push({ path, expected: show(t), actual: brief(v), kind: true });
      walk(held, t.jsonText, `${path}<json>`, out);
      return;
    }
    if (t.map) {
      if (!isObject(v)) return void out.push({ path, expected: show(t), actual: brief(v), kind: true });
      for (const [k, x] of Object.entries(v)) walk(x, t.map, `${path}[${JSON.stringify(k)}]`, out);
      return;
    }
    switch (t.name) {
      case "unknown":
        return;
      case "null":
        if (v !== null) out.push({ path, expected: "null", actual: brief(v), kind: true });
        return;
      case "boolean":
      case "number":
      case "string":
        if (typeof v !== t.name) out.push({ path, expected: t.name, actual: brief(v), kind: true });
        return;
    }
    const rec = records[t.name];
    if (rec === undefined) throw new Error(`no record ${t.name} is described`);
    // A tuple record is written as the array of its fields' values.
    if (rec.tuple) return walk(v, { tuple: rec.fields.map((f) => parse(f.type)) }, path, out);
    if (!isObject(v)) return void out.push({ path, expected: t.name, actual: brief(v), kind: true });
    const declared = new Set();
    for (const f of rec.fields) {
      declared.add(f.name);
      if (!Object.hasOwn(v, f.name)) {
        if (!f.optional) out.push({ path: `${path}.${f.name}`, expected: `${f.type} (in ${t.name})`, actual: "missing" });
        continue;
      }
      walk(v[f.name], parse(f.type), `${path}.${f.name}`, out);
    }
    for (const [k, x] of Object.entries(v)) {
      if (declared.has(k)) continue;
      if (rec.index !== undefined) walk(x, parse(rec.index), `${path}.${k}`, out);
      else out.push({ path: `${path}.${k}`, expected: `no such key in ${t.name}`, actual: brief(x) });
    }
  };
  return {
    parse,
    check(value, text) {
      const out = [];
      walk(value, parse(text), "$", out);
      return out.map(({ path, expected, actual }) => ({ path, expected, actual }));
    },
  };
}
