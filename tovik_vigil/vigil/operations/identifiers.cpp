// Construction of TovikVigil: the given identifiers checked against the
// registry, the description tables of all events and groups, the declared
// argument kinds, and the description language.
#include <string>

#include "host/services.h"
#include "host/translation.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

void require_kind(py::handle value, const char* name, PyTypeObject* kind) {
  if (value.is_none() || PyObject_TypeCheck(value.ptr(), kind)) return;
  throw py::type_error(std::string("Argument '") + name +
                       "' has incorrect type (expected " + kind->tp_name +
                       ", got " + Py_TYPE(value.ptr())->tp_name + ")");
}

// Removes and reports, in list order, every ID of `list` that the registry
// does not know; the list is the caller's own and is cleaned in place.
void drop_unknown(py::object list, const char* registry_query,
                  void (*report)(py::handle id)) {
  if (!names_something(list)) return;
  py::object known = py::reinterpret_steal<py::object>(
      PySet_New(host::registry_call(registry_query).ptr()));
  if (!known) throw py::error_already_set();
  // A copy to walk while the list itself shrinks (py::list(list) would only
  // take another reference to the same list).
  py::object snapshot =
      py::reinterpret_steal<py::object>(PySequence_List(list.ptr()));
  if (!snapshot) throw py::error_already_set();
  for (py::handle id : snapshot) {
    if (known.contains(id)) continue;
    list.attr("remove")(id);
    report(id);
  }
}

// Builds a description table from entries "ID,<en>,<ru>", each description
// with one enclosing character at either end; later entries win.
py::dict description_table(const char* registry_query) {
  py::dict table;
  py::str name_en("name_en"), name_ru("name_ru");
  py::slice inner(1, -1, 1);
  for (py::handle entry : host::registry_call(registry_query, py::int_(2))) {
    py::list pieces = entry.attr("split")(",");
    if (pieces.size() < 3)
      throw py::value_error(
          std::string("description entry from tovik_events.") + registry_query +
          "(2) has fewer than three pieces: " +
          py::repr(entry).cast<std::string>());
    py::dict record;
    record[name_en] = pieces[1][inner];
    record[name_ru] = pieces[2][inner];
    table[pieces[0]] = record;
  }
  return table;
}

}  // namespace

void require_str(py::handle value, const char* name) {
  require_kind(value, name, &PyUnicode_Type);
}

void require_list(py::handle value, const char* name) {
  require_kind(value, name, &PyList_Type);
}

bool names_something(py::handle list) {
  return !list.is_none() && py::len(list) > 0;
}

bool refuse_not_utf8(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return false;
  if (PyUnicode_AsUTF8AndSize(text.ptr(), nullptr) != nullptr) return false;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
    throw py::error_already_set();
  PyErr_Clear();
  // Echoed as the bytes that were given.
  recorder::refusal(_(N_("Not valid UTF-8")) + py::str(": ") +
                    py::reinterpret_borrow<py::str>(text));
  return true;
}

const py::str& description_language() {
  // The language code of the character-type locale that the interpreter
  // set from the environment at start.
  static const py::str* lang = [] {
    py::object code =
        py::module_::import("locale").attr("getlocale")()[py::int_(0)];
    bool russian = !code.is_none() && code.equal(py::str("ru_RU"));
    return new py::str(russian ? "name_ru" : "name_en");
  }();
  return *lang;
}

TovikVigil::TovikVigil(py::object event_id_list_arg,
                       py::object group_id_list_arg) {
  require_list(event_id_list_arg, "event_id_list");
  require_list(group_id_list_arg, "group_id_list");
  event_id_list = std::move(event_id_list_arg);
  group_id_list = std::move(group_id_list_arg);
  event_section_translations = py::none();
  need_daemon_restart = false;
  prepare_groups();
  prepare_events();
  event_description = get_all_event_description();
  group_description = get_all_group_description();
}

void TovikVigil::prepare_groups() {
  drop_unknown(group_id_list, "get_group_ids", &recorder::unknown_group);
}

void TovikVigil::prepare_events() {
  drop_unknown(event_id_list, "get_event_ids", &recorder::unknown_event);
}

py::dict TovikVigil::get_all_event_description() {
  return description_table("get_event_ids_ex");
}

py::dict TovikVigil::get_all_group_description() {
  return description_table("get_group_ids_ex");
}

}  // namespace tovik
