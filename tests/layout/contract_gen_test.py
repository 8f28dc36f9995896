#!/usr/bin/env python3
"""Runs the command contract generator on planted descriptions: each bad one
is refused naming the file, the command and the attribute; a good one with
every argument type, a nested record, an optional typed path and path list,
an aliased key, a map, a tuple (one read back from a stored document too)
and answers of each shape gives headers that compile on their own and write
what the page reads."""
import copy
import json
import pathlib
import re
import subprocess
import sys
import tempfile

GEN, ROOT = sys.argv[1], pathlib.Path(sys.argv[2])
CXX = sys.argv[3] if len(sys.argv) > 3 else "c++"
# The build's base library: the peer probe links the JSON reader from it
# rather than compiling it again (without it, the probe compiles the source).
BASE_LIB = sys.argv[4] if len(sys.argv) > 4 else ""

GOOD = {
    "sources": {"a.cpp": {"table": "a", "commands": [{
        "name": "a_run", "kind": "async", "handler": "a_run", "typed": True, "answer": "APoint",
        "args": {
            "flag": {"type": "bool"}, "small": {"type": "i32"}, "count": {"type": "i64"}, "id": {"type": "u32"},
            "big": {"type": "u64"}, "ratio": {"type": "f32"}, "exact": {"type": "f64"}, "text": {"type": "string"},
            "blob": {"type": "json"}, "ids": {"type": "i64[]"}, "names": {"type": "string[]", "optional": True},
            "filePath": {"type": "path:read"}, "outFolder": {"type": "path:folder", "optional": True},
            "filePaths": {"type": "paths:read"}, "chosen": {"type": "chosen_folder"},
            "point": {"type": "cpp:a::Point", "ts": "APoint"}, "shape": {"type": "cpp:a::Shape", "optional": True},
            "galleryId": {"type": "string", "alias": "gallery_id"},
            "photos": {"type": "paths:read", "optional": True},
            "tagsJson": {"type": "string", "holds": "string[]", "optional": True},
            "turn": {"type": "string", "enum": ["left", "right"]},
            "side": {"type": "string", "enum": ["top", "bottom"], "optional": True},
            # Said in the command's words before the path rules (a brace is no format field).
            "keepPath": {"type": "path:folder", "first_refusals": {"relative": "not {here}", "data_folder": "ours"}},
        }},
        # Lists of texts of a set, each item checked by the generated reader.
        {"name": "a_turns", "kind": "async", "handler": "a_turns", "typed": True, "answer": "null", "args": {
            "turns": {"type": "string[]", "enum": ["left", "right"]},
            "spares": {"type": "string[]", "enum": ["up"], "optional": True}}},
        # Keys the outcome's status makes required, checked by the generated reader.
        {"name": "a_outcome", "kind": "async", "handler": "a_outcome", "typed": True, "answer": "null", "args": {
            "status": {"type": "string", "enum": ["done", "error"]},
            "rowCount": {"type": "i64", "optional": True, "required_if": {"status": "done"}},
            "why": {"type": "string", "optional": True, "required_if": {"status": "error"}}}},
        {"name": "a_list", "kind": "async", "handler": "a_list", "answer": "AShape[] | null"},
        {"name": "a_note", "kind": "sync", "handler": "a_note", "answer": "string | null"},
        {"name": "a_done", "kind": "async", "handler": "a_done", "answer": "null"},
        {"name": "a_marks", "kind": "async", "handler": "a_marks", "answer": "Record<string, APoint[]>"},
        {"name": "a_ids", "kind": "async", "handler": "a_ids", "answer": "(string | null)[]"},
        {"name": "a_tallies", "kind": "async", "handler": "a_tallies", "answer": "ATally[]"},
        {"name": "a_scope", "kind": "async", "handler": "a_scope", "answer": "\"job\" | \"global\""},
        {"name": "a_pick", "kind": "async", "handler": "a_pick", "answer": "\"left\" | \"right\" | null"},
        {"name": "a_steps", "kind": "async", "handler": "a_steps", "answer": "AStep[]"},
        {"name": "a_loose", "kind": "async", "handler": "a_loose", "result": "unknown"}]}},
    "settings": {"a_threshold": {"type": "f32", "default": 0.5, "doc": "a number"}, "a_mode": {"type": "text"},
                 "a_on": {"type": "flag", "default": False}, "a_map": {"type": "json", "default": {}},
                 "a.old_key": {"type": "text"}},
    "records": {
        "APoint": {"cpp": "a::Point", "fields": [{"name": "x", "cpp": "f64"}, {"name": "y", "cpp": "f64"},
                                                  {"name": "label", "cpp": "string", "nullable": True},
                                                  {"name": "kind", "cpp": "string", "enum": ["corner", "mid"]}]},
        # Its array form must hold both values.
        "AShape": {"cpp": "a::Shape", "whole_array": True, "fields": [{"name": "corners", "cpp": "APoint[]"},
                                                  {"name": "closed", "cpp": "bool", "default": "true"}]},
        # A text field holding a JSON document of described records.
        "ALog": {"cpp": "a::Log", "fields": [{"name": "shapes_json", "cpp": "string", "holds": "AShape[]",
                                               "nullable": True}]},
        # A pair as the page reads it, [name, count], from a struct.
        "ATally": {"cpp": "a::Tally", "tuple": True, "fields": [{"name": "name", "cpp": "string"},
                                                               {"name": "count", "cpp": "i64"}]},
        # A pair kept in a stored document, read back from exactly its array,
        # and the document, read from its object form only.
        "ASpan": {"cpp": "a::Span", "tuple": True, "read_back": True, "fields": [
            {"name": "from", "cpp": "f32", "shortest": True}, {"name": "to", "cpp": "f32", "shortest": True}]},
        "ADoc": {"cpp": "a::Doc", "stored": True, "fields": [{"name": "spans", "cpp": "ASpan[]", "default": "{}"}]},
        # A map of lists, a float in its own shortest form, and tuples.
        "AEdit": {"cpp": "a::Edit", "answer_only": True, "fields": [{"name": "marks", "cpp": "APoint[]", "map": True},
                                                {"name": "angle", "cpp": "f32", "shortest": True},
                                                {"name": "tallies", "cpp": "ATally[]"}]},
        # A map read from the page: each value read as its type.
        "AIndex": {"cpp": "a::Index", "fields": [{"name": "names", "cpp": "string[]", "map": True}]},
        # Texts that stand for a C++ enum, in a struct of a header's own (MOVE_H below).
        "AMove": {"cpp": "a::Move", "cpp_header": "a_move.h", "fields": [
            {"name": "turn", "cpp": "string", "optional": True, "default": "a::Turn::Left", "enum": ["left", "right"],
             "cpp_enum": "a::Turn", "enumerators": ["Left", "Right"]},
            {"name": "next", "cpp": "string", "nullable": True, "enum": ["left", "right"], "cpp_enum": "a::Turn",
             "enumerators": ["Left", "Right"]},
            # Required where the turn (an enum of C++) is "right".
            {"name": "why", "cpp": "string", "optional": True, "required_if": {"turn": "right"}}]},
        # A key another field's text makes required, and a list of texts of a set.
        "AStep": {"cpp": "a::Step", "fields": [
            {"name": "source", "cpp": "string", "enum": ["tag", "name"]},
            {"name": "tag", "cpp": "string", "optional": True, "required_if": {"source": "tag"}},
            {"name": "fills", "cpp": "string[]", "enum": ["b", "c"]},
            {"name": "spare", "cpp": "string[]", "optional": True, "enum": ["x"]}]},
        # A key that must be sent, whose null is a value of its own.
        "ALabel": {"cpp": "a::Label", "fields": [{"name": "value", "cpp": "json", "null_is_value": True}]},
        # Keys the page leaves out (nothing to change) or sends as null (clear it).
        "APatch": {"cpp": "a::Patch", "sent": True, "fields": [{"name": "title", "cpp": "string", "null_clears": True},
                                                                {"name": "size", "cpp": "i64", "null_clears": True}]},
        # Only ever sent by the page: a shortest float there is a number.
        "ASent": {"cpp": "a::Sent", "sent": True, "fields": [{"name": "tilt", "cpp": "f32", "shortest": True}]},
        # A peer's answer: its unknown keys are skipped, not refused.
        "AReply": {"cpp": "a::Reply", "peer": True, "fields": [
            {"name": "id", "cpp": "string"}, {"name": "note", "cpp": "string", "nullable": True},
            {"name": "shapes", "cpp": "AShape[]", "default": "{}"}]},
    },
}


MOVE_H = """#pragma once
#include <optional>
#include <string>
namespace tvl::a {
enum class Turn { Left, Right };
struct Move {
  Turn turn = Turn::Left;
  std::optional<Turn> next;
  std::optional<std::string> why;
};
}  // namespace tvl::a
// Another family's record of the same enum (see TWO below).
namespace tvl::b {
struct Leg {
  a::Turn turn = a::Turn::Left;
};
}  // namespace tvl::b
"""

# A second family that describes the enum of a_move.h too, and a record
# holding one the first family describes (its struct, writer and reader).
TWO = {"records": {"BLeg": {"cpp": "b::Leg", "cpp_header": "a_move.h", "fields": [
    {"name": "turn", "cpp": "string", "enum": ["left", "right"], "cpp_enum": "a::Turn",
     "enumerators": ["Left", "Right"]}]},
    "BTrack": {"cpp": "b::Track", "stored": True, "fields": [{"name": "points", "cpp": "APoint[]"},
                                                           {"name": "doc", "cpp": "ADoc", "nullable": True}]}}}


def planted(edit):
    d = copy.deepcopy(GOOD)
    edit(d)
    return d


def cmd(d):
    return d["sources"]["a.cpp"]["commands"][0]


BAD = [
    # label, edit of the good description, text the refusal must hold
    ("a misspelt argument attribute", lambda d: cmd(d)["args"]["names"].update({"optinal": True}),
     "a_run.names: unknown argument attribute 'optinal'"),
    ("a misspelt field attribute", lambda d: d["records"]["APoint"]["fields"][2].update({"nulable": True}),
     "record APoint.label: unknown field attribute 'nulable'"),
    ("a misspelt command attribute", lambda d: cmd(d).update({"typd": True}), "a_run: unknown command attribute 'typd'"),
    ("an unknown type", lambda d: cmd(d)["args"]["text"].update({"type": "strng"}), "a_run.text: unknown type 'strng'"),
    ("an unknown path use", lambda d: cmd(d)["args"]["filePath"].update({"type": "path:reed"}),
     "a_run.filePath: unknown type 'path:reed'"),
    ("a flag that is not a boolean", lambda d: cmd(d)["args"]["names"].update({"optional": "yes"}),
     "a_run.names: 'optional' must be true or false"),
    ("two spellings of one key", lambda d: cmd(d)["args"].update({"file_path": {"type": "string"}}),
     "two spellings of one key"),
    ("a required key with a default",
     lambda d: d["records"]["AShape"]["fields"][1].update({"optional": False}), "a required key cannot have a \"default\""),
    ("a key described twice", lambda d: d["records"]["APoint"]["fields"].append({"name": "x", "cpp": "f64"}),
     "record APoint.x: the key is described twice"),
    ("an unknown kind", lambda d: cmd(d).update({"kind": "later"}), "a_run: unknown kind 'later'"),
    ("an enum of a number", lambda d: cmd(d)["args"]["count"].update({"enum": ["1"]}),
     "a_run.count: \"enum\" qualifies a string or a string[] only"),
    ("an empty enum", lambda d: cmd(d)["args"]["turn"].update({"enum": []}), "a_run.turn: \"enum\" must list distinct texts"),
    ("a peer's field read two ways", lambda d: d["records"]["AReply"]["fields"][1].update({"optional": True}),
     "record AReply.note: a peer's record reads every key one way: 'optional' does not apply"),
    ("an indexed key without an index", lambda d: d["records"]["APoint"]["fields"][0].update({"indexed": True}),
     "record APoint.x: an \"indexed\" key needs the record's \"index\""),
    ("an argument read by hand", lambda d: cmd(d)["args"]["text"].update({"typed": False}),
     "a_run.text: an argument is read by the generated reader"),
    ("an alias of a path", lambda d: cmd(d)["args"]["filePath"].update({"alias": "file_path_text"}),
     "a_run.filePath: an \"alias\" applies to a plain typed argument"),
    ("a held type that is no type", lambda d: d["records"]["ALog"]["fields"][0].update({"holds": "AShap[]"}),
     "record ALog.shapes_json: \"holds\" names a field type or record of this family"),
    ("a held document in a number", lambda d: d["records"]["ALog"]["fields"][0].update({"cpp": "i64"}),
     "record ALog.shapes_json: \"holds\" names a field type or record of this family"),
    ("a held document in a number argument", lambda d: cmd(d)["args"]["count"].update({"holds": "string[]"}),
     "a_run.count: \"holds\" names a plain field type, on a text argument of a typed command"),
    ("an answer of an unknown type", lambda d: cmd(d).update({"answer": "APiont"}),
     "a_run: answer APiont is neither a field type nor a described record"),
    ("an answer that is no type", lambda d: cmd(d).update({"answer": "APoint | undefined"}),
     "a_run: unknown answer type 'APoint | undefined'"),
    ("an answer with a page type beside it", lambda d: cmd(d).update({"result": "APoint"}),
     "a_run: \"answer\" gives the page's type too: drop \"result\""),
    ("a misspelt setting attribute", lambda d: d["settings"]["a_mode"].update({"defualt": "x"}),
     "setting a_mode: unknown setting attribute 'defualt'"),
    ("an unknown setting kind", lambda d: d["settings"]["a_mode"].update({"type": "bool"}),
     "setting a_mode: unknown type 'bool'"),
    ("a setting default of another kind", lambda d: d["settings"]["a_on"].update({"default": "false"}),
     "setting a_on: the default 'false' is not a flag"),
    ("a setting key that is no name", lambda d: d["settings"].update({"A-Mode": {"type": "text"}}),
     "setting A-Mode: a setting key is lower-case words"),
    ("a shortest number that is no f32", lambda d: d["records"]["APoint"]["fields"][0].update({"shortest": True}),
     "record APoint.x: \"shortest\" qualifies an f32 field"),
    ("a map of a held text", lambda d: d["records"]["ALog"]["fields"][0].update({"map": True}),
     "record ALog.shapes_json: \"map\" qualifies a field of a C++ type"),
    ("a tuple with a field it may leave out", lambda d: d["records"]["ATally"]["fields"][1].update({"optional": True}),
     "record ATally.count: a tuple's field is always written"),
    ("a read record holding a tuple", lambda d: d["records"]["AEdit"].pop("answer_only"),
     "record AEdit.tallies: ATally is never read, so a record that holds it is \"answer_only\" too"),
    ("a tuple of a peer", lambda d: d["records"]["AReply"].update({"tuple": True}),
     "record AReply: a record that is never read takes no \"peer\""),
    ("an answer of texts and a record", lambda d: cmd(d).update({"answer": "\"job\" | APoint"}),
     "a_run: unknown answer type '\"job\" | APoint'"),
    ("a map of an unknown record", lambda d: cmd(d).update({"answer": "Record<string, APiont>"}),
     "a_run: answer APiont is neither a field type nor a described record"),
    ("a map keyed by numbers", lambda d: cmd(d).update({"answer": "Record<number, APoint>"}),
     "a_run: unknown answer type 'Record<number, APoint>'"),
    ("a whole array of a tuple", lambda d: d["records"]["ATally"].update({"whole_array": True}),
     "record ATally: \"whole_array\" qualifies a record read from the page"),
    ("a pair read back that is no tuple", lambda d: d["records"]["APoint"].update({"read_back": True}),
     "record APoint: \"read_back\" qualifies a tuple that is read"),
    ("a stored document of a tuple", lambda d: d["records"]["ASpan"].update({"stored": True}),
     "record ASpan: \"stored\" qualifies a record of our own that is read"),
    ("a sent record that is stored", lambda d: d["records"]["ASent"].update({"stored": True}),
     "record ASent: \"sent\" qualifies a record the page sends, neither answered nor stored"),
    ("a document with an array form", lambda d: d["records"]["ADoc"].update({"whole_array": True}),
     "record ADoc: \"stored\" qualifies a record of our own that is read"),
    ("an enum without its enumerators", lambda d: d["records"]["AMove"]["fields"][0].pop("enumerators"),
     "record AMove.turn: \"cpp_enum\" names a C++ enum for a text field of an \"enum\""),
    ("an enumerator short", lambda d: d["records"]["AMove"]["fields"][1].update({"enumerators": ["Left"]}),
     "record AMove.next: \"cpp_enum\" names a C++ enum"),
    ("one enum with other texts", lambda d: d["records"]["AMove"]["fields"][1].update({"enum": ["left", "rite"]}),
     "record AMove.next: a::Turn is described with other texts or enumerators elsewhere"),
    ("a requirement on an unknown field", lambda d: d["records"]["AStep"]["fields"][1].update(
        {"required_if": {"sourse": "tag"}}), "record AStep.tag: \"required_if\" names 'sourse', which is not another field"),
    ("a requirement on a text outside the set", lambda d: d["records"]["AStep"]["fields"][1].update(
        {"required_if": {"source": "tags"}}),
     "record AStep.tag: \"required_if\" gives 'tags', which is not one of source's texts (tag, name)"),
    ("a requirement on a field without a set", lambda d: d["records"]["APoint"]["fields"][2].update(
        {"optional": True, "nullable": False, "required_if": {"x": "1"}}),
     "record APoint.label: \"required_if\" names 'x', which is not a text of an \"enum\""),
    ("a requirement on a list of texts", lambda d: d["records"]["AStep"]["fields"][1].update(
        {"required_if": {"fills": "b"}}), "record AStep.tag: \"required_if\" names 'fills', which is not a text"),
    ("a requirement on a key always required", lambda d: d["records"]["AStep"]["fields"][2].update(
        {"required_if": {"source": "tag"}}),
     "record AStep.fills: \"required_if\" qualifies an \"optional\" key without a \"default\""),
    ("a null that is a value of a text", lambda d: d["records"]["APoint"]["fields"][2].update({"null_is_value": True}),
     "record APoint.label: \"null_is_value\" qualifies a required json field"),
    ("a null that is a value of a key left out", lambda d: d["records"]["ALabel"]["fields"][0].update({"optional": True}),
     "record ALabel.value: \"null_is_value\" qualifies a required json field"),
    ("a requirement of two fields", lambda d: d["records"]["AStep"]["fields"][1].update(
        {"required_if": {"source": "tag", "fills": "b"}}),
     "record AStep.tag: \"required_if\" names one other field"),
    ("a requirement in a peer's record", lambda d: d["records"]["AReply"]["fields"].append(
        {"name": "kind", "cpp": "string", "enum": ["a"], "default": "\"a\""}) or
     d["records"]["AReply"]["fields"][1].update({"nullable": False, "optional": True, "required_if": {"kind": "a"}}),
     "record AReply.note: \"required_if\" qualifies a field of a record read from the page"),
    ("a set of numbers", lambda d: d["records"]["AStep"]["fields"][2].update({"cpp": "i64[]"}),
     "record AStep.fills: \"enum\" qualifies a string or a string[] only"),
    ("first refusals of an optional path", lambda d: cmd(d)["args"]["keepPath"].update({"optional": True}),
     "a_run.keepPath: \"first_refusals\" gives a required path: texts for \"relative\" and \"data_folder\""),
    ("a first refusal of another case", lambda d: cmd(d)["args"]["keepPath"]["first_refusals"].update({"linked": "x"}),
     "a_run.keepPath: \"first_refusals\" gives a required path: texts"),
    ("first refusals of a text", lambda d: cmd(d)["args"]["text"].update({"first_refusals": {"relative": "x"}}),
     "a_run.text: \"first_refusals\" gives a required path: texts"),
    ("a set on a list of numbers", lambda d: cmd(d)["args"]["ids"].update({"enum": ["1"]}),
     "a_run.ids: \"enum\" qualifies a string or a string[] only"),
    ("a refusal text of a list's set", lambda d: d["sources"]["a.cpp"]["commands"][1]["args"]["turns"].update(
        {"enum_error": "no {}"}), "a_turns.turns: \"enum_error\" qualifies an \"enum\" of a string"),
    ("a set on a list of an untyped command", lambda d: d["sources"]["a.cpp"]["commands"][1].pop("typed"),
     "a_turns.turns: \"enum\" is checked by the generated reader: the command must be typed"),
    ("another module's type without its header",
     lambda d: cmd(d)["args"].update({"crop": {"type": "cpp:processing::adjust::CropRecord"}}),
     "a_run.crop: type processing::adjust::CropRecord is not a record of this family"),
    ("a misspelt probe attribute", lambda d: cmd(d).update({"probe": {"args": {}, "aftr": "a_list"}}),
     "a_run: probe: unknown probe attribute 'aftr'"),
    ("a probe whose after is not a name", lambda d: cmd(d).update({"probe": {"after": 3}}),
     "a_run: a probe's \"after\" names a command"),
    ("a probe after a command that has none", lambda d: cmd(d).update({"probe": [{"args": {}, "after": "a_lst"}]}),
     "a_run: the probe runs after 'a_lst', which is no command with a probe"),
    ("an unknown type in a page-only record",
     lambda d: d["records"].update({"APage": {"fields": [{"name": "where", "type": "APoint | APiont | null"}]}}),
     "APage.where: unknown type APiont"),
    ("a key left out or cleared that is also optional",
     lambda d: d["records"]["APatch"]["fields"][0].update({"optional": True}),
     "record APatch.title: \"null_clears\" qualifies a plain field"),
    ("a key left out or cleared with a default",
     lambda d: d["records"]["APatch"]["fields"][1].update({"default": "0"}),
     "record APatch.size: \"null_clears\" qualifies a plain field"),
    ("a key left out or cleared in a peer's record",
     lambda d: d["records"]["AReply"]["fields"].append({"name": "gone", "cpp": "string", "null_clears": True}),
     "record AReply.gone: \"null_clears\" qualifies a plain field"),
    ("an argument required where another's text says, that is always required",
     lambda d: d["sources"]["a.cpp"]["commands"][2]["args"]["why"].pop("optional"),
     "a_outcome.why: \"required_if\" qualifies an \"optional\" argument of a typed command"),
    ("an argument required by an argument the command lacks",
     lambda d: d["sources"]["a.cpp"]["commands"][2]["args"]["why"].update({"required_if": {"state": "error"}}),
     "a_outcome.why: \"required_if\" names 'state', which is not another argument"),
    ("an argument required by a number",
     lambda d: d["sources"]["a.cpp"]["commands"][2]["args"]["why"].update({"required_if": {"rowCount": "1"}}),
     "a_outcome.why: \"required_if\" names 'rowCount', which is not a text of an \"enum\""),
    ("an argument required by a text outside the set",
     lambda d: d["sources"]["a.cpp"]["commands"][2]["args"]["why"].update({"required_if": {"status": "failed"}}),
     "a_outcome.why: \"required_if\" gives 'failed', which is not one of status's texts (done, error)"),
]
# Refused where the whole family is read, when the page's contract is written.
TS_ONLY = {"a probe after a command that has none", "an unknown type in a page-only record"}

failed = 0
with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    for label, edit, needle in BAD:
        desc = tmp / "features" / "a" / "commands.json"
        desc.parent.mkdir(parents=True, exist_ok=True)
        desc.write_text(json.dumps(planted(edit)))
        modes = [] if label in TS_ONLY else [["cpp", str(desc), "a.cpp", str(tmp / "a.commands.h")]]
        if "header" not in label:
            modes.append(["ts", str(tmp), str(tmp / "c.ts")])
        for mode in modes:
            run = subprocess.run([sys.executable, GEN] + mode, capture_output=True, text=True)
            if run.returncode == 0 or needle not in run.stderr or str(desc) not in run.stderr:
                print(f"FAIL {label} ({mode[0]}): exit {run.returncode}, output:\n{run.stderr}")
                failed += 1

    gen = tmp / "gen" / "contract" / "features" / "a"
    gen.mkdir(parents=True)
    (tmp / "gen" / "a_move.h").write_text(MOVE_H)
    desc = tmp / "good" / "commands.json"
    desc.parent.mkdir()
    desc.write_text(json.dumps(GOOD))
    for mode in (["records", str(desc), str(gen / "records.h")], ["cpp", str(desc), "a.cpp", str(gen / "a.commands.h")],
                 ["events", str(ROOT / "src"), str(tmp / "gen" / "contract" / "events.h")],
                 ["settings", str(desc), str(gen / "settings.h")]):
        run = subprocess.run([sys.executable, GEN] + mode, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAIL the good description ({mode[0]}): {run.stderr}")
            failed += 1
    header = (gen / "a.commands.h").read_text() if (gen / "a.commands.h").exists() else ""
    if 'ArgKey{"galleryId", true, "gallery_id"}' not in header:
        print("FAIL the alias is not in the argument keys")
        failed += 1
    if 'c.req<std::string>("gallery_id", "gallery_id")' not in header:
        print("FAIL the alias is not read by the generated reader")
        failed += 1
    if "answer_of<::tvl::a::Point>(c.command(), a_run(c, " not in header:
        print("FAIL a record answer is not written through the check that names its command")
        failed += 1
    if "answer_one_of(a_pick(c), ::tvl::contract::a::kAPickAnswer)" not in header:
        print("FAIL a text-or-null answer of a described set is not checked against it")
        failed += 1
    if "answer_one_of(a_scope(c), ::tvl::contract::a::kAScopeAnswer)" not in header:
        print("FAIL a text answer of a described set is not checked against it")
        failed += 1
    if 'c.opt_json_text<std::vector<std::string>>("tags_json")' not in header:
        print("FAIL a text argument's document is not checked")
        failed += 1
    if ('platform::path_arg(c, "keep_path", platform::PathUse::Folder, platform::FirstRefusals{.relative = '
            '"not {here}", .data_folder = "ours"})' not in header):
        print("FAIL a path's first refusals are not given to its reader")
        failed += 1
    if 'platform::opt_path_list_arg(c, "photos", platform::PathUse::Read)' not in header:
        print("FAIL an optional path list is not read as one")
        failed += 1
    ts = tmp / "good.ts"
    subprocess.run([sys.executable, GEN, "ts", str(desc.parent), str(ts)], check=False)
    text = ts.read_text() if ts.exists() else ""
    for needle in ('turn: "left" | "right";', 'side?: "top" | "bottom" | null;', 'kind: "corner" | "mid";',
                   'a_turns: command<{ turns: ("left" | "right")[]; spares?: "up"[] | null; }, null>()',
                   "shapes_json: JsonText<AShape[]> | null;", "export type JsonText<T> = ",
                   "tagsJson?: JsonText<string[]> | null;"):
        if needle not in text:
            print(f"FAIL the interface types lack {needle}")
            failed += 1
    if ("req_one_of(\"turn\", kARunTurn)" not in header or "opt_one_of(\"side\", kARunSide)" not in header
            or "c.req_each_one_of(\"turns\", kATurnsTurns)" not in header
            or "c.opt_each_one_of(\"spares\", kATurnsSpares)" not in header):
        print("FAIL the enum arguments are not read through their values")
        failed += 1
    records = (gen / "records.h").read_text() if (gen / "records.h").exists() else ""
    reply, point = records.partition("FromJson<::tvl::a::Reply>")[2], records.partition("FromJson<::tvl::a::Point>")[2]
    if "read_peer_record" not in reply.partition("return v;")[0] or "refuse_unknown" not in point.partition("return v;")[0]:
        print("FAIL a peer's record must skip unknown keys and only it")
        failed += 1
    # Each generated header on its own. a.commands.h is compiled alone as a
    # precompiled header, which the probe and the planted handlers below (each
    # opening with it) then read instead of parsing it, JSON, fmt and the
    # standard library again; GCC reads the header itself where it is missing
    # or does not match.
    flags = ["-std=gnu++20", "-DFMT_SHARED", f"-I{ROOT / 'src'}", f"-I{ROOT / 'packages/tvl-core/include'}",
             f"-I{tmp / 'gen'}", "-pthread"]
    checks = {"settings.h": """
namespace k = tvl::settings::keys;
static_assert(k::kAThreshold.fallback == 0.5f && k::kAThreshold.key == "a_threshold");
static_assert(!k::kAMode.fallback && k::kAOn.fallback == false && k::kAMap.fallback == "{}");
static_assert(k::declared("a_on")->type == tvl::settings::SettingType::Flag && !k::declared("a_other"));
static_assert(k::kAOldKey.key == "a.old_key" && k::declared("a.old_key"));
"""}
    for h in ("records.h", "a.commands.h", "settings.h"):
        if h == "a.commands.h":
            argv = [CXX, *flags, "-x", "c++-header", str(gen / h), "-o", str(gen / f"{h}.gch")]
        else:
            one = tmp / f"one_{h}.cpp"
            one.write_text(f'#include "{gen / h}"\n' + checks.get(h, ""))
            argv = [CXX, *flags, "-fsyntax-only", str(one)]
        run = subprocess.run(argv, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAIL {h} does not compile on its own:\n{run.stderr[:3000]}")
            failed += 1
    # The peer reader run: an unknown key skipped, keys in byte order, a required key missing last.
    # The commands header brings the records, and its precompiled form.
    probe = tmp / "peer_probe.cpp"
    probe.write_text(f'''#include "{gen / "a.commands.h"}"
#include <cstdio>
int main() {{
  using tvl::Json;
  auto ok = tvl::from_json<tvl::a::Reply>(Json::parse(R"({{"later":1,"id":"r","note":null}})"));
  auto late = tvl::from_json<tvl::a::Reply>(Json::parse(R"({{"shapes":null,"note":5}})"));
  auto none = tvl::from_json<tvl::a::Reply>(Json::parse(R"({{"note":"n"}})"));
  auto strict = tvl::from_json<tvl::a::Point>(Json::parse(R"({{"x":1,"y":2,"kind":"mid","later":1}})"));
  auto held = tvl::from_json<tvl::a::Log>(Json::parse(R"({{"shapes_json":"[{{\\"corners\\":[],\\"later\\":1}}]"}})"));
  auto text = tvl::from_json<tvl::a::Log>(Json::parse(R"({{"shapes_json":"[{{\\"corners\\":[]}}]"}})"));
  auto cut = tvl::from_json<tvl::a::Shape>(Json::parse(R"([[]])"));
  auto move = tvl::from_json<tvl::a::Move>(Json::parse(R"({{"next":"right"}})"));
  auto stray = tvl::from_json<tvl::a::Move>(Json::parse(R"({{"turn":"up","next":null}})"));
  const bool moved = move.ok() && move->turn == tvl::a::Turn::Left && move->next == tvl::a::Turn::Right &&
                     tvl::dump_json(to_json(*move)) == R"({{"turn":"left","next":"right"}})";
  auto whole = tvl::from_json<tvl::a::Shape>(Json::parse(R"([[],false])"));
  std::printf("%d|%s|%s|%s|%s|%d|%s|%d|%d|%s\\n", ok.ok() && ok->id == "r" && !ok->note, late.ok() ? "" : late.error().message().c_str(),
              none.ok() ? "" : none.error().message().c_str(), strict.ok() ? "" : strict.error().message().c_str(),
              held.ok() ? "" : held.error().message().c_str(), text.ok() && *text->shapes_json == R"([{{"corners":[]}}])",
              cut.ok() ? "" : cut.error().message().c_str(), whole.ok() && !whole->closed, moved,
              stray.ok() ? "" : stray.error().message().c_str());
  // A key another field's text makes required; each item of a list of a set.
  auto why = [](const char* text) {{
    auto m = tvl::from_json<tvl::a::Move>(Json::parse(text));
    return m.ok() ? std::string("ok") : m.error().message();
  }};
  auto step = [](const char* text) {{
    auto m = tvl::from_json<tvl::a::Step>(Json::parse(text));
    return m.ok() ? std::string("ok") : m.error().message();
  }};
  // Each item of a list argument of a set: the refusal names the argument, the index and the text.
  struct NoApp : tvl::AppHandle {{
    void emit(tvl::EventName, const Json&) override {{}}
    void exit_process(int) override {{}}
    void restart_process() override {{}}
  }} app;
  tvl::StateRegistry state;
  auto turns = [&](const char* text) {{
    tvl::Call c("a_turns", Json::parse(text), state, app);
    auto r = tvl::contract::a::read_a_turns_args(c);
    if (!r.ok()) return r.error().message();
    std::string out = std::to_string(r->turns.size());
    return out + (r->spares ? "+" + std::to_string(r->spares->size()) : std::string());
  }};
  std::printf("%s|%s|%s|%s|%s\\n", turns(R"({{"turns":["left","right","left"]}})").c_str(),
              turns(R"({{"turns":[],"spares":["up"]}})").c_str(), turns(R"({{"turns":["left","rigth"]}})").c_str(),
              turns(R"({{"turns":["left"],"spares":["up","down"]}})").c_str(), turns(R"({{"turns":["left"],"spares":null}})").c_str());
  std::printf("%s|%s|%s|%s|%s|%s|%s|%s|%s\\n", why(R"({{"turn":"right"}})").c_str(),
              why(R"({{"turn":"right","why":"wall"}})").c_str(), why(R"({{"why":null}})").c_str(),
              step(R"({{"source":"tag","fills":[]}})").c_str(), step(R"({{"source":"tag","tag":null,"fills":[]}})").c_str(),
              step(R"({{"source":"name","fills":["c","b"],"spare":["x"]}})").c_str(),
              step(R"({{"source":"tag","tag":"t","fills":["b","d"]}})").c_str(),
              step(R"({{"source":"name","fills":[],"spare":["y"]}})").c_str(), step(R"({{"source":"name"}})").c_str());
  // The keys the status makes required: a violation is refused by the reader, naming the key and why.
  auto outcome = [&](const char* text) {{
    tvl::Call c("a_outcome", Json::parse(text), state, app);
    auto r = tvl::contract::a::read_a_outcome_args(c);
    return r.ok() ? std::string("ok") : r.error().message();
  }};
  std::printf("%s|%s|%s|%s|%s\\n", outcome(R"({{"status":"done","rowCount":3}})").c_str(),
              outcome(R"({{"status":"done","why":"x"}})").c_str(), outcome(R"({{"status":"error","why":"x"}})").c_str(),
              outcome(R"({{"status":"error","rowCount":null}})").c_str(), outcome(R"({{"status":"done","rowCount":"3"}})").c_str());
  // A key left out, one sent as null and one with a value read as three things and are written back so.
  auto patch = [](const char* text) {{
    auto p = tvl::from_json<tvl::a::Patch>(Json::parse(text));
    if (!p.ok()) return p.error().message();
    const char* title = !p->title ? "absent" : *p->title ? "value" : "null";
    return std::string(title) + " " + tvl::dump_json(to_json(*p));
  }};
  std::printf("%s|%s|%s|%s|%s|%s\\n", patch("{{}}").c_str(), patch(R"({{"title":null}})").c_str(),
              patch(R"({{"title":"t","size":null}})").c_str(), patch(R"({{"size":0}})").c_str(),
              patch(R"({{"title":5}})").c_str(), patch(R"({{"titel":"t"}})").c_str());
  // A null sent is read as null; a key left out is refused.
  auto label = tvl::from_json<tvl::a::Label>(Json::parse(R"({{"value":null}})"));
  auto unlabelled = tvl::from_json<tvl::a::Label>(Json::parse("{{}}"));
  std::printf("%d|%s\\n", label.ok() && label->value.is_null(), unlabelled.ok() ? "" : unlabelled.error().message().c_str());
}}
''')
    binary = tmp / "peer_probe"
    # The library's batches hold its text and asset helpers too, hence their libraries.
    json_reader = [BASE_LIB, "-lbrotlidec", "-licuuc"] if BASE_LIB else [str(ROOT / "src/base/json.cpp")]
    run = subprocess.run([CXX, *flags, str(probe), *json_reader, "-lfmt", "-o", str(binary)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"FAIL the peer probe does not build:\n{run.stderr[:3000]}")
        failed += 1
    else:
        got = subprocess.run([str(binary)], capture_output=True, text=True).stdout.strip()
        want = ("1|invalid type: integer `5`, expected a string|missing field `id`|unknown field `later`, expected one "
                "of `x`, `y`, `label`, `kind`|invalid value: the JSON text of `shapes_json`: unknown field `later`, "
                "expected one of `corners`, `closed`|1|invalid length 1, expected struct AShape with 2 elements|1|1|"
                "unknown variant `up`, expected one of `left`, `right`\n"
                "3|0+1|invalid args `turns` for command `a_turns`: [1]: unknown variant `rigth`, expected one of "
                "`left`, `right`|invalid args `spares` for command `a_turns`: [1]: unknown variant `down`, expected "
                "one of `up`|1\n"
                "missing field `why` (required when `turn` is \"right\")|ok|ok|"
                "missing field `tag` (required when `source` is \"tag\")|"
                "missing field `tag` (required when `source` is \"tag\")|ok|"
                "unknown variant `d`, expected one of `b`, `c`|unknown variant `y`, expected one of `x`|"
                "missing field `fills`\n"
                "ok|invalid args `rowCount` for command `a_outcome`: command a_outcome missing required key rowCount "
                "(required when `status` is \"done\")|ok|invalid args `why` for command `a_outcome`: command a_outcome "
                "missing required key why (required when `status` is \"error\")|invalid args `rowCount` for command "
                "`a_outcome`: invalid type: string \"3\", expected i64\n"
                'absent {}|null {"title":null}|value {"title":"t","size":null}|absent {"size":0}|'
                "`title`: invalid type: integer `5`, expected a string|unknown field `titel`, expected one of `title`, "
                "`size`\n"
                "1|missing field `value`")
        if got != want:
            print(f"FAIL the peer reader read {got!r}, not {want!r}...")
            failed += 1
    # Typed answers: the handlers return the described types, and a handler that answers a key its record
    # lacks, a value of the wrong type, JSON of its own or another shape than its answer's does not build.
    good = {
        "a_run": "Result<Point> a_run(Call&, const contract::a::ARunArgs&) { return Point{.x = 1, .y = 2, .kind = \"mid\"}; }",
        "a_list": "Result<std::optional<std::vector<Shape>>> a_list(Call&) { return std::vector<Shape>{Shape{.corners = {Point{}}}}; }",
        "a_note": "Result<std::optional<std::string>> a_note(Call&) { return {std::nullopt}; }",
        "a_done": "Status a_done(Call&) { return {}; }",
        "a_loose": "Result<Json> a_loose(Call&) { return Json::object(); }",
        "a_marks": "Result<std::map<std::string, std::vector<Point>>> a_marks(Call&) { return std::map<std::string, std::vector<Point>>{}; }",
        "a_ids": "Result<std::vector<std::optional<std::string>>> a_ids(Call&) { return std::vector<std::optional<std::string>>{}; }",
        "a_tallies": "Result<std::vector<Tally>> a_tallies(Call&) { return std::vector<Tally>{}; }",
        "a_scope": "Result<std::string> a_scope(Call&) { return std::string(\"job\"); }",
        "a_pick": "Result<std::optional<std::string>> a_pick(Call&) { return std::optional<std::string>{}; }",
        "a_steps": "Result<std::vector<Step>> a_steps(Call&) { return std::vector<Step>{}; }",
        "a_turns": "Status a_turns(Call&, const contract::a::ATurnsArgs&) { return {}; }",
        "a_outcome": "Status a_outcome(Call&, const contract::a::AOutcomeArgs&) { return {}; }",
    }
    wrong_answer = "the handler must return the Result of the type its description answers"
    planted_handlers = [
        ("good", None, None, None),
        ("a key the record lacks", "a_run",
         "Result<Point> a_run(Call&, const contract::a::ARunArgs&) { return Point{.x = 1, .z = 2}; }", "z"),
        ("a wrong type", "a_run",
         "Result<Point> a_run(Call&, const contract::a::ARunArgs&) { return Point{.x = 1, .y = 2, .label = 3}; }",
         "label"),
        ("JSON built by hand", "a_run",
         "Result<Json> a_run(Call&, const contract::a::ARunArgs&) { return Json::object(); }", wrong_answer),
        ("a list for one record", "a_run",
         "Result<std::vector<Point>> a_run(Call&, const contract::a::ARunArgs&) { return {}; }", wrong_answer),
        ("a map of single records for lists", "a_marks",
         "Result<std::map<std::string, Point>> a_marks(Call&) { return {}; }", wrong_answer),
        ("a list of records for a map", "a_marks", "Result<std::vector<Point>> a_marks(Call&) { return {}; }",
         wrong_answer),
        ("a list without its nulls", "a_ids", "Result<std::vector<std::string>> a_ids(Call&) { return {}; }",
         wrong_answer),
        ("pairs for the tuple records", "a_tallies",
         "Result<std::vector<std::pair<std::string, std::int64_t>>> a_tallies(Call&) { return {}; }", wrong_answer),
        ("a number for the texts", "a_scope", "Result<std::int64_t> a_scope(Call&) { return 1; }", wrong_answer),
    ]
    for label, name, code, refusal in planted_handlers:
        handlers = dict(good)
        if name:
            handlers[name] = code
        src = tmp / "answers.cpp"
        body = "\n".join(handlers.values())
        src.write_text(f'''#include "{gen / "a.commands.h"}"
namespace tvl::a {{
{body}
std::vector<CommandEntry> table() {{ return TVL_COMMANDS_A; }}
}}  // namespace tvl::a
''')
        run = subprocess.run([CXX, *flags, "-fsyntax-only", str(src)], capture_output=True, text=True)
        if label == "good":
            if run.returncode != 0:
                print(f"FAIL handlers of the described answers do not build:\n{run.stderr[:3000]}")
                failed += 1
        elif run.returncode == 0 or refusal not in run.stderr:
            print(f"FAIL a handler answering {label} builds, or its error does not name {refusal!r}:\n"
                  f"{run.stderr[:2000]}")
            failed += 1
    # What the page receives from the writers: a map in byte order of its keys, a float in its own shortest
    # form (null when not finite), tuples as arrays, a list's empty items as null.
    probe = tmp / "writer_probe.cpp"
    probe.write_text(f'''#include "{gen / "a.commands.h"}"
#include <cmath>
#include <cstdio>
int main() {{
  using namespace tvl;
  a::Edit e{{.marks = {{{{"b", {{a::Point{{.x = 1, .y = 2, .kind = "mid"}}}}}}, {{"a", {{}}}}}},
            .angle = 0.35f, .tallies = {{a::Tally{{.name = "card", .count = 3}}}}}};
  a::Edit odd{{.angle = NAN}};
  std::vector<std::optional<std::string>> ids{{"uuid:1", std::nullopt}};
  auto index = from_json<a::Index>(Json::parse(R"({{"names":{{"b":["x"],"a":[]}}}})"));
  auto bad = from_json<a::Index>(Json::parse(R"({{"names":{{"b":["x"],"a":[1]}}}})"));
  // A stored pair reads back from its own array only, and its document from an object only,
  // skipping keys it does not know.
  auto doc = from_json<a::Doc>(Json::parse(R"({{"spans":[[0.35,2]]}})"));
  const auto refusal = [](const char* text) {{
    auto r = from_json<a::Doc>(Json::parse(text));
    return r.ok() ? std::string("read") : r.error().message();
  }};
  std::printf("%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\\n", dump_json(answer_json(e)).c_str(), dump_json(to_json(odd)).c_str(),
              dump_json(answer_json(ids)).c_str(), index.ok() ? dump_json(to_json(*index)).c_str() : "",
              bad.ok() ? "" : bad.error().message().c_str(), doc.ok() ? dump_json(to_json(*doc)).c_str() : "",
              refusal(R"({{"spans":[[1]]}})").c_str(), refusal(R"({{"spans":[[1,2,3]]}})").c_str(),
              refusal(R"({{"spans":[{{"from":1,"to":2}}]}})").c_str(), refusal(R"([[]])").c_str(),
              // What a later version added to a stored document is passed over.
              refusal(R"({{"spans":[[1,2]],"later":[{{"x":1}}]}})").c_str());
  // Described texts of answered records, at any depth, checked as the answer is written; a record
  // without any is not looked through.
  static_assert(!holds_described_texts<a::Tally>() && !holds_described_texts<a::Move>() &&
                !holds_described_texts<a::Index>() && holds_described_texts<a::Edit>() &&
                holds_described_texts<std::optional<std::vector<a::Shape>>>());
  auto said = [](const Result<Json>& r) {{ return r.ok() ? dump_json(*r) : r.error().message(); }};
  using Shapes = std::optional<std::vector<a::Shape>>;
  using Steps = std::vector<a::Step>;
  using Marks = std::map<std::string, std::vector<a::Point>>;
  const Shapes shapes = std::vector<a::Shape>{{a::Shape{{.corners = {{a::Point{{.kind = "mid"}}, a::Point{{.kind = "edge"}}}}}}}};
  std::printf("%s|%s|%s|%s|%s|%s\\n", said(answer_of<Shapes>("a_list", Result<Shapes>(shapes))).c_str(),
              said(answer_of<Steps>("a_steps", Result<Steps>(Steps{{a::Step{{.source = "name", .fills = {{"b"}}}},
                                                                      a::Step{{.source = "name", .fills = {{"c", "z"}}}}}}))).c_str(),
              said(answer_of<Steps>("a_steps", Result<Steps>(Steps{{a::Step{{.source = "tag", .tag = "t", .fills = {{"b"}}}}}}))).c_str(),
              said(answer_of<a::Step>("a_steps", Result<a::Step>(a::Step{{.source = "disk"}}))).c_str(),
              said(answer_of<Marks>("a_marks", Result<Marks>(Marks{{{{"k", {{a::Point{{.kind = "mid"}}, a::Point{{.kind = "x"}}}}}}}}))).c_str(),
              said(answer_of<Shapes>("a_list", Result<Shapes>(Shapes{{}}))).c_str());
}}
''')
    binary = tmp / "writer_probe"
    # The JSON writer and reader come from the base library, as the peer probe's do.
    run = subprocess.run([CXX, *flags, str(probe), *json_reader, "-lfmt", "-o", str(binary)], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"FAIL the writer probe does not build:\n{run.stderr[:3000]}")
        failed += 1
    else:
        got = subprocess.run([str(binary)], capture_output=True, text=True).stdout.strip()
        want = ('{"marks":{"a":[],"b":[{"x":1.0,"y":2.0,"label":null,"kind":"mid"}]},"angle":0.35,'
                '"tallies":[["card",3]]}|{"marks":{},"angle":null,"tallies":[]}|["uuid:1",null]|'
                '{"names":{"a":[],"b":["x"]}}|`a`: invalid type: integer `1`, expected a string|'
                '{"spans":[[0.35,2.0]]}|invalid length 1, expected struct ASpan with 2 elements|'
                'invalid length 3, expected struct ASpan with 2 elements|invalid type: map, expected struct ASpan|'
                'invalid type: sequence, expected struct ADoc|read\n'
                "a_list answered `edge` in `[0].corners[1].kind`, which is not one of its described texts (`corner`, "
                "`mid`)|a_steps answered `z` in `[1].fills[1]`, which is not one of its described texts (`b`, `c`)|"
                '[{"source":"tag","tag":"t","fills":["b"]}]|a_steps answered `disk` in `source`, which is not one of '
                "its described texts (`tag`, `name`)|a_marks answered `x` in `[k][1].kind`, which is not one of its "
                "described texts (`corner`, `mid`)|null")
        if got != want:
            print(f"FAIL the writers wrote {got!r}, not {want!r}")
            failed += 1
    for needle in ('export type AStep = {\n  fills: ("b" | "c")[];\n  spare?: "x"[];\n} & (\n'
                   '  | { source: "tag"; tag: string; }\n  | { source: "name"; tag?: string; }\n);',
                   '  | { turn?: "left"; why?: string; }\n  | { turn: "right"; why: string; }\n);', "a_run: command<{", "a_list: command<Record<string, never>, AShape[] | null>()",
                   "a_marks: command<Record<string, never>, Record<string, APoint[]>>()",
                   "a_ids: command<Record<string, never>, (string | null)[]>()",
                   "a_tallies: command<Record<string, never>, ATally[]>()",
                   'a_scope: command<Record<string, never>, "job" | "global">()',
                   "export type ATally = [string, number];", "marks: Record<string, APoint[]>;",
                   "export type ASent = {\n  tilt: number;\n};",
                   "export type APatch = {\n  title?: string | null;\n  size?: number | null;\n};",
                   'a_outcome: command<({ status: "done"; rowCount: number; why?: string; } '
                   '| { status: "error"; rowCount?: number; why: string; }), null>()',
                   "angle: number | null;",
                   "a_note: command<Record<string, never>, string | null>()",
                   "a_done: command<Record<string, never>, null>()"):
        if needle not in text:
            print(f"FAIL the interface types lack {needle}")
            failed += 1
    # The page's compiler holds it to a key another field's text makes required.
    tsc = ROOT / "ui" / "node_modules" / ".bin" / "tsc"
    (tmp / "uses.ts").write_text('''import type { AMove, AStep } from "./good";
export const steps: AStep[] = [{ source: "tag", tag: "t", fills: [] }, { source: "name", fills: ["b"] }];
// @ts-expect-error a tag step without its tag
export const untagged: AStep = { source: "tag", fills: [] };
export const moves: AMove[] = [{ next: null }, { turn: "left", next: "right" }, { turn: "right", why: "wall", next: null }];
// @ts-expect-error a right turn without its why
export const unexplained: AMove = { turn: "right", next: null };
''')
    run = subprocess.run(["node", str(tsc), "--noEmit", "--strict", "--target", "es2022", "--module", "esnext",
                          "--moduleResolution", "bundler", str(tmp / "uses.ts")], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"FAIL the page's types of keys another field makes required:\n{run.stdout[:3000]}{run.stderr[:1000]}")
        failed += 1
    if not re.search(r"a_run: command<\{.*\}, APoint>\(\)", text):
        print("FAIL a_run's answer is not APoint in the interface types")
        failed += 1
    # One C++ enum in two families: each family's header writes its conversions, and a source that
    # includes both builds; described there with other texts, it is refused naming both files.
    two = tmp / "two" / "src"
    for fam, d in (("a", GOOD), ("b", TWO)):
        (two / "features" / fam).mkdir(parents=True)
        (two / "features" / fam / "commands.json").write_text(json.dumps(d))
    (two / "folder_order.txt").write_text("")
    gen_b = tmp / "gen" / "contract" / "features" / "b" / "records.h"
    run = subprocess.run([sys.executable, GEN, "records", str(two / "features/b/commands.json"), str(gen_b)],
                         capture_output=True, text=True)
    both = tmp / "both.cpp"
    both.write_text(f'#include "{gen / "records.h"}"\n#include "{gen_b}"\n'
                    "static_assert(sizeof(tvl::enum_text(tvl::a::Turn::Right)) > 0);\n"
                    "auto leg = tvl::from_json<tvl::b::Leg>(tvl::Json::object());\n"
                    "static_assert(std::is_same_v<decltype(tvl::b::Track::points), std::vector<tvl::a::Point>>);\n"
                    "auto track = tvl::from_json<tvl::b::Track>(tvl::Json::object());\n"
                    "auto track_text = tvl::b::to_json(tvl::b::Track{});\n")
    built = run.returncode == 0 and subprocess.run([CXX, *flags, "-fsyntax-only", str(both)], capture_output=True,
                                                   text=True)
    if not built or built.returncode != 0:
        print(f"FAIL one enum in two families does not build:\n{run.stderr}{built.stderr[:3000] if built else ''}")
        failed += 1
    # Its own header alone brings the other family's (the one above is included first there).
    alone = tmp / "alone.cpp"
    alone.write_text(f'#include "{gen_b}"\nauto track = tvl::from_json<tvl::b::Track>(tvl::Json::object());\n')
    alone_run = subprocess.run([CXX, *flags, "-fsyntax-only", str(alone)], capture_output=True, text=True)
    if alone_run.returncode != 0 or 'contract/features/a/records.h"' not in (gen_b.read_text() if gen_b.exists() else ""):
        print(f"FAIL a record of another family is not brought by its header:\n{alone_run.stderr[:3000]}")
        failed += 1
    # A record of another family that is never read cannot be held by one that is.
    never = copy.deepcopy(TWO)
    never["records"]["BTrack"]["fields"].append({"name": "edit", "cpp": "AEdit", "nullable": True})
    (two / "features/b/commands.json").write_text(json.dumps(never))
    run = subprocess.run([sys.executable, GEN, "records", str(two / "features/b/commands.json"), str(tmp / "b_never.h")],
                         capture_output=True, text=True)
    if run.returncode == 0 or "record BTrack.edit: AEdit (of features/a) is never read" not in run.stderr:
        print(f"FAIL a never-read record of another family is held: exit {run.returncode}:\n{run.stderr}")
        failed += 1
    other = copy.deepcopy(TWO)
    other["records"]["BLeg"]["fields"][0]["enum"] = ["left", "rite"]
    (two / "features/b/commands.json").write_text(json.dumps(other))
    for mode in (["records", str(two / "features/a/commands.json"), str(tmp / "a_records.h")],
                 ["ts", str(two), str(tmp / "two.ts")]):
        run = subprocess.run([sys.executable, GEN] + mode, capture_output=True, text=True)
        if (run.returncode == 0 or "a::Turn is described with other texts or enumerators in" not in run.stderr
                or str(two / "features/a/commands.json") not in run.stderr
                or str(two / "features/b/commands.json") not in run.stderr):
            print(f"FAIL one enum described two ways in two families ({mode[0]}): exit {run.returncode}:\n{run.stderr}")
            failed += 1
sys.exit(1 if failed else 0)
