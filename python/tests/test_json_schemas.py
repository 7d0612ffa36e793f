"""The documents of `quenza info --json` and `quenza formats --json` against their published
schemas (tools/quenza/schema), on files of every kind the readers open."""

import copy
import json
import pathlib

import jsonschema
import pytest

from conftest import CSV_FILES, CSV_UNREADABLE, DEMO_FILES, DM_FILES, DM_UNREADABLE, json_images

SCHEMA_DIR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "quenza" / "schema"


def validator(name):
    path = SCHEMA_DIR / name
    if not path.is_file():
        pytest.fail(f"missing schema {path}")
    schema = json.loads(path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


@pytest.fixture(scope="module")
def info_schema():
    return validator("info.schema.json")


@pytest.fixture(scope="module")
def formats_schema():
    return validator("formats.schema.json")


def errors_of(schema, document):
    return [f"{'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
            for e in schema.iter_errors(document)]


def assert_valid(schema, document, what):
    errors = errors_of(schema, document)
    assert not errors, f"{what} does not follow its schema:\n" + "\n".join(errors[:10])


def info_json(quenza_run, path, *options):
    return json.loads(quenza_run("info", path, "--json", *options).stdout)


@pytest.fixture(scope="module")
def every_file(demo_dir, testdata):
    """Every file a reader opens: what the demo writes, and the real DM and CSV files."""
    return ([demo_dir / name for name in DEMO_FILES] + [testdata / "dm" / name for name in DM_FILES]
            + [testdata / "csv" / name for name in CSV_FILES])


@pytest.mark.parametrize("checksum", [False, True], ids=["plain", "checksum"])
def test_info_of_every_file_follows_the_schema(info_schema, quenza_run, every_file, checksum):
    kinds = set()
    for path in every_file:
        document = info_json(quenza_run, path, *(["--checksum"] if checksum else []))
        assert_valid(info_schema, document, f"info --json{' --checksum' if checksum else ''} of {path.name}")
        assert document["schemaVersion"] == 1
        checked = json_images(document) if document["view"] != "data-frame" else [document]
        assert all(("sha256" in d) == checksum for d in checked), path.name
        kinds.add(document["view"])
    assert kinds == {"image", "multi-image", "lod", "data-frame"}


def test_info_by_content_and_by_option_follows_the_schema(info_schema, quenza_run, demo_dir, tmp_path):
    unnamed = tmp_path / "grey-zip"
    unnamed.write_bytes((demo_dir / "grey-zip.km").read_bytes())
    by_content = info_json(quenza_run, unnamed)
    assert_valid(info_schema, by_content, "info --json of a file recognised by its content")
    assert by_content["recognisedBy"] == "content"
    by_option = info_json(quenza_run, unnamed, "--format", "KM")
    assert_valid(info_schema, by_option, "info --json --format KM")
    assert by_option["recognisedBy"] == "option"


def test_info_json_prints_nothing_it_cannot_describe(quenza_run, demo_dir, testdata):
    # --depth is for the plain description: refused as a usage error, before any output.
    refused = quenza_run("info", demo_dir / "grey-zip.km", "--json", "--depth", "1", check=False)
    assert refused.returncode == 2
    assert refused.stdout == ""
    for path in (testdata / "dm" / DM_UNREADABLE, testdata / "csv" / CSV_UNREADABLE):
        failed = quenza_run("info", path, "--json", check=False)
        assert failed.returncode == 1, path.name
        assert failed.stdout == "", path.name


def test_formats_follows_the_schema(formats_schema, quenza_run, tmp_path):
    document = json.loads(quenza_run("formats", "--json").stdout)
    assert_valid(formats_schema, document, "formats --json")
    assert document["schemaVersion"] == 1
    assert {"KM", "CSV", "DM", "VXT", "RAW", "TARNIS_6"} <= {f for p in document["plugins"] for f in p["formats"]}

    only = json.loads(quenza_run("formats", "--json", "--format", "KM").stdout)
    assert_valid(formats_schema, only, "formats --json --format KM")
    assert [p["formats"] for p in only["plugins"]] == [["KM"]]

    # A library that cannot be loaded is listed among the failures.
    (tmp_path / "libquenza-broken.so").write_bytes(b"not a library")
    with_failure = json.loads(quenza_run("formats", "--json", "--plugin-path", tmp_path).stdout)
    assert_valid(formats_schema, with_failure, "formats --json with a broken library")
    assert [f["library"] for f in with_failure["failures"]] == [str(tmp_path / "libquenza-broken.so")]


def test_documents_that_break_the_schemas_are_refused(info_schema, formats_schema, quenza_run, demo_dir):
    info = info_json(quenza_run, demo_dir / "labels-gzip.vxt", "--checksum")
    assert_valid(info_schema, info, "info --json of labels-gzip.vxt")
    broken = {
        "no schemaVersion": lambda d: d.pop("schemaVersion"),
        "another schemaVersion": lambda d: d.update(schemaVersion=2),
        "an unknown kind": lambda d: d.update(view="volume"),
        "a key of no kind": lambda d: d.update(frames=[]),
        "a level without its shape": lambda d: d["levels"][0].pop("shape"),
        "a negative extent": lambda d: d["levels"][0]["shape"].__setitem__(0, -1),
        "a checksum that is not hex": lambda d: d["levels"][0].update(sha256="not a checksum"),
        "a metadata node without children": lambda d: d["levels"][0]["metadata"].pop("children"),
    }
    for what, damage in broken.items():
        document = copy.deepcopy(info)
        damage(document)
        assert errors_of(info_schema, document), f"info document with {what} accepted"

    formats = json.loads(quenza_run("formats", "--json").stdout)
    assert_valid(formats_schema, formats, "formats --json")
    broken = {
        "no schemaVersion": lambda d: d.pop("schemaVersion"),
        "an unknown top-level key": lambda d: d.update(formats=[]),
        "a plug-in without its name": lambda d: d["plugins"][0].pop("name"),
        "an api that is not a number": lambda d: d["plugins"][0].update(api="6"),
        "an option without its name": lambda d: d["plugins"][0].update(options=[{"type": "integer"}]),
        "a failure without its error": lambda d: d["failures"].append({"library": "libx.so"}),
    }
    for what, damage in broken.items():
        document = copy.deepcopy(formats)
        damage(document)
        assert errors_of(formats_schema, document), f"formats document with {what} accepted"

    # What a plug-in's description adds to its entry stays valid.
    extended = copy.deepcopy(formats)
    extended["plugins"][0]["somethingNew"] = {"any": "thing"}
    assert_valid(formats_schema, extended, "formats --json with a plug-in entry extended")
