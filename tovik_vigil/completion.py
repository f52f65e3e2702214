"""Shell completion of tovik-vigil, through argcomplete.

Loaded only when bash's completion function started the process (the
variable _ARGCOMPLETE is set): every other run is spared argcomplete and the
subprocess module that it loads. `autocomplete(parser)` gives the parser's
options their completers, answers the request and ends the process.

The completers: event and group IDs from the registry (less those already
on the command line), syslog-ng's priority and facility names, the section
and parameter names of the events' configuration for --properties, and file
names for --import and --export. Options are offered only while a command
line that holds them and what the line holds can still pass the option
rules (arg_parser.OPTION_RULES); an option already given is offered again
only when it may be repeated (-E, -G).
"""
import argparse
import functools

import argcomplete
from argcomplete.completers import FilesCompleter

from tovik_vigil import arg_parser

# While it parses the line before the cursor, argcomplete runs only the
# actions that it knows to be free of side effects; the IDs that -E and -G
# (action "extend") already hold reach the completers only when it runs that
# one too.
if argparse._ExtendAction not in argcomplete.safe_actions:
    argcomplete.safe_actions += (argparse._ExtendAction,)

_REPEATABLE = (argparse._ExtendAction, argparse._AppendAction)

# The empty word as the shell reads it.
_EMPTY_WORD = "''"


def _given(value):
    """Given as the entry point counts it: a set flag, a non-empty list or
    text."""
    return bool(value)


@functools.lru_cache(maxsize=None)
def can_pass(given):
    """True when some command line that gives the fields of `given` (a
    frozenset), and perhaps others, passes every rule of
    arg_parser.OPTION_RULES. A broken rule can only be mended by a field
    that it lacks (`unless`): each is tried in turn."""
    broken = arg_parser.broken_rule(given) or arg_parser.broken_rule(given, True)
    return broken is None or any(can_pass(given | {field})
                                 for field in broken.unless if field not in given)


class _Finder(argcomplete.CompletionFinder):
    """argcomplete's finder, which keeps the words of the line for the
    completers and leaves out the options that the line rules out."""

    words = []

    def _get_completions(self, comp_words, cword_prefix, cword_prequote,
                         last_wordbreak_pos):
        self.words = comp_words
        return super()._get_completions(comp_words, cword_prefix, cword_prequote,
                                        last_wordbreak_pos)

    def quote_completions(self, completions, cword_prequote, last_wordbreak_pos):
        # The empty section of --properties: bash takes no empty candidate,
        # so it is offered as the shell writes it, '' (after an opening
        # quote there is no such word to offer). It stands in for a plain
        # word while argcomplete quotes the others and adds the space after
        # a sole candidate.
        if "" not in completions:
            return super().quote_completions(completions, cword_prequote, last_wordbreak_pos)
        if cword_prequote:
            return super().quote_completions([c for c in completions if c], cword_prequote,
                                             last_wordbreak_pos)
        index = completions.index("")
        standing_in = [*completions[:index], "_", *completions[index + 1:]]
        quoted = super().quote_completions(standing_in, cword_prequote, last_wordbreak_pos)
        quoted[index] = _EMPTY_WORD + quoted[index][1:]
        return quoted

    def _action_allowed(self, action, parser):
        if not super()._action_allowed(action, parser):
            return False
        namespace = parser._argcomplete_namespace
        given = frozenset(a.dest for a in parser._actions
                          if a.option_strings and _given(getattr(namespace, a.dest, None)))
        if action.dest in given:
            # The class the action had before argcomplete wrapped it.
            return issubclass(getattr(action, "_orig_class", type(action)), _REPEATABLE)
        return can_pass(given | {action.dest})


_finder = _Finder()


def _registry_completer(query, dest):
    """A completer with the IDs that the registry operation `query` lists,
    less those that the option `dest` already holds on the command line;
    after --audit-rules, the file events only (the option rules refuse
    others). The registry is imported and asked only when a completion
    needs it."""

    def complete(parsed_args=None, **kwargs):
        import tovik_events

        given = set(getattr(parsed_args, dest, None) or ())
        ids = [i for i in getattr(tovik_events, query)() if i not in given]
        if getattr(parsed_args, "audit_rules", False):
            from tovik_vigil.vigil import TovikVigil

            ids = [i for i in ids if i in TovikVigil._TovikVigil__special_events]
        return ids

    return complete


def _names(names):
    """A completer with the fixed `names`."""

    def complete(**kwargs):
        return list(names)

    return complete


def _file_names(prefix, **kwargs):
    """The file and directory names that begin with `prefix`, as bash
    completes them, and "-" (standard input or output) where nothing is
    typed yet."""
    names = FilesCompleter()(prefix, **kwargs)
    return ["-", *names] if prefix == "" else names


def _option_values(action, parser):
    """The values typed so far after the last option string of `action` on
    the line (before the word being completed)."""
    words = _finder.words[1:]
    for i in range(len(words) - 1, -1, -1):
        if _names_action(parser, words[i], action):
            return words[i + 1:]
    return []


def _names_action(parser, word, action):
    """True when `word` is an option string of `action`, or a long one cut
    short that names only it (argparse takes such abbreviations)."""
    if word in action.option_strings:
        return True
    if not word.startswith("--") or len(word) < 3 or word in parser._option_string_actions:
        return False
    matches = {a for option, a in parser._option_string_actions.items()
               if option.startswith(word)}
    return matches == {action}


def _configurations(event_ids):
    """The assembled configuration of each event of `event_ids` that can be
    assembled; the others offer nothing."""
    from tovik_vigil.vigil import TovikVigil

    try:
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
    except (LookupError, OSError, ValueError, TypeError):
        return
    for event_id in dict.fromkeys(event_ids):
        try:
            yield vigil._TovikVigil__get_event_config(event_id)
        except (LookupError, OSError, ValueError, TypeError):
            continue


def properties_names(action, parser, parsed_args, **kwargs):
    """For --properties SECTION PARAMETER VALUE: for SECTION the empty
    section "" (the top level, where most parameters are), then the names of
    the sections (members that are objects); for PARAMETER the members of
    that section ("": the top-level members that are not sections); of the
    events named with -E, in ascending order; nothing for VALUE, nor without
    events."""
    typed = _option_values(action, parser)
    event_ids = getattr(parsed_args, "event_id", None) or []
    if len(typed) > 1 or not event_ids:
        return []
    names = set()
    for config in _configurations(event_ids):
        if not typed:
            names.add("")
            names.update(k for k, v in config.items() if isinstance(v, dict))
        elif typed[0] == "":
            names.update(k for k, v in config.items() if not isinstance(v, dict))
        elif isinstance(config.get(typed[0]), dict):
            names.update(config[typed[0]])
    return sorted(names)


# The completer of each option, by field.
_COMPLETERS = {
    "event_id": _registry_completer("get_event_ids", "event_id"),
    "group_id": _registry_completer("get_group_ids", "group_id"),
    "properties": properties_names,
    "priority": _names(arg_parser.PRIORITIES),
    "facility": _names(arg_parser.FACILITIES),
    "import": _file_names,
    "export": _file_names,
}


def autocomplete(parser):
    """Answers the shell's completion request for `parser` and ends the
    process (argcomplete's exit)."""
    for action in parser._actions:
        if action.dest in _COMPLETERS:
            action.completer = _COMPLETERS[action.dest]
    _finder(parser)
