"""The Russian catalogues cover every key of the sources and of the manual
page.

The keys are extracted afresh with scripts/update-po (the same xgettext
runs that make po/tovik_vigil.pot) and with po4a from man/tovik-vigil.8, so
a message added to the C++ or Python sources fails here until po/ru.po
translates it, and a paragraph added to the manual page until
po/man/ru.po does."""
import ast
import re
import subprocess
from collections import namedtuple

import pytest

from world import BUILD, TOP

RU = TOP / "po" / "ru.po"
MAN_RU = TOP / "po" / "man" / "ru.po"

Entry = namedtuple("Entry", "msgid plural msgstrs flags")


def entries(path):
    """The active entries of a PO file, the header left out."""
    found = []
    for chunk in re.split(r"\n[ \t]*\n", path.read_text(encoding="utf-8")):
        fields, flags, field = {}, set(), None
        for line in chunk.splitlines():
            if line.startswith("#,"):
                flags |= {flag.strip() for flag in line[2:].split(",")}
            elif line.startswith('"'):
                fields[field] += ast.literal_eval(line)
            elif line and not line.startswith("#"):
                field, _, text = line.partition(" ")
                fields[field] = ast.literal_eval(text)
        if fields.get("msgid"):
            msgstrs = [fields[f] for f in sorted(fields) if f.startswith("msgstr")]
            found.append(Entry(fields["msgid"], fields.get("msgid_plural"), msgstrs, flags))
    return found


def plural_forms(path):
    header = path.read_text(encoding="utf-8").split("\n\n")[0]
    return int(re.search(r"nplurals=(\d+);", header).group(1))


def problems(catalogue, template):
    """(key, problem) for every key of `template` that `catalogue` lacks,
    leaves untranslated or marks fuzzy."""
    translated = {(e.msgid, e.plural): e for e in entries(catalogue)}
    forms = plural_forms(catalogue)
    found = []
    for key in entries(template):
        entry = translated.get((key.msgid, key.plural))
        if entry is None:
            found.append((key.msgid, "missing"))
        elif "fuzzy" in entry.flags:
            found.append((key.msgid, "fuzzy"))
        elif not all(entry.msgstrs) or len(entry.msgstrs) != (forms if key.plural else 1):
            found.append((key.msgid, "untranslated"))
    return found


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    """The keys of the sources as they are now."""
    pot = tmp_path_factory.mktemp("po") / "tovik_vigil.pot"
    proc = subprocess.run(["bash", str(TOP / "scripts" / "update-po"), "--template", str(pot)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return pot


@pytest.fixture(scope="module")
def man_template(tmp_path_factory):
    """The keys of the manual page as it is now, extracted by po4a with the
    options of po/man/po4a.cfg into a directory of the test's own."""
    work = tmp_path_factory.mktemp("man-po")
    config = (TOP / "po/man/po4a.cfg").read_text(encoding="utf-8")
    config = re.sub(r"^\[po4a_paths\] .*$", f"[po4a_paths] {work}/man.pot $lang:{work}/$lang.po",
                    config, flags=re.M)
    config = re.sub(r"^\[type: man\] (\S+) .*$", rf"[type: man] {TOP}/\1 $lang:{work}/$lang.8",
                    config, flags=re.M)
    (work / "po4a.cfg").write_text(config, encoding="utf-8")
    proc = subprocess.run(["po4a", "--no-translations", str(work / "po4a.cfg")],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return work / "man.pot"


def test_every_paragraph_of_the_manual_page_is_translated(man_template):
    keys = {e.msgid for e in entries(man_template)}
    assert {"SEE ALSO", "B<-V>, B<--version>"} <= keys
    assert problems(MAN_RU, man_template) == []


def test_every_key_of_the_sources_is_translated(template):
    keys = {e.msgid for e in entries(template)}
    # The extraction reaches the C++ entry, the administration module and
    # the parser's help texts and argparse's own.
    assert {"Run the utility as superuser.", "Unknown event ID", "usage: ",
            "show this help message and exit"} <= keys
    assert problems(RU, template) == []


@pytest.mark.parametrize("catalogue", [RU, MAN_RU], ids=["messages", "manual"])
def test_the_catalogue_passes_msgfmt_check(tmp_path, catalogue):
    proc = subprocess.run(["msgfmt", "--check", "-o", str(tmp_path / "ru.mo"), str(catalogue)],
                          capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")


@pytest.mark.parametrize("key, fault, edit", [
    ("Unknown event ID", "missing",
     lambda text: text.replace('msgid "Unknown event ID"', 'msgid "Unknown event"')),
    ("Unknown event ID", "untranslated",
     lambda text: re.sub(r'(msgid "Unknown event ID"\nmsgstr )".*"', r'\1""', text)),
    ("Unknown event ID", "fuzzy",
     lambda text: text.replace('msgid "Unknown event ID"', '#, fuzzy\nmsgid "Unknown event ID"')),
    ("expected %s argument", "untranslated",
     lambda text: re.sub(r'(msgid_plural "expected %s arguments"\n(?:msgstr\[[01]\] ".*"\n){2}'
                         r'msgstr\[2\] )".*"', r'\1""', text)),
], ids=["missing", "untranslated", "fuzzy", "plural-form-empty"])
def test_a_faulty_catalogue_is_caught(template, tmp_path, key, fault, edit):
    faulty = tmp_path / "ru.po"
    faulty.write_text(edit(RU.read_text(encoding="utf-8")), encoding="utf-8")
    assert problems(faulty, template) == [(key, fault)]


def test_a_faulty_manual_catalogue_is_caught(man_template, tmp_path):
    faulty = tmp_path / "ru.po"
    faulty.write_text(re.sub(r'(msgid "SEE ALSO"\nmsgstr )".*"', r'\1""',
                             MAN_RU.read_text(encoding="utf-8")), encoding="utf-8")
    assert problems(faulty, man_template) == [("SEE ALSO", "untranslated")]


@pytest.mark.parametrize("env", [
    {"locale": "ru_RU.UTF-8"},
    {"locale": "en_US.UTF-8", "LANGUAGE": "ru"},
], ids=["LC_ALL=ru_RU", "LANGUAGE=ru"])
def test_the_build_tree_speaks_its_own_catalogue(world, env):
    """Runs from the build tree, as the demo and the tests make them, take
    the messages from the catalogue that the build compiled, before
    anything is installed."""
    world.group("files").event("files", "file-opened")
    result = world.run("-E", "nosuch", **env)
    assert (result.status, result.out) == (0, "Неизвестный идентификатор события: nosuch\n")


def test_the_product_binds_the_catalogue_directory_of_its_prefix(world, tmp_path):
    """Without the stand-ins' sitecustomize the build tree's modules bind
    the domain where the build installs the catalogue (below the prefix
    /usr), whichever module is loaded first."""
    platform = tmp_path / "platform"
    platform.mkdir()
    for name in ("tovik_events.py", "tovik_event_config_manager"):
        (platform / name).symlink_to(TOP / "standins" / name)
    for module in ("tovik_vigil.vigil", "tovik_vigil.main"):
        result = world.python(f"""
            import gettext
            import {module}
            print(gettext.bindtextdomain("tovik_vigil"), gettext.textdomain())
        """, PYTHONPATH=f"{BUILD / 'python'}:{platform}", TOVIK_WORLD="")
        assert (result.status, result.out) == (0, "/usr/share/locale tovik_vigil\n"), result
