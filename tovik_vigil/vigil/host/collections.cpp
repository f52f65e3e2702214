#include "host/collections.h"

namespace tovik::host {

bool contains(py::handle collection, py::handle item) {
  PyObject* list = collection.ptr();
  PyObject* wanted = item.ptr();
  // A subclass may have its own __contains__, a str subclass its own __eq__
  // and __hash__: those go the interpreter's way.
  if (!PyList_CheckExact(list) || !PyUnicode_CheckExact(wanted)) {
    int found = PySequence_Contains(list, wanted);
    if (found < 0) throw py::error_already_set();
    return found != 0;
  }
  const Py_hash_t wanted_hash = PyObject_Hash(wanted);
  if (wanted_hash == -1) throw py::error_already_set();
  // As list.__contains__ does: the length is read again at every step,
  // since an element's __eq__ may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* element = PyList_GET_ITEM(list, i);
    if (element == wanted) return true;
    if (PyUnicode_CheckExact(element)) {
      // Equal texts have equal hashes. A str caches its hash in the object
      // (-1 until it is first computed): read there, it costs no call and
      // no pass over the characters.
      Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(element)->hash;
      if (hash == -1) hash = PyObject_Hash(element);
      if (hash != wanted_hash) continue;
    }
    // Another kind of element keeps its own __eq__; the reference keeps it
    // alive should that __eq__ remove it from the list.
    py::object held = py::reinterpret_borrow<py::object>(element);
    int equal = PyObject_RichCompareBool(held.ptr(), wanted, Py_EQ);
    if (equal < 0) throw py::error_already_set();
    if (equal) return true;
  }
  return false;
}

py::list sorted(py::handle iterable) {
  auto list = py::reinterpret_steal<py::list>(PySequence_List(iterable.ptr()));
  if (!list) throw py::error_already_set();
  if (PyList_Sort(list.ptr()) < 0) throw py::error_already_set();
  return list;
}

}  // namespace tovik::host
