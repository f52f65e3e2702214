"""Shell completion of tovik-vigil, through argcomplete.

Loaded only when bash's completion function started the process (the
variable _ARGCOMPLETE is set): every other run is spared argcomplete and the
subprocess module that it loads. `autocomplete(parser)` answers the request
and ends the process.

Options are offered only while they can still be combined with what the
line holds (arg_parser.CONFLICTS); an option already given is offered again
only when it may be repeated (-E, -G).
"""
import argparse

import argcomplete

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
        given = {a.dest for a in parser._actions
                 if a.option_strings and _given(getattr(namespace, a.dest, None))}
        if action.dest in given:
            # The class the action had before argcomplete wrapped it.
            return issubclass(getattr(action, "_orig_class", type(action)), _REPEATABLE)
        return not any(arg_parser.conflicts(action.dest, field) for field in given)


_finder = _Finder()


def autocomplete(parser):
    """Answers the shell's completion request for `parser` and ends the
    process (argcomplete's exit)."""
    _finder(parser)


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


def properties_names(action, parser, parsed_args):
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
