// Texts of the interpreter as UTF-8 bytes, and back: what libaudit, the
// audit trail and the rule texts take.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace tovik {

/// str(text) as UTF-8 bytes, lone surrogates kept as their three-byte forms.
std::string utf8_of(py::handle text);
/// The text of UTF-8 `bytes`, three-byte forms of surrogates taken back.
py::str from_utf8(const std::string& bytes);

}  // namespace tovik
