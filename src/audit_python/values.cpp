/*
 * Converts between C++ strings and numbers and the Python str, bytes and int objects the module's
 * functions take and return. Each builder wraps a new object in a PyRef. Each reader returns
 * nullopt with a Python exception already set, so its caller can simply return null.
 */
#include "values.h"

#include "audit/forks.h"

namespace audit_python {

using pyext::PyRef;

PyRef text_object(std::string_view text) {
  return PyRef(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

PyRef bytes_object(std::string_view bytes) {
  return PyRef(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

PyRef number_object(std::uint64_t number) {
  return PyRef(PyLong_FromUnsignedLongLong(number));
}

PyRef optional_number_object(const std::optional<std::uint64_t>& number) {
  if (!number) return PyRef::borrow(Py_None);
  return number_object(*number);
}

std::optional<std::string> bytes_value(PyObject* object, const char* what) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be bytes", what);
    return std::nullopt;
  }
  // A failure here leaves the API's own exception set.
  if (PyBytes_AsStringAndSize(object, &data, &size) != 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> text_value(PyObject* object, const char* what) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be str", what);
    return std::nullopt;
  }
  // A str that cannot be encoded, such as one holding a lone surrogate, fails here with the
  // encoder's exception.
  PyRef encoded(PyUnicode_AsUTF8String(object));
  if (!encoded) return std::nullopt;
  return bytes_value(encoded.get(), what);
}

std::optional<std::optional<std::uint64_t>> fork_window_value(PyObject* object) {
  // An empty inner optional means None, which is kept apart from the outer nullopt that means
  // failure.
  if (object == Py_None) return std::optional<std::uint64_t>();
  const unsigned long long window = PyLong_AsUnsignedLongLong(object);
  // The all-ones value is also a real result, so only a set exception marks an error. Negative or
  // too-large ints raise OverflowError, which is cleared so that -3 or 2**70 get the ValueError
  // below. Other errors, such as the TypeError for a str, pass through.
  if (window == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
    PyErr_Clear();
  } else if (window >= 1 && window <= ledger::audit::kMaxForkWindow) {
    return std::optional<std::uint64_t>(window);
  }
  PyErr_Format(PyExc_ValueError, "fork_window takes a whole number from 1 to %llu, not %R",
               static_cast<unsigned long long>(ledger::audit::kMaxForkWindow), object);
  return std::nullopt;
}

}  // namespace audit_python
