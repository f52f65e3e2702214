"""The manual page tovik-vigil(8)."""
import json
import re
import subprocess

from world import TOP

PAGE = TOP / "man" / "tovik-vigil.8"


def test_groff_reports_nothing():
    proc = subprocess.run(["groff", "-ww", "-z", "-man", str(PAGE)],
                          capture_output=True, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")


def test_every_option_of_the_parser_has_an_entry(world):
    """Each option string of the parser is a tag of the OPTIONS section."""
    listed = world.python("""
        import json
        from tovik_vigil.arg_parser import create_argument_parser
        print(json.dumps([s for a in create_argument_parser()._actions
                          for s in a.option_strings]))
    """)
    assert listed.status == 0, listed
    options = json.loads(listed.out)
    text = PAGE.read_text(encoding="utf-8")
    section = re.split(r"\n\.S[HS] ", text.split("\n.SH OPTIONS\n")[1])[0]
    tags = [line for prev, line in zip(section.splitlines(), section.splitlines()[1:])
            if prev == ".TP"]
    documented = {m.replace("\\-", "-") for tag in tags
                  for m in re.findall(r"(?<![\w\\])((?:\\-){1,2}[A-Za-z][\w\\-]*)", tag)}
    assert sorted(set(options) - documented) == []
