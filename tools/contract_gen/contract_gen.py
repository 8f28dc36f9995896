#!/usr/bin/env python3
"""Generates the command plumbing from each family's commands.json.

  contract_gen.py cpp <commands.json> <source stem> <out.h>
      the registration list, argument keys and typed argument readers of one
      source file's commands
  contract_gen.py records <commands.json> <out.h>
      the C++ side of the family's records that name a C++ struct: the
      struct (or, for a hand-written one, a check of its members), to_json
      and a strict FromJson
  contract_gen.py ts <src dir> <out.ts> [--check]
      the interface's command map, record types and program events
  contract_gen.py resolved <src dir>
      every description as one JSON on standard output, record fields with
      their TypeScript types
  contract_gen.py settings <commands.json> <out.h>
      one typed constant per declared setting, and their table
  contract_gen.py events <src dir> <out.h>
      the program's event names, one constant each, for every emitter

A description lists, per source file, each command (name, kind, handler,
argument keys with types, what it answers) and, per family, the records and
the events it emits; the settings family also declares every stored
setting. Handlers stay hand-written. A command's "answer" (a field type or
record, "[]", " | null", "Record<string, T>", "(T | null)[]", texts
"a" | "b", or "null"; see parse_answer) is what its handler returns inside
its Result: the generated table turns it into JSON and does not compile with
a handler of another type. A command still described by "result" (the page's
type alone) has a handler that builds its JSON itself. A command's
"probe" (the arguments of a call that is safe on a fresh catalog, with the
commands it runs "after") is read by e2e/contract.test.mjs, not here.
"""
import json
import os
import re
import sys

CPP_TYPES = {
    "bool": "bool", "i32": "std::int32_t", "i64": "std::int64_t", "u32": "std::uint32_t", "u64": "std::uint64_t",
    "f32": "float", "f64": "double", "string": "std::string", "json": "Json",
}
TS_TYPES = {
    "bool": "boolean", "i32": "number", "i64": "number", "u32": "number", "u64": "number", "f32": "number",
    "f64": "number", "string": "string", "json": "unknown",
}
PATH_USES = {"read": "Read", "write": "Write", "folder": "Folder", "item": "Item", "move": "Move",
             "unscoped_open": "UnscopedOpen"}


def pascal(name):
    return "".join(p[:1].upper() + p[1:] for p in name.split("_"))


def snake(key):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), key)


def ident(text):
    return re.sub(r"[^A-Za-z0-9]", "_", text).upper()


def load(path):
    with open(path, encoding="utf-8") as f:
        desc = json.load(f)
    validate(path, desc)
    return desc


# The description language: every attribute each level may carry. Anything
# else is a misspelling ("optinal") that would silently change what is made.
ATTRS = {
    # "settings": the settings family's declaration of every stored setting.
    "description": {"sources", "records", "events", "settings"},
    "setting": {"type", "default", "doc"},
    "source": {"table", "commands"},
    # "answer": the type the handler returns (see parse_answer), from which
    # both the C++ signature and the page's type come; "result" is the
    # page's type of an answer the handler still builds as JSON itself.
    "command": {"name", "kind", "handler", "args", "typed", "result", "answer", "probe", "if"},
    # "probe": the call e2e/contract.test.mjs makes ("args"), once the probes
    # of the commands it runs "after" have run.
    "probe": {"args", "after"},
    # "ignored": accepted for the callers' sake and read by nothing.
    # "enum_error": the refusal of a text outside "enum", "{}" standing for it.
    # "path" with "path_checked_by_handler": a text the handler checks as a
    # path of that use itself; "not_a_path": why a path-like name is none.
    # "holds": as on a field, for a text argument; a plain field type only.
    # "first_refusals": on a required path:, what the reader says in the
    # command's own words before the path rules, which refuse the same paths
    # without saying why: "relative", "data_folder" (the program's data folder
    # or a path inside it).
    # "required_if": {"other": "text"}, as on a field: an "optional" argument
    # the reader requires where the argument "other" (of an "enum") holds that
    # text; the page's type is a union on "other".
    "argument": {"type", "cpp_header", "ts", "optional", "typed", "alias", "ignored", "enum", "enum_error", "path",
                 "path_checked_by_handler", "not_a_path", "holds", "first_refusals", "required_if"},
    # "peer": a record another party answers (the online service), whose
    # reader skips the keys it does not know, since that party adds some.
    # "tuple": written as an array of its fields' values in their order (the
    # page sees [A, B]); "answer_only": only ever answered. No reader is made
    # for either. "whole_array": an array form must hold every field, where it
    # may otherwise end early. "read_back": a tuple that is also read (a pair
    # in a stored document), from exactly the array of its fields.
    # "stored": a record of a document this program stores, read from its
    # object form only; keys it does not know are skipped, since a later
    # version may add some and the row must still read.
    # "sent": a record only the page sends, never answered: in its page type
    # a "shortest" float (its own or an inline record's) is a number, not
    # the null a non-finite one is written as.
    "record": {"cpp", "fields", "cpp_header", "doc", "reads_as", "index", "peer", "tuple", "answer_only",
               "whole_array", "read_back", "stored", "sent"},
    # "indexed": a key the page reaches through its record's "index" only, so
    # that its type there does not name it.
    # "enum": the texts a text field, or each item of a string[] one, may
    # hold; the reader refuses any other, and an answer holding one is an
    # error of its handler.
    # "holds": the type of the JSON document a text field holds (kept as text
    # where it is stored or passed on so); the reader checks the text.
    # "map": the key holds an object of texts (in byte order) to values of the
    # field's type. "shortest": an f32 written as the shortest decimal of the
    # float itself (0.35f as 0.35, not widened first), null when not finite.
    # "cpp_enum": the C++ enum a text of "enum" stands for, each text for the
    # enumerator of "enumerators" in its place; the page still sees the text.
    # "required_if": {"other": "text"}, a key the record may leave out except
    # where its field "other" (one of an "enum") holds that text; the page's
    # type is a union on "other", so its compiler holds the page to it too.
    # "null_is_value": a JSON key that must be sent, where null is a value of
    # its own (no colour label, say) rather than the key left out.
    # "null_clears": a key the page may leave out (nothing to change) or send
    # as null (clear the value), two different things: the member is an
    # optional of an optional, empty where the key was left out, holding an
    # empty one where null was sent; the writer leaves out only the former.
    "field": {"name", "type", "cpp", "nullable", "member", "optional", "default", "init", "refuse_null", "inline",
              "enum", "indexed", "holds", "map", "shortest", "cpp_enum", "enumerators", "required_if",
              "null_is_value", "null_clears"},
}
FLAGS = {"optional", "typed", "nullable", "refuse_null", "inline", "ignored", "peer", "indexed", "tuple", "answer_only",
         "map", "shortest", "whole_array", "read_back", "stored", "sent", "null_is_value", "null_clears"}
KINDS = {"async", "sync", "force_quit"}
# The refusals a path argument may give before the path rules, in their order.
FIRST_REFUSALS = ("relative", "data_folder")


# A setting's kind, the JSON type of its "default", and its C++ key type.
SETTING_TYPES = {"text": (str, "TextKey"), "flag": (bool, "FlagKey"), "switch": (bool, "SwitchKey"),
                 "f32": ((int, float), "F32Key"), "i64": (int, "I64Key"), "json": (object, "JsonKey")}
SETTING_TS = {"text": "string | null", "flag": "boolean", "switch": "boolean", "f32": "number", "i64": "number",
              "json": "unknown"}
# Lower-case words joined by '_', after at most one screen's name and a '.'
# (a key of an earlier version's, kept as stored).
SETTING_KEY = re.compile(r"([a-z][a-z0-9_]*\.)?[a-z][a-z0-9_]*")


def validate_settings(path, settings):
    for key, s in settings.items():
        where = f"{path}: setting {key}"
        check_attrs(where, "setting", s, ("type",))
        if not SETTING_KEY.fullmatch(key):
            refuse(where, "a setting key is lower-case words joined by '_', after at most one name and a '.'")
        if s["type"] not in SETTING_TYPES:
            refuse(where, f"unknown type {s['type']!r} (known: {', '.join(sorted(SETTING_TYPES))})")
        want = SETTING_TYPES[s["type"]][0]
        if "default" in s and (not isinstance(s["default"], want) or
                               (want is not bool and isinstance(s["default"], bool))):
            refuse(where, f"the default {s['default']!r} is not a {s['type']}")


def refuse(where, what):
    raise SystemExit(f"{where}: {what}")


def check_enum(where, obj, text_type):
    """"enum" lists the texts a string, or each item of a string[], may
    hold; the readers refuse any other."""
    if "enum" not in obj:
        return
    values = obj["enum"]
    if text_type not in ("string", "string[]"):
        refuse(where, "\"enum\" qualifies a string or a string[] only")
    if not values or not all(isinstance(v, str) for v in values) or len(set(values)) != len(values):
        refuse(where, "\"enum\" must list distinct texts")


def enum_ts(values):
    return " | ".join(json.dumps(v) for v in values)


def check_attrs(where, level, obj, required=()):
    if not isinstance(obj, dict):
        refuse(where, f"a {level} must be an object")
    for key, value in obj.items():
        if key not in ATTRS[level]:
            refuse(where, f"unknown {level} attribute {key!r} (known: {', '.join(sorted(ATTRS[level]))})")
        if key in FLAGS and not isinstance(value, bool):
            refuse(where, f"{key!r} must be true or false")
    for key in required:
        if key not in obj:
            refuse(where, f"missing {level} attribute {key!r}")


# The page's own type words; any other name in a page type is a record.
TS_WORDS = {"string", "number", "boolean", "null", "undefined", "unknown", "never", "true", "false", "Record",
            "Array", "JsonText"}


def ts_unknown_names(text, records):
    """The names in a page type text that are neither the page's own words
    nor described records (the texts in quotes are values, not names)."""
    bare = re.sub(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'', "", text)
    return sorted({n for n in re.findall(r"[A-Za-z_]\w*", bare) if n not in TS_WORDS and n not in records})


def probes_of(cmd):
    probe = cmd.get("probe")
    return [] if probe is None else probe if isinstance(probe, list) else [probe]


def probe_after(probe):
    after = probe.get("after", [])
    return [after] if isinstance(after, str) else after


def check_probe(where, cmd):
    probe = cmd.get("probe")
    if probe is None:
        return
    if not isinstance(probe, (dict, list)) or (isinstance(probe, list) and not probe):
        refuse(where, "a probe is an object (or a list of them) with \"args\" and \"after\"")
    for p in probes_of(cmd):
        check_attrs(f"{where}: probe", "probe", p)
        if "args" in p and not isinstance(p["args"], dict):
            refuse(where, "a probe's \"args\" is an object of the command's arguments")
        after = p.get("after", [])
        if not (isinstance(after, str) or (isinstance(after, list) and all(isinstance(a, str) for a in after))):
            refuse(where, "a probe's \"after\" names a command, or a list of them")


def arg_type_known(t):
    if t.startswith("cpp:"):
        return len(t) > 4
    for prefix in ("paths:", "path:"):
        if t.startswith(prefix):
            return t[len(prefix):] in PATH_USES
    if t == "chosen_folder":
        return True
    return (t[:-2] if t.endswith("[]") else t) in CPP_TYPES


def validate(path, desc):
    check_attrs(path, "description", desc)
    validate_settings(path, desc.get("settings", {}))
    for stem, source in desc.get("sources", {}).items():
        where = f"{path}: source {stem}"
        check_attrs(where, "source", source, ("table", "commands"))
        for cmd in source["commands"]:
            check_attrs(f"{where}: {cmd.get('name', '?')}", "command", cmd, ("name", "kind", "handler"))
            cwhere = f"{path}: {cmd['name']}"
            check_probe(cwhere, cmd)
            if cmd["kind"] not in KINDS:
                refuse(cwhere, f"unknown kind {cmd['kind']!r} (known: {', '.join(sorted(KINDS))})")
            if "answer" in cmd:
                if "result" in cmd:
                    refuse(cwhere, "\"answer\" gives the page's type too: drop \"result\"")
                if parse_answer(cmd["answer"]) is None:
                    refuse(cwhere, f"unknown answer type {cmd['answer']!r} (a field type or a record, "
                                   "with \"[]\", \" | null\", \"Record<string, …>\" and \"(…)\" as needed, "
                                   "texts \"a\" | \"b\", or \"null\")")
            spellings = {}
            for key, a in cmd.get("args", {}).items():
                awhere = f"{cwhere}.{key}"
                check_attrs(awhere, "argument", a, ("type",))
                if not arg_type_known(a["type"]):
                    refuse(awhere, f"unknown type {a['type']!r}")
                check_enum(awhere, a, a["type"])
                if "enum_error" in a and ("enum" not in a or a["enum_error"].count("{}") != 1 or a["type"] != "string"):
                    refuse(awhere, "\"enum_error\" qualifies an \"enum\" of a string and holds one \"{}\" for the text")
                if a.get("typed") is False:
                    refuse(awhere, "an argument is read by the generated reader: describe its record or type "
                                   "instead of \"typed\": false")
                if "enum" in a and not cmd.get("typed"):
                    refuse(awhere, "\"enum\" is checked by the generated reader: the command must be typed")
                if "holds" in a and (a["type"] != "string" or "enum" in a or "alias" in a or not cmd.get("typed")
                                     or not holds_known({}, a["holds"])):
                    refuse(awhere, "\"holds\" names a plain field type, on a text argument of a typed command")
                if "alias" in a and ("enum" in a or not (a["type"] in CPP_TYPES or a["type"].startswith("cpp:"))):
                    refuse(awhere, "an \"alias\" applies to a plain typed argument")
                if "path" in a and (a["path"] not in PATH_USES or "path_checked_by_handler" not in a):
                    refuse(awhere, "\"path\" names a use (" + ", ".join(PATH_USES) + ") that "
                                   "\"path_checked_by_handler\" says how the handler checks")
                if "first_refusals" in a:
                    first = a["first_refusals"]
                    if (not a["type"].startswith("path:") or a.get("optional") or not isinstance(first, dict)
                            or not first or not set(first) <= set(FIRST_REFUSALS)
                            or not all(isinstance(t, str) and t for t in first.values())):
                        refuse(awhere, "\"first_refusals\" gives a required path: texts for "
                                       + " and ".join(f'"{k}"' for k in FIRST_REFUSALS))
                if "required_if" in a:
                    check_arg_required_if(awhere, cmd, key, a)
                if "cpp_header" in a and not a["type"].startswith("cpp:"):
                    refuse(awhere, "\"cpp_header\" names the header of a cpp: type only")
                for spelling in {snake(key), snake(a.get("alias", key))}:
                    if spelling in spellings:
                        refuse(awhere, f"{key} and {spellings[spelling]} are two spellings of one key: "
                                       "describe it once, with the other as its \"alias\"")
                    spellings[spelling] = key
    enums_seen = {}
    for name, rec in desc.get("records", {}).items():
        where = f"{path}: record {name}"
        check_attrs(where, "record", rec, ("fields",))
        if (rec.get("tuple") or rec.get("answer_only")) and (rec.get("peer") or "index" in rec or "reads_as" in rec):
            refuse(where, "a record that is never read takes no \"peer\", \"index\" or \"reads_as\"")
        if rec.get("whole_array") and (rec.get("tuple") or rec.get("answer_only") or rec.get("peer")):
            refuse(where, "\"whole_array\" qualifies a record read from the page")
        if rec.get("tuple") and "cpp" not in rec:
            refuse(where, "a tuple is written from its C++ struct: name it in \"cpp\"")
        if rec.get("read_back") and (not rec.get("tuple") or rec.get("answer_only")):
            refuse(where, "\"read_back\" qualifies a tuple that is read")
        if rec.get("sent") and (rec.get("tuple") or rec.get("answer_only") or rec.get("peer") or rec.get("stored")):
            refuse(where, "\"sent\" qualifies a record the page sends, neither answered nor stored")
        if rec.get("stored") and (rec.get("tuple") or rec.get("answer_only") or rec.get("peer")
                                       or rec.get("whole_array")):
            refuse(where, "\"stored\" qualifies a record of our own that is read, and has no array form")
        if not (rec.get("tuple") or rec.get("answer_only")):
            for f in rec["fields"]:
                base = field_base(f)[0] if "cpp" in f else None
                inner = desc.get("records", {}).get(base, {})
                if (inner.get("tuple") and not inner.get("read_back")) or inner.get("answer_only"):
                    refuse(f"{where}.{f['name']}", f"{base} is never read, so a record that holds it is "
                                                    "\"answer_only\" too")
        seen = set()
        for f in rec["fields"]:
            fwhere = f"{where}.{f.get('name', '?')}"
            check_attrs(fwhere, "field", f, ("name",))
            if f["name"] in seen:
                refuse(fwhere, "the key is described twice")
            seen.add(f["name"])
            if "cpp" not in f and "type" not in f:
                refuse(fwhere, "a field needs a \"cpp\" or a \"type\"")
            check_enum(fwhere, f, f.get("cpp"))
            if f.get("refuse_null") and "default" not in f:
                refuse(fwhere, "\"refuse_null\" only qualifies a \"default\"")
            if f.get("null_is_value") and (f.get("cpp") != "json" or "type" in f or field_empty(f) or "default" in f
                                           or f.get("optional") or rec.get("peer") or rec.get("tuple")):
                refuse(fwhere, "\"null_is_value\" qualifies a required json field of a record of our own")
            if "holds" in f and (f.get("cpp") != "string" or "type" in f or rec.get("peer")
                                 or not holds_known(desc.get("records", {}), f["holds"])):
                refuse(fwhere, "\"holds\" names a field type or record of this family, on a text field of our "
                               "own record without a \"type\"")
            if f.get("indexed") and "index" not in rec:
                refuse(fwhere, "an \"indexed\" key needs the record's \"index\"")
            if "default" in f and "init" in f:
                refuse(fwhere, "a field takes a \"default\" or an \"init\", not both")
            if "default" in f and f.get("optional") is False:
                refuse(fwhere, "a required key cannot have a \"default\"")
            if f.get("shortest") and (f.get("cpp") != "f32" or "type" in f):
                refuse(fwhere, "\"shortest\" qualifies an f32 field without a \"type\"")
            if f.get("map") and ("cpp" not in f or f.get("inline") or "holds" in f or "enum" in f):
                refuse(fwhere, "\"map\" qualifies a field of a C++ type, neither inline nor a held text")
            if "cpp_enum" in f or "enumerators" in f:
                names = f.get("enumerators")
                if (f.get("cpp") != "string" or "type" in f or "enum" not in f or "cpp_enum" not in f
                        or f.get("map") or "holds" in f or not isinstance(names, list)
                        or len(names) != len(f["enum"])
                        or not all(isinstance(n, str) and re.fullmatch(r"[A-Za-z_]\w*", n) for n in names)
                        or not re.fullmatch(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)*", f["cpp_enum"])):
                    refuse(fwhere, "\"cpp_enum\" names a C++ enum for a text field of an \"enum\", with an "
                                   "enumerator for each of its texts in \"enumerators\"")
                others = enums_seen.setdefault(f["cpp_enum"], (f["enum"], names))
                if others != (f["enum"], names):
                    refuse(fwhere, f"{f['cpp_enum']} is described with other texts or enumerators elsewhere")
            if rec.get("tuple") and (f.get("optional") or f.get("inline") or "type" in f):
                refuse(fwhere, "a tuple's field is always written, in its place, with its C++ type")
            if "required_if" in f:
                check_required_if(fwhere, rec, f)
            if f.get("null_clears") and (
                    "cpp" not in f or "type" in f or rec.get("peer") or rec.get("tuple") or rec.get("stored")
                    or any(a in f for a in ("optional", "nullable", "default", "init", "inline", "refuse_null",
                                            "null_is_value", "required_if", "enum", "holds", "map", "shortest"))):
                refuse(fwhere, "\"null_clears\" qualifies a plain field of a C++ type, of a record read from the page, "
                               "that says nothing else of an absent or null key")
            for attr in ("inline", "refuse_null", "optional"):
                if rec.get("peer") and attr in f:
                    refuse(fwhere, f"a peer's record reads every key one way: {attr!r} does not apply "
                                   "(a \"default\" stands for an absent key, \"nullable\" admits null)")


def check_required_if(where, rec, f):
    """"required_if" names one other field of the record, one with an
    "enum", and one of its texts; the key it qualifies may otherwise be left
    out, and only a record read from the page is held to it."""
    cond = f["required_if"]
    if not isinstance(cond, dict) or len(cond) != 1:
        refuse(where, "\"required_if\" names one other field and the text that makes this one required")
    (other, value), = cond.items()
    if rec.get("peer") or rec.get("tuple") or rec.get("answer_only"):
        refuse(where, "\"required_if\" qualifies a field of a record read from the page")
    if not field_empty(f) or f.get("nullable") or "default" in f or f.get("inline"):
        refuse(where, "\"required_if\" qualifies an \"optional\" key without a \"default\"")
    fields = {g["name"]: g for g in rec["fields"]}
    if other == f["name"] or other not in fields:
        refuse(where, f"\"required_if\" names {other!r}, which is not another field of the record")
    if "enum" not in fields[other] or fields[other].get("cpp") != "string":
        refuse(where, f"\"required_if\" names {other!r}, which is not a text of an \"enum\"")
    if value not in fields[other]["enum"]:
        refuse(where, f"\"required_if\" gives {value!r}, which is not one of {other}'s texts "
                      f"({', '.join(fields[other]['enum'])})")


def check_arg_required_if(where, cmd, key, a):
    """"required_if" on an argument: as on a field, among the command's
    arguments, of a typed command."""
    cond = a["required_if"]
    if not isinstance(cond, dict) or len(cond) != 1:
        refuse(where, "\"required_if\" names one other argument and the text that makes this one required")
    (other, value), = cond.items()
    if not cmd.get("typed") or not a.get("optional"):
        refuse(where, "\"required_if\" qualifies an \"optional\" argument of a typed command")
    args = cmd.get("args", {})
    if other == key or other not in args:
        refuse(where, f"\"required_if\" names {other!r}, which is not another argument of the command")
    if "enum" not in args[other] or args[other]["type"] != "string":
        refuse(where, f"\"required_if\" names {other!r}, which is not a text of an \"enum\"")
    if value not in args[other]["enum"]:
        refuse(where, f"\"required_if\" gives {value!r}, which is not one of {other}'s texts "
                      f"({', '.join(args[other]['enum'])})")


def holds_known(records, t):
    base = t.rstrip("[]")
    return base in FIELD_TS or base in records


def holds_ts(t):
    base = t.rstrip("[]")
    return FIELD_TS.get(base, base) + t[len(base):]


def holds_cpp(records, t, where):
    base = t.rstrip("[]")
    out = cpp_qualified(records, base, where)
    for _ in range((len(t) - len(base)) // 2):
        out = f"std::vector<{out}>"
    return out


ANSWER_TOKEN = re.compile(r'\s*("(?:[^"\\]|\\.)*"|Record<string,|[A-Za-z_]\w*|\[\]|[()|>])')


def parse_answer(text):
    """An "answer" as a tree, or None for a text that is no answer type:
    "null" (nothing) is ("void",); a field type or record name ("name", n);
    T[] ("list", T); T | null ("opt", T); Record<string, T> ("map", T), an
    object of texts to values in byte order of its keys; "a" | "b" ("enum",
    [texts]), a text that is one of them. Parentheses group, so that
    "(string | null)[]" is a list whose items may be null."""
    if text == "null":
        return ("void",)
    if not isinstance(text, str):
        return None
    tokens, at = [], 0
    while at < len(text):
        m = ANSWER_TOKEN.match(text, at)
        if not m:
            return None
        tokens.append(m.group(1))
        at = m.end()
    pos = [0]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else None

    def take():
        pos[0] += 1
        return tokens[pos[0] - 1]

    def union():
        branches = [postfix()]
        while peek() == "|":
            take()
            branches.append(postfix())
        if any(b is None for b in branches):
            return None
        nulls = [b for b in branches if b == ("null",)]
        rest = [b for b in branches if b != ("null",)]
        if len(nulls) > 1 or not rest:
            return None
        if len(rest) > 1 or rest[0][0] == "literal":
            if not all(b[0] == "literal" for b in rest) or len({b[1] for b in rest}) != len(rest):
                return None
            t = ("enum", [b[1] for b in rest])
        else:
            t = rest[0]
        if nulls:
            if t[0] == "opt":
                return None
            t = ("opt", t)
        return t

    def postfix():
        t = primary()
        while t is not None and peek() == "[]":
            take()
            if t == ("null",) or t[0] == "literal":
                return None
            t = ("list", t)
        return t

    def primary():
        tok = peek()
        if tok is None:
            return None
        take()
        if tok == "(":
            t = union()
            if t is None or peek() != ")":
                return None
            take()
            return t
        if tok == "Record<string,":
            t = union()
            if t is None or peek() != ">":
                return None
            take()
            return ("map", t)
        if tok.startswith('"'):
            return ("literal", json.loads(tok))
        if tok == "null":
            return ("null",)
        if re.fullmatch(r"[A-Za-z_]\w*", tok):
            return ("name", tok)
        return None

    t = union()
    if t is None or pos[0] != len(tokens) or t[0] == "literal":
        return None
    return t


def answer_names(t):
    """The field type and record names an answer tree holds."""
    if t[0] == "name":
        return [t[1]]
    if t[0] in ("list", "opt", "map"):
        return answer_names(t[1])
    return []


def answer_ts(text):
    def ts(t):
        kind = t[0]
        if kind == "void":
            return "null"
        if kind == "name":
            return FIELD_TS.get(t[1], t[1])
        if kind == "enum":
            return enum_ts(t[1])
        if kind == "opt":
            return ts(t[1]) + " | null"
        if kind == "map":
            return f"Record<string, {ts(t[1])}>"
        inner = ts(t[1])
        grouped = t[1][0] == "opt" or (t[1][0] == "enum" and len(t[1][1]) > 1)
        return (f"({inner})" if grouped else inner) + "[]"
    return ts(parse_answer(text))


def answer_cpp(records, text, where):
    """The C++ type a handler of this "answer" returns inside its Result."""
    def cpp(t):
        kind = t[0]
        if kind == "void":
            return "void"
        if kind == "enum":
            return "std::string"
        if kind == "name":
            if t[1] not in CPP_TYPES and t[1] not in records:
                raise SystemExit(f"{where}: answer {t[1]} is neither a field type nor a described record")
            return cpp_qualified(records, t[1], where)
        if kind == "list":
            return f"std::vector<{cpp(t[1])}>"
        if kind == "opt":
            return f"std::optional<{cpp(t[1])}>"
        return f"std::map<std::string, {cpp(t[1])}>"
    return cpp(parse_answer(text))


def src_root_of(desc_path):
    """The src/ folder that holds a description (the one with the folder
    order), or None for a description outside the tree."""
    d = os.path.dirname(os.path.abspath(desc_path))
    while d != os.path.dirname(d):
        if os.path.exists(os.path.join(d, "folder_order.txt")):
            return d
        d = os.path.dirname(d)
    return None


def program_records(desc_path, desc):
    """Every described record a handler may answer, with the generated header
    that declares it: the family's own, then every other family's."""
    own = {n: (r, "records.h") for n, r in desc.get("records", {}).items()}
    root = src_root_of(desc_path)
    out = {}
    if root:
        for rel in descriptions(root):
            if os.path.abspath(os.path.join(root, rel)) == os.path.abspath(desc_path):
                continue
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                other = json.load(f)
            for n, r in other.get("records", {}).items():
                out[n] = (r, "contract/" + os.path.dirname(rel) + "/records.h")
    out.update(own)
    return out


def qualify_cpp(t):
    """A C++ type with each name below tvl written from the global namespace,
    so that no namespace of the generated header can shadow it."""
    def whole(m):
        name = m.group(0)
        if name.startswith(("::", "std::")) or "::" not in name:
            return name
        return "::tvl::" + re.sub(r"^tvl::", "", name)
    return re.sub(r"(?<![\w:])(?:::)?[A-Za-z_]\w*(?:::\w+)*", whole, t)


def arg_cpp_type(t):
    """The member type of a typed argument, and the expression that reads it."""
    if t.startswith("paths:"):
        return "std::vector<std::string>", "platform::path_list_arg(c, \"{n}\", platform::PathUse::" + PATH_USES[t[6:]] + ")"
    if t.startswith("path:"):
        return "platform::CheckedPath", "platform::path_arg(c, \"{n}\", platform::PathUse::" + PATH_USES[t[5:]] + ")"
    if t == "chosen_folder":
        return "platform::CheckedPath", "platform::chosen_folder_arg(c, \"{n}\")"
    if t.startswith("cpp:"):
        return qualify_cpp(t[4:]), None
    if t.endswith("[]"):
        inner = CPP_TYPES[t[:-2]]
        return f"std::vector<{inner}>", None
    return CPP_TYPES[t], None


def header_start(system_includes):
    return ["// Generated by tools/contract_gen from commands.json: edit that file, not this one.",
            "#pragma once", ""] + [f"#include {h}" for h in system_includes] + [""]


STD_NAME = re.compile(r"(::)?std::\w+")


def plain_cpp_name(name):
    return re.sub(r"^(::)?tvl::", "", name)


def cpp_arg_headers(desc_path, desc, commands):
    """The headers a source's typed `cpp:` arguments need, so that the
    generated header compiles on its own: the family's records.h for its
    described records, else the header the argument names ("cpp_header"),
    which must declare the type and its FromJson reader."""
    family = {plain_cpp_name(r["cpp"]) for r in desc.get("records", {}).values() if "cpp" in r}
    headers = []
    for cmd in commands:
        if not cmd.get("typed"):
            continue
        for key, a in cmd.get("args", {}).items():
            if not a["type"].startswith("cpp:"):
                continue
            where = f"{desc_path}: {cmd['name']}.{key}"
            names = [plain_cpp_name(n) for n in re.findall(r"(?:::)?[A-Za-z_][\w:]*", a["type"][4:])
                     if not STD_NAME.fullmatch(n)]
            names = [n for n in names if n not in CPP_TYPES.values()]
            if "cpp_header" in a:
                header = a["cpp_header"]
            elif all(n in family for n in names):
                header = "records.h" if names else None
            else:
                raise SystemExit(f"{where}: type {a['type'][4:]} is not a record of this family: "
                                 "name the header that declares it and its reader in \"cpp_header\"")
            for n in names:
                if "::" not in n:
                    raise SystemExit(f"{where}: {n} must be named with its namespace below tvl")
            if header and header not in headers:
                headers.append(header)
    return headers


def gen_cpp(desc_path, stem, out):
    desc = load(desc_path)
    source = desc["sources"][stem]
    commands = source["commands"]
    macro = "TVL_COMMANDS_" + ident(source["table"])
    lines = header_start(["<cstdint>", "<map>", "<optional>", "<string>", "<string_view>", "<vector>"]) + [
        "#include \"base/dispatch.h\"",
        "#include \"platform/checked_path.h\"",
        "#include \"platform/chosen_folder.h\"",
    ]
    answered = [c for c in commands if "answer" in c]
    known = program_records(desc_path, desc) if answered else {}
    answer_records = {n: r for n, (r, _) in known.items()}
    headers = cpp_arg_headers(desc_path, desc, commands)
    for cmd in answered:
        for base in answer_names(parse_answer(cmd["answer"])):
            if base in known and known[base][1] not in headers:
                headers.append(known[base][1])
    lines += [f"#include \"{h}\"" for h in headers]
    lines += ["", "namespace tvl::contract::" + ident(source["table"]).lower() + " {"]
    for cmd in commands:
        keys = cmd.get("args", {})
        entries = ", ".join(
            "ArgKey{\"%s\", %s%s}" % (k, "false" if a.get("optional") else "true",
                                       ", \"%s\"" % a["alias"] if "alias" in a else "") for k, a in keys.items())
        lines.append("inline constexpr ArgKey k%s[] = {%s};" % (pascal(cmd["name"]), entries) if entries
                     else "inline constexpr std::span<const ArgKey> k%s{};" % pascal(cmd["name"]))
        answer = parse_answer(cmd["answer"]) if "answer" in cmd else None
        if answer and answer[0] == "opt" and answer[1][0] == "enum":
            answer = answer[1]
        if answer and answer[0] == "enum":
            values = ", ".join(json.dumps(v) for v in answer[1])
            lines.append(f"inline constexpr std::string_view k{pascal(cmd['name'])}Answer[] = {{{values}}};")
    ns = "tvl::contract::" + ident(source["table"]).lower()
    typed = [c for c in commands if c.get("typed")]
    if typed:
        lines.append("")
        for cmd in typed:
            sname = pascal(cmd["name"]) + "Args"
            for k, a in cmd.get("args", {}).items():
                if "enum" in a:
                    values = ", ".join(json.dumps(v) for v in a["enum"])
                    lines.append(f"inline constexpr std::string_view k{pascal(cmd['name'])}{pascal(snake(k))}[] = {{{values}}};")
            lines.append("struct " + sname + " {")
            for k, a in cmd.get("args", {}).items():
                t, _ = arg_cpp_type(a["type"])
                if a.get("optional"):
                    t = f"std::optional<{t}>"
                lines.append(f"  {t} {snake(k)};")
            lines.append("};")
            # Designated initialisers read the keys in their declared order.
            lines.append(f"inline Result<{sname}> read_{cmd['name']}_args(const Call& c) {{")
            conditional = [(k, a) for k, a in cmd.get("args", {}).items() if "required_if" in a]
            lines.append(f"  {sname} v{{" if conditional else f"  return {sname}{{")
            for k, a in cmd.get("args", {}).items():
                n = snake(k)
                t, expr = arg_cpp_type(a["type"])
                if "enum" in a:
                    refusal = (", " + json.dumps(a["enum_error"]).replace("{", "{{").replace("}", "}}")
                               if "enum_error" in a else "")
                    each = "each_" if a["type"] == "string[]" else ""
                    expr = ("c.%s_%sone_of(\"{n}\", k%s%s%s)" % ("opt" if a.get("optional") else "req", each,
                                                               pascal(cmd["name"]), pascal(n), refusal))
                if "holds" in a:
                    expr = "c.%s_json_text<%s>(\"{n}\")" % ("opt" if a.get("optional") else "req", holds_cpp({}, a["holds"], k))
                elif expr is None:
                    alias = ", \"%s\"" % a["alias"] if "alias" in a else ""
                    expr = ("c.opt<%s>(\"{n}\"%s)" if a.get("optional") else "c.req<%s>(\"{n}\"%s)") % (t, alias)
                elif "first_refusals" in a:
                    first = ", ".join(f".{k} = {json.dumps(a['first_refusals'].get(k, ''))}" for k in FIRST_REFUSALS)
                    expr = expr[:-1].replace("{", "{{").replace("}", "}}").replace("{{n}}", "{n}") + \
                        ", platform::FirstRefusals{{" + first.replace("{", "{{").replace("}", "}}") + "}})"
                elif a.get("optional") and "enum" not in a:
                    if a["type"].startswith("path:"):
                        expr = expr.replace("platform::path_arg", "platform::opt_path_arg")
                    elif a["type"].startswith("paths:"):
                        expr = expr.replace("platform::path_list_arg", "platform::opt_path_list_arg")
                    else:
                        raise SystemExit(f"{desc_path}: {cmd['name']}.{k}: an optional {a['type']} cannot be typed")
                lines.append(f"      .{n} = TRY({expr.format(n=n)}),")
            lines.append("  };")
            # The keys another argument's text makes required, each refused by name and why.
            for k, a in conditional:
                (other, value), = a["required_if"].items()
                held = f"*v.{snake(other)}" if cmd["args"][other].get("optional") else f"v.{snake(other)}"
                test = f"{held} == {json.dumps(value)}"
                if cmd["args"][other].get("optional"):
                    test = f"v.{snake(other)} && {test}"
                lines.append(f"  if ({test} && !v.{snake(k)}) return c.missing_when(\"{snake(k)}\", \"{snake(other)}\", "
                             f"{json.dumps(value)});")
            if conditional:
                lines.append("  return v;")
            lines.append("}")
    lines.append("}  // namespace " + ns)
    lines += ["", "// The source's command list, expanded where its handlers are visible."]
    entries = []
    guarded = []
    kinds = {"async": "Async", "sync": "Sync", "force_quit": "ForceQuit"}
    for cmd in commands:
        keys = "tvl::contract::%s::k%s" % (ident(source["table"]).lower(), pascal(cmd["name"]))
        checked = "false" if cmd.get("open") else "true"
        call = "%s(c, TRY(::%s::read_%s_args(c)))" % (cmd["handler"], ns, cmd["name"]) if cmd.get("typed") \
            else "%s(c)" % cmd["handler"]
        parsed = parse_answer(cmd["answer"]) if "answer" in cmd else None
        if parsed and (parsed[0] == "enum" or (parsed[0] == "opt" and parsed[1][0] == "enum")):
            # A text of a described set (or nothing): the compiler holds the handler to a text, the table to the set.
            handler = ("[](::tvl::Call& c) -> ::tvl::Result<::tvl::Json> { return ::tvl::answer_one_of(%s, ::%s::k%sAnswer); }"
                       % (call, ns, pascal(cmd["name"])))
        elif "answer" in cmd:
            # The handler returns the described type, so the compiler holds every answer to its record.
            t = answer_cpp(answer_records, cmd["answer"], f"{desc_path}: {cmd['name']}")
            handler = ("[](::tvl::Call& c) -> ::tvl::Result<::tvl::Json> { return ::tvl::answer_of<%s>(c.command(), %s); }"
                       % (qualify_cpp(t), call))
        elif cmd.get("typed"):
            handler = "[](::tvl::Call& c) -> ::tvl::Result<::tvl::Json> { return %s; }" % call
        else:
            handler = cmd["handler"]
        entry = "::tvl::CommandEntry{\"%s\", ::tvl::CommandKind::%s, %s, %s, %s}" % (
            cmd["name"], kinds[cmd["kind"]], handler, keys, checked)
        if cmd.get("if"):
            # A macro cannot hold #ifdef: a conditional entry gets a macro of its own.
            name = macro + "_" + ident(cmd["name"])
            lines += ["#ifdef " + cmd["if"], f"#define {name} {entry},", "#else", f"#define {name}", "#endif"]
            guarded.append(name)
        else:
            entries.append("  " + entry + ",")
    body = " \\\n".join(["  " + g for g in guarded] + entries)
    lines.append("#define " + macro + " \\\n  { \\\n" + body + " \\\n  }")
    lines.append("")
    write_if_changed(out, "\n".join(lines))


# A record field's C++ type: an argument type name, the name of another
# described record, either with "[]"; "nullable": true wraps it in std::optional,
# and so does "optional": true without a "default", whose writer leaves the key
# out when the member is empty (with "nullable" too, an empty member is written
# as null). "member" names the C++ member where the key is no fit name for one
# (a camelCase key).
# "default" (a C++ expression) initialises the member, and a reader takes it
# for an absent or null key; with "refuse_null" only an absent key reads as the
# default and a null one is a type error. "inline": true on a field of another
# record's type writes and reads that record's keys in this one's object, in
# the field's place, while the C++ member holds it whole. "init" initialises
# the member of a generated struct without making its key optional.
FIELD_TS = {"bool": "boolean", "i32": "number", "i64": "number", "u32": "number", "u64": "number", "f32": "number",
            "f64": "number", "string": "string", "json": "unknown"}
FIELD_DEFAULTS = {"bool": "false", "i32": "0", "i64": "0", "u32": "0", "u64": "0", "f32": "0", "f64": "0"}


def field_base(f):
    t = f["cpp"]
    return (t[:-2], True) if t.endswith("[]") else (t, False)


def field_ts_type(f, sent=False):
    """The TypeScript type of a record field: its own "type", else the one
    its C++ type gives (as the page sends it, where `sent`)."""
    if "type" in f:
        return f["type"]
    if "holds" in f:
        return f"JsonText<{holds_ts(f['holds'])}>" + (" | null" if f.get("nullable") else "")
    if "enum" in f:
        t = enum_ts(f["enum"])
        if f.get("cpp", "").endswith("[]"):
            t = (f"({t})" if len(f["enum"]) > 1 else t) + "[]"
        return t + (" | null" if f.get("nullable") else "")
    if f.get("shortest"):
        return "number" if sent else "number | null"
    base, array = field_base(f)
    t = FIELD_TS[base[:-2]] + "[]" if base.endswith("[]") and base[:-2] in FIELD_TS else FIELD_TS.get(base, base)
    if array:
        t += "[]"
    if f.get("map"):
        t = f"Record<string, {t}>"
    return t + " | null" if f.get("nullable") or f.get("null_clears") else t


def cpp_qualified(records, base, where):
    if base in CPP_TYPES:
        return CPP_TYPES[base]
    if base.endswith("[]") and base[:-2] in CPP_TYPES:
        # A list of lists of plain values ("string[][]").
        return f"std::vector<{CPP_TYPES[base[:-2]]}>"
    rec = records.get(base)
    if rec is None or "cpp" not in rec:
        raise SystemExit(f"{where}: {base} is neither a field type nor a record with a C++ struct")
    return "::tvl::" + rec["cpp"]


def field_empty(f):
    """True when the member is a std::optional: the value may be null, or left out
    without a default to stand in for it."""
    return bool(f.get("nullable") or (f.get("optional") and "default" not in f))


def member(f):
    return f.get("member", f["name"])


def flat_fields(records, rec):
    """A record's keys as the page sees them: an inline field stands for its record's keys."""
    out = []
    for f in rec["fields"]:
        if f.get("inline"):
            out += flat_fields(records, records[field_base(f)[0]])
        else:
            out.append(f)
    return out


def field_cpp_type(records, f, where):
    base, array = field_base(f)
    t = "::tvl::" + f["cpp_enum"] if "cpp_enum" in f else cpp_qualified(records, base, where)
    if array:
        t = f"std::vector<{t}>"
    if f.get("map"):
        t = f"std::map<std::string, {t}>"
    if f.get("null_clears"):
        return f"std::optional<std::optional<{t}>>"
    return f"std::optional<{t}>" if field_empty(f) else t


def split_cpp(name):
    ns, _, short = name.rpartition("::")
    return ("tvl::" + ns if ns else "tvl"), short


def record_order(records, own=None):
    """Described C++ records (of `own`, where given), each after the records
    its fields hold."""
    own = records if own is None else own
    done, out = set(), []

    def visit(name):
        if name in done:
            return
        done.add(name)
        for f in records[name]["fields"]:
            for base in (field_base(f)[0], f.get("holds", "").rstrip("[]")):
                if base in own and "cpp" in own[base]:
                    visit(base)
        out.append(name)

    for name in sorted(n for n, r in own.items() if "cpp" in r):
        visit(name)
    return out


def described_enums(path, desc):
    """Each C++ enum a description names: (texts, enumerators) and the file."""
    out = {}
    for rec in desc.get("records", {}).values():
        for f in rec.get("fields", []):
            if "cpp_enum" in f:
                out.setdefault(f["cpp_enum"], ((f.get("enum"), f.get("enumerators")), path))
    return out


def check_shared_enums(paths_and_descs):
    """One C++ enum described by two families must be described alike: its
    conversions are written in both families' headers, and the first one a
    source includes stands for both."""
    seen = {}
    for path, desc in paths_and_descs:
        for e, (form, _) in described_enums(path, desc).items():
            if e in seen and seen[e][0] != form:
                raise SystemExit(f"{path}: {e} is described with other texts or enumerators in {seen[e][1]}")
            seen.setdefault(e, (form, path))


def other_descriptions(desc_path):
    """Every other family's description in the tree that holds this one."""
    root = src_root_of(desc_path)
    if not root:
        return []
    out = []
    for rel in descriptions(root):
        path = os.path.join(root, rel)
        if os.path.abspath(path) != os.path.abspath(desc_path):
            with open(path, encoding="utf-8") as f:
                out.append((path, json.load(f)))
    return out


def gen_records(desc_path, out):
    desc = load(desc_path)
    check_shared_enums([(desc_path, desc)] + other_descriptions(desc_path))
    own = desc.get("records", {})
    # A field may hold a record another family describes (one struct for one
    # thing): that family's header brings its struct, writer and reader.
    known = program_records(desc_path, desc)
    records = {n: r for n, (r, _) in known.items()}
    order = record_order(records, own)
    lines = header_start(["<array>", "<cstdint>", "<map>", "<optional>", "<string>", "<string_view>", "<type_traits>",
                          "<vector>"]) + [
        "#include \"base/json.h\"",
    ]
    headers = sorted({own[n]["cpp_header"] for n in order if "cpp_header" in own[n]})
    held = sorted({known[b][1] for n in order for f in own[n]["fields"] if "cpp" in f
                   for b in (field_base(f)[0], f.get("holds", "").rstrip("[]"))
                   if b in known and b not in own and "cpp" in known[b][0]})
    lines += [f"#include \"{h}\"" for h in headers + held]
    for n in order:
        for f in own[n]["fields"]:
            inner = known.get(field_base(f)[0] if "cpp" in f else None, ({}, None))[0]
            if field_base(f)[0] not in own and not (own[n].get("tuple") or own[n].get("answer_only")) and (
                    (inner.get("tuple") and not inner.get("read_back")) or inner.get("answer_only")):
                family = known[field_base(f)[0]][1][len("contract/"):-len("/records.h")]
                refuse(f"{desc_path}: record {n}.{f['name']}",
                       f"{field_base(f)[0]} (of {family}) is never read, so a record that holds it is "
                       "\"answer_only\" too")
    lines += enum_conversions(records, order)
    for name in order:
        rec = records[name]
        where = f"{desc_path}: record {name}"
        for f in rec["fields"]:
            if "cpp" not in f:
                raise SystemExit(f"{where}: field {f['name']} has no C++ type")
        ns, short = split_cpp(rec["cpp"])
        lines += ["", f"namespace {ns} {{", ""]
        if "doc" in rec:
            lines.append(f"// {rec['doc']}")
        if "cpp_header" in rec:
            # The struct keeps methods or other users by hand: its members must be the described ones.
            for f in rec["fields"]:
                t = field_cpp_type(records, f, where)
                lines.append(f"static_assert(std::is_same_v<decltype({short}::{member(f)}), {t}>, "
                             f"\"{short}::{member(f)} is not the {t} commands.json describes\");")
            n = len(rec["fields"])
            lines.append(f"static_assert(!record_check::braces_with<{short}{', record_check::AnyMember' * (n + 1)}>, "
                         f"\"{short} has a member commands.json does not describe\");")
        else:
            lines.append(f"struct {short} {{")
            for f in rec["fields"]:
                t = field_cpp_type(records, f, where)
                base, array = field_base(f)
                init = "" if field_empty(f) or array or base not in FIELD_DEFAULTS or "cpp_enum" in f \
                    or f.get("null_clears") else " = " + FIELD_DEFAULTS[base]
                if "default" in f:
                    init = " = " + f["default"]
                if "init" in f:
                    init = " = " + f["init"]
                lines.append(f"  {t} {member(f)}{init};")
            lines.append("};")
        # The writer: every key in the described order, null for an absent value;
        # a tuple's values in that order.
        tuple_ = bool(rec.get("tuple"))
        lines += ["", f"inline Json to_json(const {short}& v) {{", f"  Json j = Json::{'array' if tuple_ else 'object'}();"]
        # Sized for its keys first: a pair with a const key is copied, not
        # moved, as the object's storage grows, and a copy of a list of rows
        # doubles a large answer for a moment.
        lines.append(f"  j.get_ref<Json::{'array_t' if tuple_ else 'object_t'}&>().reserve({len(rec['fields'])});")
        for f in rec["fields"]:
            base, array = field_base(f)
            nested = base in records
            key, n = f["name"], member(f)
            empty = field_empty(f)
            if f.get("inline"):
                lines.append(f"  Json {n}_part = to_json(v.{n});")
                lines.append(f"  for (auto& [k, x] : {n}_part.items()) j[k] = std::move(x);")
                continue
            src = f"{'**' if f.get('null_clears') else '*' if empty else ''}v.{n}"
            if f.get("map"):
                value = f"answer_json({src})"
            elif f.get("shortest"):
                value = f"f32_shortest_json({src})"
            elif nested and array:
                value = f"[&] {{ Json a = Json::array(); for (const auto& x : {src}) a.push_back(to_json(x)); return a; }}()"
            elif nested:
                value = f"to_json({src})"
            elif "cpp_enum" in f:
                value = f"Json(std::string(enum_text({src})))"
            else:
                value = f"Json({src})"
            put = f"j.push_back({{}});" if tuple_ else f"j[\"{key}\"] = {{}};"
            if f.get("null_clears"):
                lines.append(f"  if (v.{n}) " + put.format(f"*v.{n} ? {value} : Json(nullptr)"))
            elif f.get("nullable"):
                lines.append("  " + put.format(f"v.{n} ? {value} : Json(nullptr)"))
            elif empty:
                lines.append(f"  if (v.{n}) " + put.format(value))
            else:
                lines.append("  " + put.format(value))
        lines += ["  return j;", "}"]
        lines += text_checks(records, name, short)
        lines += ["", f"}}  // namespace {ns}"]
        if (tuple_ and not rec.get("read_back")) or rec.get("answer_only"):
            continue
        cpp = "::tvl::" + rec["cpp"]
        if rec.get("peer"):
            lines += peer_reader(records, name, rec, cpp, where)
            continue
        # The reader: strict, so a misspelt key is refused rather than read as
        # absent; a stored document's reader skips what a later version added.
        flat = flat_fields(records, rec)
        fields = ", ".join(f"\"{f['name']}\"" for f in flat)
        shown = rec.get("reads_as", name)
        # A tuple read back is exactly its array; a stored document exactly an object.
        only = "array" if tuple_ else "object" if rec.get("stored") else None
        lines += ["", "namespace tvl {", "", "template <>", f"struct FromJson<{cpp}> {{",
                  f"  static Result<{cpp}> read(const Json& j) {{"] + (
                  [f"    if (!j.is_{only}()) return invalid_type(j, \"struct {shown}\");"] if only else []) + [
                  f"    RecordReader r(j, \"{shown}\", {{{fields}}});",
                  "    TRY(r.check());"] + (["    TRY(r.check_whole_array());"]
                                          if rec.get("whole_array") or tuple_ else []) + [
                  ] + ([] if rec.get("stored") else ["    TRY(r.refuse_unknown());"]) + [f"    {cpp} v;"]
        at = 0
        for f in rec["fields"]:
            t = field_cpp_type(records, f, where)
            key, n = f["name"], member(f)
            if f.get("inline"):
                # The inline record reads its own keys: the object without this record's others, or its
                # stretch of the array form.
                inner = flat_fields(records, records[field_base(f)[0]])
                own = [g["name"] for g in flat if g not in inner]
                lines += [f"    Json {n}_part = j;",
                          f"    if (j.is_array()) {{",
                          f"      {n}_part = Json::array();",
                          f"      for (std::size_t i = {at}; i < j.size() && i < {at + len(inner)}; ++i) {n}_part.push_back(j[i]);",
                          f"    }} else {{"]
                lines += [f"      {n}_part.erase(\"{k}\");" for k in own]
                lines += ["    }", f"    v.{n} = TRY(FromJson<{t}>::read({n}_part));"]
                at += len(inner)
                continue
            at += 1
            if "default" in f and f.get("refuse_null"):
                # Sent, the key must hold a value; in the array form a null still reads as the default.
                lines.append(f"    v.{n} = j.is_object() && j.contains(\"{key}\") ? TRY(FromJson<{t}>::read(j.at(\"{key}\")))")
                lines.append(f"                                     : TRY(r.or_default<{t}>(\"{key}\", {f['default']}));")
            elif f.get("null_clears"):
                inner = t[len("std::optional<"):-1]
                read = "r.sent<%s>(\"%s\")" % (inner, key)
                lines.append(f"    v.{n} = {macro_arg(inner, read)};")
            elif field_empty(f):
                inner = t[len("std::optional<"):-1]
                read = "r.opt<%s>(\"%s\")" % (inner, key)
                lines.append(f"    v.{n} = {macro_arg(inner, read)};")
            elif f.get("null_is_value"):
                lines.append(f"    v.{n} = TRY(r.req<std::optional<Json>>(\"{key}\")).value_or(Json(nullptr));")
            elif "default" in f:
                # A key the page may leave out: absent or null reads as the default.
                read = "r.or_default<%s>(\"%s\", %s)" % (t, key, f["default"])
                lines.append(f"    v.{n} = {macro_arg(t, read)};")
            else:
                read = "r.req<%s>(\"%s\")" % (t, key)
                lines.append(f"    v.{n} = {macro_arg(t, read)};")
        lines += enum_checks(rec)
        for f in rec["fields"]:
            if "holds" in f:
                t = holds_cpp(records, f["holds"], where)
                text = f"v.{member(f)}"
                check = f"TRY(check_json_text<{t}>(\"{f['name']}\", {'*' if field_empty(f) else ''}{text}));"
                lines.append(f"    if ({text}) {check}" if field_empty(f) else f"    {check}")
        lines += ["    return v;", "  }", "};", "", "}  // namespace tvl"]
    lines.append("")
    write_if_changed(out, "\n".join(lines))


def has_texts(records, name, seen=()):
    """Whether a record holds a described text its C++ type does not keep to
    (an "enum" without a "cpp_enum"), itself or in a record it holds."""
    for f in records[name]["fields"]:
        if "enum" in f and "cpp_enum" not in f:
            return True
        base = field_base(f)[0] if "cpp" in f else None
        if base in records and "cpp" in records[base] and base not in seen and has_texts(records, base, seen + (name,)):
            return True
    return False


def text_checks(records, name, short):
    """check_texts() of a record with described texts: the first one outside
    its set, found before an answer holding the record is written."""
    if not has_texts(records, name):
        return []
    lines = ["", f"inline std::optional<TextFault> check_texts(const {short}& v) {{"]
    for f in records[name]["fields"]:
        if "enum" in f and "cpp_enum" not in f:
            values = ", ".join(json.dumps(v) for v in f["enum"])
            lines.append(f"  static constexpr std::string_view k{pascal(member(f))}[] = {{{values}}};")
            lines.append(f"  if (auto f = text_fault(\"{f['name']}\", v.{member(f)}, k{pascal(member(f))})) return f;")
            continue
        base = field_base(f)[0]
        if base in records and "cpp" in records[base] and has_texts(records, base):
            if f.get("inline"):
                lines.append(f"  if (auto f = answer_text_fault(v.{member(f)})) return f;")
            else:
                lines.append(f"  if (auto f = nested_text_fault(\"{f['name']}\", v.{member(f)})) return f;")
    lines += ["  return std::nullopt;", "}"]
    return lines


def macro_arg(t, expr):
    """TRY(expr), with the expression in parentheses where the type's comma
    would split the macro's argument."""
    return f"TRY(({expr}))" if "," in t else f"TRY({expr})"


def enum_conversions(records, order):
    """For each C++ enum the records name: its text, and its reader, which
    refuses a text outside the set as a text field's reader does."""
    lines, done = [], set()
    for name in order:
        for f in records[name]["fields"]:
            if "cpp_enum" not in f or f["cpp_enum"] in done:
                continue
            done.add(f["cpp_enum"])
            e = "::tvl::" + f["cpp_enum"]
            pairs = list(zip(f["enum"], f["enumerators"]))
            values = ", ".join(json.dumps(t) for t in f["enum"])
            # Another family may describe the same enum (with the same texts, which
            # the generator checks): whichever header comes first defines these.
            guard = "TVL_CONTRACT_ENUM_" + ident(f["cpp_enum"])
            lines += ["", f"#ifndef {guard}", f"#define {guard}"]
            lines += ["namespace tvl {", "", f"inline std::string_view enum_text({e} v) {{", "  switch (v) {"]
            lines += [f"    case {e}::{n}:\n      return {json.dumps(t)};" for t, n in pairs]
            lines += ["  }", f"  return {json.dumps(pairs[0][0])};", "}", "", "template <>", f"struct FromJson<{e}> {{",
                      f"  static Result<{e}> read(const Json& j) {{",
                      f"    const auto text = TRY(one_of(TRY(FromJson<std::string>::read(j)), "
                      f"std::array<std::string_view, {len(pairs)}>{{{values}}}));"]
            lines += [f"    if (text == {json.dumps(t)}) return {e}::{n};" for t, n in pairs[:-1]]
            lines += [f"    return {e}::{pairs[-1][1]};", "  }", "};", "", "}  // namespace tvl", f"#endif  // {guard}"]
    return lines


def enum_checks(rec):
    """A read record's described texts checked against their "enum" (each
    item of a list), then the keys another field's text makes required."""
    lines = []
    for f in rec["fields"]:
        if "enum" not in f or "cpp_enum" in f:
            continue
        values = ", ".join(json.dumps(v) for v in f["enum"])
        allowed = f"std::array<std::string_view, {len(f['enum'])}>{{{values}}}"
        if f["cpp"].endswith("[]"):
            items = f"*v.{member(f)}" if field_empty(f) else f"v.{member(f)}"
            loop = f"for (auto& x : {items}) x = TRY(one_of(std::move(x), {allowed}));"
            lines.append(f"    if (v.{member(f)}) {loop}" if field_empty(f) else f"    {loop}")
        elif field_empty(f):
            lines.append(f"    if (v.{member(f)}) v.{member(f)} = TRY(one_of(*v.{member(f)}, {allowed}));")
        else:
            lines.append(f"    v.{member(f)} = TRY(one_of(v.{member(f)}, {allowed}));")
    fields = {g["name"]: g for g in rec["fields"]}
    for f in rec["fields"]:
        if "required_if" not in f:
            continue
        (other, value), = f["required_if"].items()
        g = fields[other]
        held = f"*v.{member(g)}" if field_empty(g) else f"v.{member(g)}"
        if "cpp_enum" in g:
            test = f"{held} == ::tvl::{g['cpp_enum']}::{g['enumerators'][g['enum'].index(value)]}"
        else:
            test = f"{held} == {json.dumps(value)}"
        if field_empty(g):
            test = f"v.{member(g)} && {test}"
        refusal = json.dumps(f"missing field `{f['name']}` (required when `{other}` is \"{value}\")")
        lines.append(f"    if ({test} && !v.{member(f)}) return Error({refusal});")
    return lines


def peer_reader(records, name, rec, cpp, where):
    """The reader of a peer's record: unknown keys skipped; a field without
    "nullable" or "default" is required, and null is a value only where
    "nullable" admits it."""
    fields = ", ".join("{\"%s\", %s}" % (f["name"], "false" if field_empty(f) or "default" in f else "true")
                       for f in rec["fields"])
    lines = ["", "namespace tvl {", "", "template <>", f"struct FromJson<{cpp}> {{",
             f"  static Result<{cpp}> read(const Json& j) {{",
             f"    static constexpr PeerField kFields[] = {{{fields}}};",
             f"    {cpp} v;",
             f"    TRY(read_peer_record(j, \"{rec.get('reads_as', name)}\", kFields, [&v](std::size_t i, const Json& x) -> Status {{",
             "      switch (i) {"]
    for i, f in enumerate(rec["fields"]):
        t = field_cpp_type(records, f, where)
        lines.append(f"        case {i}: v.{member(f)} = TRY(FromJson<{t}>::read(x)); break;")
    lines += ["        default: break;", "      }", "      return {};", "    }));"]
    lines += enum_checks(rec)
    lines += ["    return v;", "  }", "};", "", "}  // namespace tvl"]
    return lines


def ts_arg_type(a):
    if "ts" in a:
        return a["ts"]
    if "holds" in a:
        return f"JsonText<{holds_ts(a['holds'])}>" + (" | null" if a.get("optional") else "")
    if "enum" in a:
        # An optional argument may also be sent as null, which reads as absent.
        t = enum_ts(a["enum"])
        if a["type"] == "string[]":
            t = (f"({t})" if len(a["enum"]) > 1 else t) + "[]"
        return t + (" | null" if a.get("optional") else "")
    t = a["type"]
    if t.startswith("paths:"):
        return "string[]"
    if t.startswith("path:") or t == "chosen_folder":
        return "string"
    if t.startswith("cpp:"):
        return "unknown"
    if t.endswith("[]"):
        return TS_TYPES[t[:-2]] + "[]"
    return TS_TYPES[t]


def ts_member(f, sent=False, required=False):
    optional = (f.get("optional") or f.get("null_clears")) and not required
    return f"{ts_key(f['name'])}{'?' if optional else ''}: {field_ts_type(f, sent)}"


def required_if_branches(flat):
    """For each field whose text makes other keys required: the members of
    each branch of the page's union, the texts that require the same keys
    sharing one, each branch naming its texts and the keys it requires."""
    fields = {f["name"]: f for f in flat}
    out = {}
    for other in dict.fromkeys(next(iter(f["required_if"])) for f in flat if "required_if" in f):
        g = fields[other]
        needs = {}
        for value in g["enum"]:
            needs.setdefault(tuple(f["name"] for f in flat if f.get("required_if") == {other: value}), []).append(value)
        conditional = [f for f in flat if "required_if" in f and next(iter(f["required_if"])) == other]
        branches = []
        for required, values in needs.items():
            text = enum_ts(values)
            if not required:
                text += " | null" if g.get("nullable") else ""
            head = f"{ts_key(other)}{'?' if g.get('optional') and not required else ''}: {text}"
            branches.append([head] + [ts_member(f, required=f["name"] in required) for f in conditional])
        out[other] = branches
    return out


def conditional_args_ts(args):
    """The page's type of arguments some of which another's text makes
    required: the others, and a union on that argument as for a record."""
    flat = [{"name": k, "type": ts_arg_type(a), **{x: a[x] for x in ("optional", "enum", "required_if") if x in a}}
            for k, a in args.items()]
    conditions = required_if_branches(flat)
    conditional = {f["name"] for f in flat if "required_if" in f} | set(conditions)
    members = [ts_member(f) + ";" for f in flat if f["name"] not in conditional]
    parts = ["{ " + " ".join(members) + " }"] if members else []
    for branches in conditions.values():
        parts.append("(" + " | ".join(f"{{ {' '.join(m + ';' for m in branch)} }}" for branch in branches) + ")")
    return " & ".join(parts)


def ts_key(name):
    return name if re.fullmatch(r"[A-Za-z_$][A-Za-z0-9_$]*", name) else json.dumps(name)


def descriptions(src_root):
    return sorted(os.path.relpath(os.path.join(d, "commands.json"), src_root)
                  for d, _, files in os.walk(src_root) if "commands.json" in files)


EVENT_NAME = re.compile(r"[a-z][a-z0-9]*(-[a-z0-9]+)*")


def program_events(src_root):
    """Every event some family emits: name -> (description, TS payload type)."""
    events = {}
    for rel in descriptions(src_root):
        for name, payload in load(os.path.join(src_root, rel)).get("events", {}).items():
            if not EVENT_NAME.fullmatch(name):
                raise SystemExit(f"{rel}: event name {name!r} is not lower-case words joined by '-'")
            if name in events:
                raise SystemExit(f"{rel}: event {name} is also described in {events[name][0]}")
            events[name] = (rel, payload)
    return events


def event_constant(name):
    return "k" + "".join(p[:1].upper() + p[1:] for p in name.split("-"))


def gen_events_header(src_root, out):
    events = program_events(src_root)
    lines = [
        "// Generated by tools/contract_gen from the families' commands.json: edit",
        "// those, not this file. The names of every event the program sends.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace tvl::contract::events {",
    ]
    for name in sorted(events):
        lines.append(f"inline constexpr std::string_view {event_constant(name)} = \"{name}\";")
    lines += ["", "inline constexpr std::string_view kAll[] = {"]
    lines += [f"    {event_constant(name)}," for name in sorted(events)]
    lines += ["};", "",
              "constexpr bool declared(std::string_view name) {",
              "  for (std::string_view e : kAll)",
              "    if (e == name) return true;",
              "  return false;",
              "}",
              "}  // namespace tvl::contract::events", ""]
    write_if_changed(out, "\n".join(lines))


def setting_constant(key):
    return "k" + pascal(key.replace(".", "_"))


def setting_default_cpp(s):
    t, value = s["type"], s.get("default")
    if value is None:
        return ""
    if t == "text":
        return ", " + json.dumps(value)
    if t in ("flag", "switch"):
        return ", " + ("true" if value else "false")
    if t == "f32":
        return f", {float(value)!r}f"
    if t == "i64":
        return f", {value}"
    return ", R\"(" + json.dumps(value) + ")\""


def gen_settings_header(desc_path, out):
    """One constant per declared setting, with its kind and default, and the
    table settings_set checks a key the page writes against."""
    settings = load(desc_path).get("settings", {})
    lines = header_start(["<string_view>"]) + ["#include \"db/setting_key.h\"", "",
                                                "namespace tvl::settings::keys {", ""]
    for key, s in settings.items():
        if "doc" in s:
            lines.append(f"// {s['doc']}")
        lines.append(f"inline constexpr {SETTING_TYPES[s['type']][1]} {setting_constant(key)}{{\"{key}\""
                     f"{setting_default_cpp(s)}}};")
    kinds = {"text": "Text", "flag": "Flag", "switch": "Switch", "f32": "F32", "i64": "I64", "json": "Json"}
    lines += ["", "inline constexpr DeclaredSetting kDeclared[] = {"]
    lines += [f"    {{\"{key}\", SettingType::{kinds[s['type']]}}}," for key, s in settings.items()]
    lines += ["};", "",
              "// The declaration of `key`, or null for a key the program does not read.",
              "constexpr const DeclaredSetting* declared(std::string_view key) {",
              "  for (const auto& d : kDeclared)",
              "    if (d.key == key) return &d;",
              "  return nullptr;",
              "}", "", "}  // namespace tvl::settings::keys", ""]
    write_if_changed(out, "\n".join(lines))


def write_if_changed(out, text):
    old = open(out, encoding="utf-8").read() if os.path.exists(out) else None
    if old != text:
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


def gen_ts(src_root, out, check):
    records, commands, loaded = {}, [], []
    for rel in descriptions(src_root):
        desc = load(os.path.join(src_root, rel))
        loaded.append((os.path.join(src_root, rel), desc))
        for name, rec in desc.get("records", {}).items():
            if name in records:
                raise SystemExit(f"{rel}: record {name} is also described in {records[name][0]}")
            records[name] = (rel, rec)
        for source in desc.get("sources", {}).values():
            for cmd in source["commands"]:
                commands.append((rel, cmd))
    check_shared_enums(loaded)
    events = program_events(src_root)
    for rel, cmd in commands:
        for base in answer_names(parse_answer(cmd["answer"])) if "answer" in cmd else []:
            if base not in FIELD_TS and base not in records:
                raise SystemExit(f"{os.path.join(src_root, rel)}: {cmd['name']}: answer {base} is neither a field "
                                 "type nor a described record")
    # Nested objects are named records, so every shape is described once and
    # the contract test can read every type.
    for name, (rel, rec) in records.items():
        for f in rec["fields"]:
            if "{" in f.get("type", ""):
                raise SystemExit(f"{rel}: {name}.{f['name']}: describe the nested object as a record")
            # A page type is written into the contract as it is: each name in
            # it must be a type the page knows.
            unknown = ts_unknown_names(f.get("type", ""), records)
            if unknown:
                raise SystemExit(f"{os.path.join(src_root, rel)}: {name}.{f['name']}: unknown type "
                                 f"{', '.join(unknown)} in {f['type']!r} (a record or a page type)")
    # A probe runs after the probes of the commands it names.
    probed = {cmd["name"] for _, cmd in commands if "probe" in cmd}
    for rel, cmd in commands:
        for probe in probes_of(cmd):
            for other in probe_after(probe):
                if other not in probed:
                    raise SystemExit(f"{os.path.join(src_root, rel)}: {cmd['name']}: the probe runs after "
                                     f"{other!r}, which is no command with a probe")
    lines = [
        "// Generated by tools/contract_gen from the families' commands.json: edit",
        "// those, then run `make contract`. Records keep the program's snake_case",
        "// keys; arguments are camelCase.",
        "",
        "// A text that holds a JSON document of type T (kept as text where it is",
        "// stored or passed on so): write it with jsonText(), read it with fromJsonText().",
        "export type JsonText<T> = string & { readonly __holds: T };",
        "",
    ]
    for name in sorted(records):
        rel, rec = records[name]
        flat = flat_fields({n: r for n, (_, r) in records.items()}, rec)
        conditions = required_if_branches(flat)
        conditional = {f["name"] for f in flat if "required_if" in f} | set(conditions)
        members = [f"  {ts_member(f, rec.get('sent'))};" for f in flat
                   if not f.get("indexed") and f["name"] not in conditional]
        if "index" in rec:
            members.append(f"  [key: string]: {rec['index']};")
        if rec.get("tuple"):
            lines.append(f"export type {name} = [{', '.join(field_ts_type(f) for f in rec['fields'])}];")
            continue
        body = "{" + ("\n" + "\n".join(members) + "\n" if members else "") + "}"
        # A key another field's text makes required: one branch per set of
        # required keys, so the page cannot leave it out where it is needed.
        for branches in conditions.values():
            body += " & (\n" + "\n".join(f"  | {{ {' '.join(m + ';' for m in branch)} }}" for branch in branches) + "\n)"
        lines.append(f"export type {name} = {body};")
    lines += ["", "type Command<Args, Result> = { args: Args; result: Result };",
              "const command = <Args, Result>() => ({}) as Command<Args, Result>;", "",
              "export const COMMANDS = {"]
    for rel, cmd in sorted(commands, key=lambda rc: rc[1]["name"]):
        if any("required_if" in a for a in cmd.get("args", {}).values()):
            args = conditional_args_ts(cmd["args"])
        elif not cmd.get("args"):
            args = "Record<string, never>"
        else:
            args = "{ " + " ".join(
                f"{ts_key(k)}{'?' if a.get('optional') else ''}: {ts_arg_type(a)};" for k, a in cmd["args"].items()) + " }"
        result = answer_ts(cmd["answer"]) if "answer" in cmd else cmd.get("result", "unknown")
        lines.append(f"  {cmd['name']}: command<{args}, {result}>(),")
    lines += ["};"]
    lines += settings_ts(src_root)
    lines += ["", "// Every event the program sends the page, with its payload.", "export type ProgramEvents = {"]
    lines += [f"  {json.dumps(name)}: {payload};" for name, (_, payload) in sorted(events.items())]
    lines += ["};", "export type ProgramEventName = keyof ProgramEvents;", ""]
    text = "\n".join(lines)
    if check:
        old = open(out, encoding="utf-8").read() if os.path.exists(out) else None
        if old != text:
            print(f"{out} is not up to date with the commands.json files: run `make contract`", file=sys.stderr)
            return 1
        return 0
    write_if_changed(out, text)
    return 0


SETTINGS_TS = r'''// A stored text as the program reads it: a text as it is, a flag on when
// exactly "true", a switch on for "1" or "true" in any case; an absent or
// empty value, or one its kind cannot hold, reads as the default.
export function readSetting<K extends SettingKey>(key: K, stored: string | null): SettingValues[K] {
  const { type, default: fallback } = SETTINGS[key] as { type: string; default: unknown };
  const value = (v: unknown) => v as SettingValues[K];
  if (stored === null) return value(fallback);
  if (type === "text") return value(stored);
  if (stored === "") return value(fallback);
  if (type === "flag") return value(stored === "true");
  if (type === "switch") return value(stored === "1" || stored.toLowerCase() === "true");
  if (type === "json") {
    try {
      return value(JSON.parse(stored));
    } catch {
      return value(fallback);
    }
  }
  const whole = /^[+-]?\d+$/.test(stored);
  const n = type === "i64" && !whole ? NaN : Number(stored.replace(/^\+/, ""));
  return value(Number.isNaN(n) && !/^[+-]?nan$/i.test(stored) ? fallback : n);
}

// The text settings_set stores for a value.
export function settingText<K extends SettingKey>(key: K, value: SettingValues[K]): string | null {
  if (value === null) return null;
  if (SETTINGS[key].type === "json") return JSON.stringify(value);
  return String(value);
}

type SettingsCall = <C extends "settings_get" | "settings_set">(
  cmd: C,
  args: (typeof COMMANDS)[C]["args"],
) => Promise<(typeof COMMANDS)[C]["result"]>;

// A setting's typed value, read through settings_get.
export async function getSetting<K extends SettingKey>(call: SettingsCall, key: K): Promise<SettingValues[K]> {
  return readSetting(key, (await call("settings_get", { key })) as string | null);
}

// Stores a setting's typed value through settings_set.
export async function setSetting<K extends SettingKey>(
  call: SettingsCall,
  key: K,
  value: SettingValues[K],
): Promise<void> {
  await call("settings_set", { key, value: settingText(key, value) });
}'''


def settings_ts(src_root):
    """The declared settings for the page: each key's kind and default, the
    typed value the program reads from its text, and a getter and setter
    over settings_get and settings_set."""
    desc = os.path.join(src_root, "features", "settings", "commands.json")
    settings = load(desc).get("settings", {}) if os.path.exists(desc) else {}
    if not settings:
        return []
    lines = ["", "// Every setting the program reads, with its kind and its default.", "export const SETTINGS = {"]
    for key, s in settings.items():
        default = json.dumps(s.get("default")) if "default" in s else "null"
        lines.append(f"  {ts_key(key)}: {{ type: {json.dumps(s['type'])}, default: {default} }},")
    lines += ["} as const;", "export type SettingKey = keyof typeof SETTINGS;", "", "export type SettingValues = {"]
    for key, s in settings.items():
        t = SETTING_TS[s["type"]]
        if s["type"] == "text" and "default" in s:
            t = "string"
        lines.append(f"  {ts_key(key)}: {t};")
    lines += ["};", ""] + SETTINGS_TS.split("\n")
    return lines


def print_resolved(src_root):
    """Every description as one JSON, each record field with the TypeScript
    type the interface sees, for checkers written in another language."""
    out = {}
    for rel in descriptions(src_root):
        desc = load(os.path.join(src_root, rel))
        records = desc.get("records", {})
        for source in desc.get("sources", {}).values():
            for cmd in source["commands"]:
                if "answer" in cmd:
                    cmd["result"] = answer_ts(cmd["answer"])
        flat = {name: flat_fields(records, rec) for name, rec in records.items()}
        for name, rec in records.items():
            rec["fields"] = [f for f in flat[name] if not f.get("indexed")]
            for f in rec["fields"]:
                f["type"] = field_ts_type(f, rec.get("sent"))
        out[os.path.join(src_root, rel)] = desc
    json.dump(out, sys.stdout)
    return 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "cpp":
        gen_cpp(argv[2], argv[3], argv[4])
        return 0
    if len(argv) >= 4 and argv[1] == "events":
        gen_events_header(argv[2], argv[3])
        return 0
    if len(argv) >= 4 and argv[1] == "settings":
        gen_settings_header(argv[2], argv[3])
        return 0
    if len(argv) >= 4 and argv[1] == "records":
        gen_records(argv[2], argv[3])
        return 0
    if len(argv) >= 3 and argv[1] == "resolved":
        return print_resolved(argv[2])
    if len(argv) >= 4 and argv[1] == "ts":
        return gen_ts(argv[2], argv[3], "--check" in argv)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
