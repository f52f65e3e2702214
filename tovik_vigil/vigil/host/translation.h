// Translation of the messages through the interpreter's gettext, in the
// domain "tovik_vigil".
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik {

/// The gettext lookup of `message` in the domain "tovik_vigil"; the English
/// text is the catalogue key.
py::str _(const char* message);

/// The gettext lookup of the plural form for `n` of `singular`/`plural`.
py::str ngettext(const char* singular, const char* plural, long n);

}  // namespace tovik

/// Marks a catalogue key that is translated later, where it is used.
#define N_(text) text
