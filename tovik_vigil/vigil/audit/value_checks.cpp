// The VALUEs of --properties that are refused whatever the event: too deep,
// not numbers, no characters, or no state.
#include "audit/value_checks.h"

#include <cmath>
#include <string_view>

#include "host/collections.h"
#include "host/translation.h"

namespace tovik {
namespace {

// The deepest nesting of arrays and objects in the JSON text `text`, with
// the brackets inside strings left out; *balanced tells whether every
// bracket closes and none closes before it opened.
int deepest_nesting(std::string_view text, bool* balanced) {
  int depth = 0, deepest = 0;
  bool in_string = false, ok = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. A backslash at the very
      // end moves i past the size, the loop stops inside the string, and the text counts as
      // unbalanced.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      // The failure has to be remembered: "][" ends at depth 0 again, yet its first bracket closes
      // nothing.
      if (--depth < 0) ok = false;
    }
  }
  *balanced = ok && depth == 0 && !in_string;
  return deepest;
}

// Lets Python try the UTF-8 conversion, which fails with UnicodeEncodeError on a surrogate. Any
// other error, such as lack of memory, is passed on.
bool is_lone_surrogate_text(py::handle text) {
  if (PyUnicode_AsUTF8AndSize(text.ptr(), nullptr) != nullptr) return false;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
    throw py::error_already_set();
  // The error was only the answer to the question; left pending, it would surface in a later
  // Python call.
  PyErr_Clear();
  return true;
}

bool holds_lone_surrogate(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return is_lone_surrogate_text(value);
  if (PyList_Check(value.ptr())) {
    for (py::handle item : value)
      if (holds_lone_surrogate(item)) return true;
  } else if (PyDict_Check(value.ptr())) {
    for (auto item : py::reinterpret_borrow<py::dict>(value))
      if (holds_lone_surrogate(item.first) || holds_lone_surrogate(item.second))
        return true;
  }
  return false;
}

}  // namespace

// Goes down through lists and the values of dicts. Keys are not looked at, and whole numbers,
// texts, booleans and None count as finite.
bool holds_non_finite(py::handle value) {
  host::RecursionGuard guard(" in looking for NaN and Infinity");
  if (PyFloat_Check(value.ptr()))
    return !std::isfinite(PyFloat_AS_DOUBLE(value.ptr()));
  if (PyList_Check(value.ptr())) {
    for (py::handle item : value)
      if (holds_non_finite(item)) return true;
  } else if (PyDict_Check(value.ptr())) {
    for (auto item : py::reinterpret_borrow<py::dict>(value))
      if (holds_non_finite(item.second)) return true;
  }
  return false;
}

py::object nesting_refusal(py::handle value, bool* not_json) {
  *not_json = false;
  Py_ssize_t size = 0;
  // The bytes belong to the Python text, so they are valid only while `value` lives.
  const char* bytes = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!bytes) throw py::error_already_set();
  bool balanced = false;
  if (deepest_nesting(std::string_view(bytes, static_cast<size_t>(size)),
                      &balanced) <= kMaxValueDepth)
    return py::none();
  // Balance matters only past the depth limit. The result is None here too, so a caller must read
  // *not_json to tell this case from an accepted text.
  if (!balanced) {
    *not_json = true;
    return py::none();
  }
  return _(N_("arrays and objects nested deeper than {depth} levels"))
      .attr("format")(py::arg("depth") = kMaxValueDepth);
}

py::object value_refusal(py::handle section, py::handle parameter,
                         py::handle json_value) {
  if (holds_non_finite(json_value))
    return _(N_("NaN and Infinity are not JSON numbers"));
  // The type is tested first because the state must be a text: the JSON number 1 and true are
  // refused, "1" is accepted.
  if (py::str("").equal(section) && py::str("enabled").equal(parameter) &&
      !(PyUnicode_Check(json_value.ptr()) &&
        (py::str("0").equal(json_value) || py::str("1").equal(json_value))))
    return _(N_("the state \"enabled\" is the text \"0\" or \"1\""));
  return py::none();
}

py::object text_refusal(py::handle json_value) {
  if (holds_lone_surrogate(json_value))
    return _(N_("a text holds a lone surrogate, which is not valid UTF-8"));
  return py::none();
}

}  // namespace tovik
