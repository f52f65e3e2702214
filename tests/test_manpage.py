"""The manual page tovik-vigil(8), in English and, translated from it with
po4a by the build, in Russian."""
import json
import re
import subprocess

import pytest

from world import BUILD, TOP

PAGE = TOP / "man" / "tovik-vigil.8"
RU_PAGE = BUILD / "man" / "ru" / "tovik-vigil.8"
PAGES = [pytest.param(PAGE, "OPTIONS", id="en"), pytest.param(RU_PAGE, "ПАРАМЕТРЫ", id="ru")]

SECTIONS = {
    PAGE: ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION CHECK", "AUDIT TRAIL",
           "SAFEGUARDS", "JSON OUTPUT", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES",
           "SEE ALSO"],
    RU_PAGE: ["ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ПРОВЕРКА КОНФИГУРАЦИИ",
              "ЖУРНАЛ ИЗМЕНЕНИЙ", "МЕРЫ ЗАЩИТЫ", "ВЫВОД JSON", "КОД ЗАВЕРШЕНИЯ", "ОКРУЖЕНИЕ",
              "ФАЙЛЫ", "ПРИМЕРЫ", "СМОТРИТЕ ТАКЖЕ"],
}
SEE_ALSO = ("ansible-doc(1), ansible-playbook(1), less(1), systemctl(1), audit.rules(7), "
            "auditctl(8), auditd(8), ausearch(8), augenrules(8), syslog-ng(8)")


@pytest.mark.parametrize("page, _", PAGES)
def test_groff_reports_nothing(page, _):
    proc = subprocess.run(["groff", "-ww", "-z", "-K", "utf8", "-Tutf8", "-man", str(page)],
                          capture_output=True, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")


def render(page, lang):
    """The page as `man -l` shows it to a user of the locale `lang`."""
    proc = subprocess.run(["man", "-l", str(page)],
                          env={"PATH": "/usr/bin:/bin", "LANG": lang, "MANPAGER": "cat",
                               "MANWIDTH": "80"},
                          capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, ""), proc
    return proc.stdout


@pytest.mark.parametrize("page, lang", [(PAGE, "C.UTF-8"), (RU_PAGE, "ru_RU.UTF-8")],
                         ids=["en", "ru"])
def test_man_renders_the_page(page, lang):
    text = render(page, lang)
    headings = [line for line in text.splitlines() if re.match(r"\S", line)]
    assert headings[1:-1] == SECTIONS[page]
    assert headings[0].startswith("TOVIK-VIGIL(8) ")
    assert "tovik-vigil 1.0.0" in headings[-1]
    see_also = text.split(f"\n{SECTIONS[page][-1]}\n", 1)[1]
    assert " ".join(see_also.split()).startswith(SEE_ALSO)


def test_the_russian_page_is_russian():
    text = " ".join(render(RU_PAGE, "ru_RU.UTF-8").split())
    assert ("-V, --version Вывести название и версию утилиты, например «tovik-vigil 1.0.0», "
            "и завершиться с кодом 0.") in text
    assert "сообщается «Запустите утилиту от имени суперпользователя.»" in text
    assert "B<" not in text and "I<" not in text


def test_the_environment_tells_how_less_changes_the_pager():
    section = render(PAGE, "C.UTF-8").split("\nENVIRONMENT\n")[1]
    # A word that the renderer hyphenated at the end of a line, whole again.
    text = " ".join(re.sub("\u2010\n *", "", section).split())
    assert "LESS Options for the pager less(1)" in text
    assert "When LESS is not set, the utility starts the pager with LESS=FRX" in text
    assert "A LESS that is set, even to the empty text, is left as it is." in text
    assert "When the shell finds no less (status 127" in text
    for variable in ("LANGUAGE", "LC_ALL", "LANG"):
        assert f" {variable}" in text


@pytest.mark.parametrize("page, options_heading", PAGES)
def test_every_option_of_the_parser_has_an_entry(world, page, options_heading):
    """Each option string of the parser is a tag of the OPTIONS section."""
    listed = world.python("""
        import json
        from tovik_vigil.arg_parser import create_argument_parser
        print(json.dumps([s for a in create_argument_parser()._actions
                          for s in a.option_strings]))
    """)
    assert listed.status == 0, listed
    options = json.loads(listed.out)
    assert "--version" in options
    text = page.read_text(encoding="utf-8")
    section = re.split(r"\n\.S[HS] ", text.split(f"\n.SH {options_heading}\n")[1])[0]
    tags = [line for prev, line in zip(section.splitlines(), section.splitlines()[1:])
            if prev.rstrip() == ".TP"]
    # Font changes (\fB...\fP, as po4a writes them) are no part of a name.
    documented = {m.replace("\\-", "-") for tag in tags
                  for m in re.findall(r"(?<![\w\\])((?:\\-){1,2}[A-Za-z][\w\\-]*)",
                                      re.sub(r"\\f[BIRP]", " ", tag))}
    assert sorted(set(options) - documented) == []
