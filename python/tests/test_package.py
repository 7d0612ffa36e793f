"""What the package says about itself agrees with the program built beside it."""

import json
import textwrap

import numpy as np
import pytest

import quenza
from conftest import python_subprocess


def test_version_is_the_program_s(quenza_run):
    # "quenza 1.8.0 (revision ...)"
    words = quenza_run("--version").stdout.split()
    assert words[0] == "quenza"
    assert quenza.__version__ == words[1]


def test_formats_agree_with_the_program(quenza_run):
    plugins = {p["name"]: p for p in json.loads(quenza_run("formats", "--json").stdout)["plugins"]}
    got = quenza.formats()
    assert sorted(f["format"] for f in got) == sorted(n for p in plugins.values() for n in p["formats"])
    for entry in got:
        plugin = plugins[entry["plugin"]]
        name = entry["format"]
        assert (entry["version"], entry["library"]) == (plugin["version"], plugin["library"])
        # Every extension the plug-in maps to this format, and no other.
        assert set(entry["extensions"]) == {e for e, f in plugin["extensions"].items() if f == name}
        assert (entry["read"], entry["write"]) == (name in plugin["read"], name in plugin["write"])
        assert entry["options"] == (plugin["options"] if entry["write"] else [])
        assert all(s["format"] == name for s in entry["signatures"])
        assert len(entry["signatures"]) == sum(s["format"] == name for s in plugin["signatures"])


def test_formats_hold_every_format_the_package_reads_and_writes():
    by_name = {f["format"]: f for f in quenza.formats()}
    for name in ("KM", "CSV", "DM", "TARNIS_6", "VXT"):
        assert by_name[name]["read"], name
    for name in ("KM", "CSV", "TARNIS_6", "VXT", "RAW"):
        assert by_name[name]["write"], name
    assert not by_name["DM"]["write"]
    assert not by_name["RAW"]["read"]
    assert by_name["DM"]["extensions"] == ["dm3", "dm4"]


def test_public_names_exist():
    for name in quenza.__all__:
        assert hasattr(quenza, name), name
    assert issubclass(quenza.InvalidArgument, quenza.Error)
    assert issubclass(quenza.InvalidArgument, ValueError)
    assert issubclass(quenza.UnsupportedFormat, quenza.Error)


# A 2-D image written as VXT makes the plug-in warn that it becomes a volume.
_WRITE_2D_VXT = """
import os, sys, tempfile
import numpy as np
import quenza
{setup}
folder = tempfile.mkdtemp()
quenza.write(os.path.join(folder, "flat.vxt"), np.zeros((3, 4), np.uint8))
print("written")
"""


@pytest.mark.parametrize("level, warns", [("warning", True), ("off", False), ("error", False)])
def test_log_level_decides_whether_plugins_warn(level, warns):
    result = python_subprocess(_WRITE_2D_VXT.format(setup=f"quenza.set_log_level({level!r})"))
    assert result.returncode == 0, result.stderr
    assert "written" in result.stdout
    output = result.stdout + result.stderr
    assert ("[warning]" in output) == warns, output


def test_log_level_is_refused_once_the_plugins_are_loaded():
    code = textwrap.dedent("""
        import quenza
        quenza.formats()
        try:
            quenza.set_log_level("off")
        except RuntimeError:
            print("refused")
    """)
    result = python_subprocess(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"


def test_unknown_log_level_is_a_value_error():
    with pytest.raises(ValueError):
        quenza.set_log_level("loud")


def test_writer_options_are_listed_and_checked(tmp_path):
    by_name = {f["format"]: f for f in quenza.formats()}
    km = {o["name"]: o for o in by_name["KM"]["options"]}
    assert km["compressor"]["values"] == ["RAW", "RLE", "ZIP", "AUTO"] and km["compressor"]["default"] == "AUTO"
    assert (km["zipLevel"]["type"], km["zipLevel"]["minimum"], km["zipLevel"]["maximum"]) == ("integer", 1, 9)
    assert [o["name"] for o in by_name["VXT"]["options"]] == ["tileSize", "compressor", "compressionLevel", "histogram"]
    assert by_name["TARNIS_6"]["options"] == [] and by_name["DM"]["options"] == []
    with pytest.raises(quenza.InvalidArgument, match='no option "level"; its options are compressor'):
        quenza.write(tmp_path / "x.km", np.zeros((2, 3, 4), np.uint8), level=3)
    with pytest.raises(quenza.InvalidArgument, match="takes no option"):
        quenza.write(tmp_path / "x.im6", np.zeros((2, 3, 4), np.uint8), compressor="ZIP")
    assert list(tmp_path.iterdir()) == []
