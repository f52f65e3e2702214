"""The Russian catalogue covers every key of the sources.

The keys are extracted afresh with scripts/update-po (the same xgettext
runs that make po/tovik_vigil.pot), so a message added to the C++ or Python
sources fails here until po/ru.po translates it."""
import ast
import re
import subprocess
from collections import namedtuple

import pytest

from world import TOP

RU = TOP / "po" / "ru.po"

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


def test_every_key_of_the_sources_is_translated(template):
    keys = {e.msgid for e in entries(template)}
    # The extraction reaches the C++ entry, the administration module and
    # the parser's help texts and argparse's own.
    assert {"Run the utility as superuser.", "Unknown event ID", "usage: ",
            "show this help message and exit"} <= keys
    assert problems(RU, template) == []


def test_the_catalogue_passes_msgfmt_check(tmp_path):
    proc = subprocess.run(["msgfmt", "--check", "-o", str(tmp_path / "ru.mo"), str(RU)],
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
