// The VALUEs of --properties that are not data the configuration can hold,
// refused before anything is stored. Each check gives the reason (a
// translated text) for the message "Invalid VALUE: VALUE (REASON)", or None.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik {

/// How deep arrays and objects may nest in a VALUE.
constexpr int kMaxValueDepth = 100;

/// The VALUE text nests arrays and objects deeper than kMaxValueDepth: the
/// reason, found without parsing (the reader would recurse once per level;
/// about 990 levels stored would break every later read of the
/// configuration). Sets *not_json instead when the text is deeper but its
/// brackets never close: then it is no JSON at all.
py::object nesting_refusal(py::handle value, bool* not_json);

/// True when the parsed `value`, or any value inside it, is a real that is
/// not finite: NaN or an infinity, which no JSON reader but Python's takes.
bool holds_non_finite(py::handle value);

/// The parsed VALUE holds NaN or an infinity (which no JSON reader but
/// Python's takes), or is given to the parameter "enabled" of the section ""
/// as anything but the text "0" or "1" (the only states the registry
/// stores).
py::object value_refusal(py::handle section, py::handle parameter,
                         py::handle json_value);

/// A text in the parsed VALUE, a member name included, holds a lone
/// surrogate (a "\ud800" escape alone), which is no character and cannot be
/// written as UTF-8.
py::object text_refusal(py::handle json_value);

}  // namespace tovik
