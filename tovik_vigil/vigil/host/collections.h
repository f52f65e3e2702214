// Collections as the interpreter has them: membership, sorting, and the
// recursion limit of walks over nested values.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::host {

/// `item in collection`, with the same result (and the same calls of
/// __eq__, in the same order) for every kind of collection. A list of str
/// searched for a str is the common answer of a registry: there, elements
/// whose cached hash differs from the item's cannot be equal to it and are
/// passed over without comparing their characters.
bool contains(py::handle collection, py::handle item);

/// sorted(iterable): a new list in ascending order.
py::list sorted(py::handle iterable);

/// One level of a recursive walk over nested values, counted against the
/// interpreter's recursion limit: a value that contains itself ends in
/// RecursionError, as a walk written in Python would, not in a stack overflow.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  void operator=(const RecursionGuard&) = delete;
};

}  // namespace tovik::host
