/* _morvane_fast: the loops Python is too slow for. A listing's, turning the records of one
 * TIFFGetTag array into the entry dicts of `dump --json`; and the reader of the structure
 * library's packed documents (_packed_reader.h). Optional: without it the package runs the same
 * in Python (morvane/_entry_loop.py, morvane/_packed.py). It reads only memory the caller holds
 * (the array, its strings, the document) and calls nothing of the component. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "_packed_reader.h"

/* A BSTR as str: its 32-bit byte count stands just before the characters. */
static PyObject *bstr_text(uintptr_t address) {
  if (address == 0) return PyUnicode_New(0, 0);
  uint32_t bytes;
  memcpy(&bytes, (const char *)address - 4, sizeof bytes);
  const uint16_t *units = (const uint16_t *)address;
  Py_ssize_t length = (Py_ssize_t)(bytes / 2);
  uint16_t widest = 0;
  for (Py_ssize_t i = 0; i < length; ++i) widest |= units[i];
  if (widest < 0x100) { /* Latin-1, as the component's texts are: copied unit by unit */
    PyObject *text = PyUnicode_New(length, widest < 0x80 ? 0x7F : 0xFF);
    if (text == NULL) return NULL;
    Py_UCS1 *out = PyUnicode_1BYTE_DATA(text);
    for (Py_ssize_t i = 0; i < length; ++i) out[i] = (Py_UCS1)units[i];
    return text;
  }
  int order = -1; /* little-endian */
  return PyUnicode_DecodeUTF16((const char *)address, (Py_ssize_t)(length * 2), "surrogatepass",
                               &order);
}

/* A record array as the platform lays it out (the package checks that layout before any call). */
typedef struct {
  uint16_t dims, features;
  uint32_t element_size, locks;
  void *data, *record_info;
  uint32_t elements;
  int32_t lower_bound;
} record_array;

/* entries(array, count, layout, number_at, type_at, text_at, tag_names, type_names, kept,
 *         kept_length) -> (entries, asked, unnamed)
 * The first `count` records of the record array at address `array`; layout: ((key, is_text,
 * offset), ...) in field order. Each entry is {fields..., "name", "typeName", "description"};
 * names come from the two dicts and descriptions of texts up to kept_length characters from
 * `kept`, keyed (number, text). asked: (index, number, text address) of entries whose
 * description is still to be asked for (left None); unnamed: indices whose name or typeName is
 * not known yet. The pure Python form is morvane/_entry_loop.py: keep the two alike. */
static PyObject *entries(PyObject *self, PyObject *args) {
  unsigned long long array_address;
  Py_ssize_t count, number_at, type_at, text_at, kept_length;
  PyObject *layout, *tag_names, *type_names, *kept;
  (void)self;
  if (!PyArg_ParseTuple(args, "KnO!nnnO!O!O!n", &array_address, &count, &PyTuple_Type, &layout,
                        &number_at, &type_at, &text_at, &PyDict_Type, &tag_names, &PyDict_Type,
                        &type_names, &PyDict_Type, &kept, &kept_length)) {
    return NULL;
  }
  if (array_address == 0) {
    PyErr_SetString(PyExc_ValueError, "no record array");
    return NULL;
  }
  const record_array *array = (const record_array *)(uintptr_t)array_address;
  const Py_ssize_t size = (Py_ssize_t)array->element_size;
  const uintptr_t data_address = (uintptr_t)array->data;
  const Py_ssize_t fields = PyTuple_GET_SIZE(layout);
  if (number_at < 0 || number_at >= fields || type_at < 0 || type_at >= fields || text_at < 0 ||
      text_at >= fields || fields > 64 || count < 0 || count > (Py_ssize_t)array->elements ||
      (count > 0 && data_address == 0)) {
    PyErr_SetString(PyExc_ValueError, "bad record layout");
    return NULL;
  }
  PyObject *keys[64];
  int is_text[64];
  Py_ssize_t offsets[64];
  for (Py_ssize_t f = 0; f < fields; ++f) {
    PyObject *item = PyTuple_GET_ITEM(layout, f);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
      PyErr_SetString(PyExc_ValueError, "bad record layout");
      return NULL;
    }
    keys[f] = PyTuple_GET_ITEM(item, 0);
    is_text[f] = PyObject_IsTrue(PyTuple_GET_ITEM(item, 1));
    offsets[f] = PyLong_AsSsize_t(PyTuple_GET_ITEM(item, 2));
    if (offsets[f] < 0 || offsets[f] + (is_text[f] ? 8 : 4) > size) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "bad record layout");
      return NULL;
    }
  }
  if (!is_text[text_at]) {
    PyErr_SetString(PyExc_ValueError, "bad record layout");
    return NULL;
  }
  PyObject *result = PyList_New(count);
  PyObject *asked = PyList_New(0);
  PyObject *unnamed = PyList_New(0);
  PyObject *name_key = PyUnicode_InternFromString("name");
  PyObject *type_key = PyUnicode_InternFromString("typeName");
  PyObject *description_key = PyUnicode_InternFromString("description");
  if (!result || !asked || !unnamed || !name_key || !type_key || !description_key) goto failed;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const char *record = (const char *)data_address + i * size;
    /* Sized for every key at once: growing a dict of ten keys twice cost a fifth of the loop. */
    PyObject *entry = _PyDict_NewPresized(fields + 3);
    if (entry == NULL) goto failed;
    PyList_SET_ITEM(result, i, entry);
    PyObject *number = NULL, *kind = NULL, *text = NULL;
    uintptr_t text_address = 0;
    for (Py_ssize_t f = 0; f < fields; ++f) {
      PyObject *value;
      if (is_text[f]) {
        uintptr_t address;
        memcpy(&address, record + offsets[f], sizeof address);
        value = bstr_text(address);
        if (f == text_at) text_address = address;
      } else {
        int32_t number_value;
        memcpy(&number_value, record + offsets[f], sizeof number_value);
        value = PyLong_FromLong(number_value);
      }
      if (value == NULL || PyDict_SetItem(entry, keys[f], value) < 0) {
        Py_XDECREF(value);
        goto failed;
      }
      if (f == number_at) number = value;
      if (f == type_at) kind = value;
      if (f == text_at) text = value;
      Py_DECREF(value); /* the entry holds it */
    }
    PyObject *name = PyDict_GetItemWithError(tag_names, number);
    PyObject *type_name = PyDict_GetItemWithError(type_names, kind);
    if (PyErr_Occurred()) goto failed;
    if (name == NULL || type_name == NULL) {
      PyObject *index = PyLong_FromSsize_t(i);
      if (index == NULL || PyList_Append(unnamed, index) < 0) {
        Py_XDECREF(index);
        goto failed;
      }
      Py_DECREF(index);
    }
    if (PyDict_SetItem(entry, name_key, name ? name : Py_None) < 0 ||
        PyDict_SetItem(entry, type_key, type_name ? type_name : Py_None) < 0) {
      goto failed;
    }
    PyObject *description = NULL;
    if (!PyUnicode_Check(text)) goto failed;
    if (PyUnicode_GET_LENGTH(text) <= kept_length) {
      PyObject *key = PyTuple_Pack(2, number, text);
      if (key == NULL) goto failed;
      description = PyDict_GetItemWithError(kept, key);
      Py_DECREF(key);
      if (PyErr_Occurred()) goto failed;
    }
    if (description == NULL) {
      PyObject *job = Py_BuildValue("(nOK)", i, number, (unsigned long long)text_address);
      if (job == NULL || PyList_Append(asked, job) < 0) {
        Py_XDECREF(job);
        goto failed;
      }
      Py_DECREF(job);
    }
    if (PyDict_SetItem(entry, description_key, description ? description : Py_None) < 0) {
      goto failed;
    }
  }
  Py_DECREF(name_key);
  Py_DECREF(type_key);
  Py_DECREF(description_key);
  return Py_BuildValue("(NNN)", result, asked, unnamed);

failed:
  Py_XDECREF(result);
  Py_XDECREF(asked);
  Py_XDECREF(unnamed);
  Py_XDECREF(name_key);
  Py_XDECREF(type_key);
  Py_XDECREF(description_key);
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "unexpected record contents");
  return NULL;
}

/* texts(address, count) -> [str or None]: the texts of `count` VARIANTs at `address` (24 bytes
 * each: the type in the first two, a BSTR's address at offset 8); None for any other type. */
static PyObject *texts(PyObject *self, PyObject *args) {
  unsigned long long address;
  Py_ssize_t count;
  (void)self;
  if (!PyArg_ParseTuple(args, "Kn", &address, &count)) return NULL;
  if (count < 0) {
    PyErr_SetString(PyExc_ValueError, "negative count");
    return NULL;
  }
  PyObject *result = PyList_New(count);
  if (result == NULL) return NULL;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const char *value = (const char *)(uintptr_t)address + i * 24;
    uint16_t type;
    memcpy(&type, value, sizeof type);
    PyObject *text;
    if (type == 8) { /* VT_BSTR */
      uintptr_t bstr;
      memcpy(&bstr, value + 8, sizeof bstr);
      text = bstr_text(bstr);
      if (text == NULL) {
        Py_DECREF(result);
        return NULL;
      }
    } else {
      text = Py_NewRef(Py_None);
    }
    PyList_SET_ITEM(result, i, text);
  }
  return result;
}

/* The two lists of a group (entries, wanted) of data_info_arguments and describe; -1 with
 * ValueError when it is not one. */
static int group_parts(PyObject *group, PyObject **entries, PyObject **wanted) {
  if (!PyTuple_Check(group) || PyTuple_GET_SIZE(group) != 2 ||
      !PyList_Check(PyTuple_GET_ITEM(group, 0)) || !PyList_Check(PyTuple_GET_ITEM(group, 1))) {
    PyErr_SetString(PyExc_ValueError, "bad group");
    return -1;
  }
  *entries = PyTuple_GET_ITEM(group, 0);
  *wanted = PyTuple_GET_ITEM(group, 1);
  return 0;
}

/* data_info_arguments(groups, address, capacity) -> calls. groups: [(entries, wanted), ...],
 * wanted as entries() returns `asked`. Writes each wanted entry's TIFFDataInfo arguments as
 * DISPPARAMS holds them, last first: its text as a borrowed VT_BSTR, then its number as VT_I4;
 * two VARIANTs of 24 bytes a call, at most `capacity` calls. */
static PyObject *data_info_arguments(PyObject *self, PyObject *args) {
  PyObject *groups;
  unsigned long long address;
  Py_ssize_t capacity;
  (void)self;
  if (!PyArg_ParseTuple(args, "O!Kn", &PyList_Type, &groups, &address, &capacity)) return NULL;
  Py_ssize_t call = 0;
  for (Py_ssize_t g = 0; g < PyList_GET_SIZE(groups); ++g) {
    PyObject *entries, *wanted;
    if (group_parts(PyList_GET_ITEM(groups, g), &entries, &wanted) < 0) return NULL;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(wanted); ++j, ++call) {
      PyObject *job = PyList_GET_ITEM(wanted, j);
      if (call >= capacity || !PyTuple_Check(job) || PyTuple_GET_SIZE(job) != 3) {
        PyErr_SetString(PyExc_ValueError, "bad job, or more than the room");
        return NULL;
      }
      long number = PyLong_AsLong(PyTuple_GET_ITEM(job, 1));
      unsigned long long text = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(job, 2));
      if (PyErr_Occurred()) return NULL;
      char *slot = (char *)(uintptr_t)address + call * 48;
      const uint16_t bstr_type = 8, int_type = 3; /* VT_BSTR, VT_I4 */
      const uint64_t text_address = text;
      const int32_t number_value = (int32_t)number;
      memset(slot, 0, 48);
      memcpy(slot, &bstr_type, sizeof bstr_type);
      memcpy(slot + 8, &text_address, sizeof text_address);
      memcpy(slot + 24, &int_type, sizeof int_type);
      memcpy(slot + 32, &number_value, sizeof number_value);
    }
  }
  return PyLong_FromSsize_t(call);
}

/* describe(groups, answers, kept, kept_length): puts answers[k], the k-th wanted entry's
 * description, into that entry ("TagData" itself where the answer is None), and keeps
 * descriptions of texts up to kept_length characters in `kept`, keyed (number, text). */
static PyObject *describe(PyObject *self, PyObject *args) {
  PyObject *groups, *answers, *kept;
  Py_ssize_t kept_length;
  (void)self;
  if (!PyArg_ParseTuple(args, "O!O!O!n", &PyList_Type, &groups, &PyList_Type, &answers,
                        &PyDict_Type, &kept, &kept_length)) {
    return NULL;
  }
  PyObject *data_key = PyUnicode_InternFromString("TagData");
  PyObject *description_key = PyUnicode_InternFromString("description");
  if (data_key == NULL || description_key == NULL) goto failed;
  Py_ssize_t k = 0;
  for (Py_ssize_t g = 0; g < PyList_GET_SIZE(groups); ++g) {
    PyObject *entries, *wanted;
    if (group_parts(PyList_GET_ITEM(groups, g), &entries, &wanted) < 0) goto failed;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(wanted); ++j, ++k) {
      PyObject *job = PyList_GET_ITEM(wanted, j);
      if (k >= PyList_GET_SIZE(answers) || !PyTuple_Check(job) || PyTuple_GET_SIZE(job) != 3) {
        PyErr_SetString(PyExc_ValueError, "bad job, or fewer answers than jobs");
        goto failed;
      }
      Py_ssize_t i = PyLong_AsSsize_t(PyTuple_GET_ITEM(job, 0));
      if (PyErr_Occurred()) goto failed;
      if (i < 0 || i >= PyList_GET_SIZE(entries) || !PyDict_Check(PyList_GET_ITEM(entries, i))) {
        PyErr_SetString(PyExc_ValueError, "bad entry index");
        goto failed;
      }
      PyObject *entry = PyList_GET_ITEM(entries, i);
      PyObject *data = PyDict_GetItemWithError(entry, data_key);
      if (data == NULL) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, "TagData");
        goto failed;
      }
      PyObject *text = PyList_GET_ITEM(answers, k);
      if (text == Py_None) { /* never expected: the value shown without description */
        text = data;
      } else if (PyUnicode_Check(data) && PyUnicode_GET_LENGTH(data) <= kept_length) {
        PyObject *key = PyTuple_Pack(2, PyTuple_GET_ITEM(job, 1), data);
        int stored = key == NULL ? -1 : PyDict_SetItem(kept, key, text);
        Py_XDECREF(key);
        if (stored < 0) goto failed;
      }
      if (PyDict_SetItem(entry, description_key, text) < 0) goto failed;
    }
  }
  Py_DECREF(data_key);
  Py_DECREF(description_key);
  Py_RETURN_NONE;

failed:
  Py_XDECREF(data_key);
  Py_XDECREF(description_key);
  return NULL;
}

/* unrendered(lists): marks each entry of each list as the client marks a value the component
 * did not render (a field type other than 1 to 5, or a count past 2^31, which the record's Long
 * shows negative): "rendered": False, and for such a count its true value as "count". */
static PyObject *unrendered(PyObject *self, PyObject *args) {
  PyObject *lists;
  (void)self;
  if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &lists)) return NULL;
  PyObject *length_key = PyUnicode_InternFromString("TagLength");
  PyObject *type_key = PyUnicode_InternFromString("TagType");
  PyObject *rendered_key = PyUnicode_InternFromString("rendered");
  PyObject *count_key = PyUnicode_InternFromString("count");
  PyObject *result = NULL;
  if (!length_key || !type_key || !rendered_key || !count_key) goto done;
  for (Py_ssize_t l = 0; l < PyList_GET_SIZE(lists); ++l) {
    PyObject *entries = PyList_GET_ITEM(lists, l);
    if (!PyList_Check(entries)) {
      PyErr_SetString(PyExc_ValueError, "not a list of entries");
      goto done;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
      PyObject *entry = PyList_GET_ITEM(entries, i);
      PyObject *length = PyDict_Check(entry) ? PyDict_GetItemWithError(entry, length_key) : NULL;
      PyObject *kind = PyDict_Check(entry) ? PyDict_GetItemWithError(entry, type_key) : NULL;
      if (length == NULL || kind == NULL) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "not an entry");
        goto done;
      }
      long long count = PyLong_AsLongLong(length), type = PyLong_AsLongLong(kind);
      if (PyErr_Occurred()) goto done;
      if (1 <= type && type <= 5 && count >= 0) continue;
      if (PyDict_SetItem(entry, rendered_key, Py_False) < 0) goto done;
      if (count < 0) {
        PyObject *full = PyLong_FromLongLong(count + 4294967296LL);
        int stored = full == NULL ? -1 : PyDict_SetItem(entry, count_key, full);
        Py_XDECREF(full);
        if (stored < 0) goto done;
      }
    }
  }
  result = Py_NewRef(Py_None);
done:
  Py_XDECREF(length_key);
  Py_XDECREF(type_key);
  Py_XDECREF(rendered_key);
  Py_XDECREF(count_key);
  return result;
}

static PyMethodDef methods[] = {
    {"entries", entries, METH_VARARGS, "The entry dicts of one record array (see the source)."},
    {"texts", texts, METH_VARARGS, "The texts of an array of VARIANTs (see the source)."},
    {"data_info_arguments", data_info_arguments, METH_VARARGS,
     "Writes the TIFFDataInfo calls' arguments of wanted entries (see the source)."},
    {"describe", describe, METH_VARARGS, "Puts descriptions into entries (see the source)."},
    {"unrendered", unrendered, METH_VARARGS, "Marks entries not rendered (see the source)."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, .m_name = "_morvane_fast",
    .m_doc = "The listing's inner loop and the packed document reader in C.", .m_size = -1,
    .m_methods = methods};

PyMODINIT_FUNC PyInit__morvane_fast(void) {
  PyObject *made = PyModule_Create(&module);
  if (made != NULL && add_packed_reader(made) < 0) Py_CLEAR(made);
  return made;
}
