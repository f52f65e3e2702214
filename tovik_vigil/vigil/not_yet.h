// Placeholder for operations whose behaviour has not landed yet.
#pragma once
#include <pybind11/pybind11.h>

[[noreturn]] inline void not_yet(const char* name) {
  PyErr_SetString(PyExc_NotImplementedError, name);
  throw pybind11::error_already_set();
}
