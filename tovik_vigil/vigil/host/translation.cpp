#include "host/translation.h"

#include "host/services.h"

namespace tovik {

namespace {

// The catalogue of the domain as bound at load, looked up once: the
// module-level gettext() would look for the catalogue file again at every
// call. The language comes from the environment, which does not change
// during a run.
const py::object& catalogue() {
  host::Services& s = host::services();
  if (!s.translation) {
    py::object domain = py::str("tovik_vigil");
    s.translation = s.gettext_module.attr("translation")(
        domain, s.gettext_module.attr("bindtextdomain")(domain),
        py::arg("fallback") = true);
  }
  return s.translation;
}

}  // namespace

py::str _(const char* message) { return catalogue().attr("gettext")(message); }

py::str ngettext(const char* singular, const char* plural, long n) {
  return catalogue().attr("ngettext")(singular, plural, n);
}

}  // namespace tovik
