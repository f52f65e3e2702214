/*
 * Encodes and decodes with surrogatepass, so a lone U+D800 becomes ED A0 80 and back.
 */
#include "host/utf8.h"

namespace tovik {

std::string utf8_of(py::handle text) {
  return py::bytes(py::str(text).attr("encode")("utf-8", "surrogatepass"));
}

py::str from_utf8(const std::string& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "surrogatepass");
}

}  // namespace tovik
