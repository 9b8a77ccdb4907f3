/* The packed inspect document (capi/c_api.h) read in place for morvane.open: Document holds the
 * buffer, and Ifd and Entry objects are made straight from its records, their values typed only
 * when first asked for. Entry is the public morvane.Entry; IfdBase is the base of morvane.Ifd,
 * whose page-like helpers are Python. Included once, by _fast.c (the extension is one source file).
 * The pure Python form is morvane/_packed.py: keep the two alike.
 *
 * Entries and directories take part in no reference cycle (they hold the document, the tag
 * names and what they typed, none of which can hold them back). Entry is therefore a plain
 * static type the collector never sees, and a directory (an instance of a Python subclass, which
 * the collector would track), its tuple of entries and each values tuple are untracked as soon
 * as made, as CPython untracks a tuple of numbers: with them tracked, collections took two
 * thirds of the time a 5,000-page file took. */
#include <Python.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <structmember.h>

/* A document opens only when magic and version both match. Its fields are copied without swapping
   bytes, so a document in the other byte order fails on the magic before any of its offsets is
   used. */
#define PACKED_MAGIC 0x4B50564Du
#define PACKED_VERSION 1
/* Stands in a meanings array for a value that has no meaning. It has to be tested before text_of
   is called, which takes whatever number it gets as an index into the text table. */
#define NO_TEXT 0xFFFFFFFFu

/* How an entry's values are stored in the data area, as opposed to the TIFF field type next to it.
   The order is also the index into kind_width, and typed_values takes K_TEXT as the highest valid
   kind, so a new kind has to be added in all three places. */
enum { K_NONE, K_U8, K_U16, K_U64, K_I64, K_F32, K_F64, K_RATIONAL, K_SRATIONAL, K_TEXT };
enum { TYPE_UNDEFINED = 7 };

/* The offsets from ifds_at to data_at count from the start of the document, and document_open
   checks each one together with its count or size. first_ifd, first_ifd_at and header_size are
   only passed on by header() and never used to address the document. */
typedef struct {
  uint32_t magic, version;
  uint64_t file_size;
  uint8_t has_header, big_endian, big_tiff, has_layout;
  uint16_t tiff_version, unused;
  uint64_t first_ifd, first_ifd_at, header_size;
  uint64_t ifd_count, entry_count, problem_count, region_count, overlap_count, text_count;
  uint64_t ifds_at, entries_at, problems_at, regions_at, overlaps_at, texts_at, data_at, data_size;
} header_record;

/* `at` counts from the start of the data area, not of the document, so text_of checks it against
   data_size. */
typedef struct {
  uint64_t at, length;
} text_record;

/* `count` is the number the TIFF entry states, while value_count is how many values lie at
   values_at, and the two may differ. values_at and meanings_at count from the data area; a
   meanings array holds one 32-bit text id for each of the value_count values. */
typedef struct {
  uint16_t tag, type;
  uint8_t value_inline, values_read, kind, has_meanings;
  uint32_t value_count, unused;
  uint64_t count, entry_offset, value_offset, values_at, meanings_at;
} entry_record;

/* The directory's entries are the `entries` consecutive records of the entry table from index
   first_entry on. `path` is a text id, and `flags` tells which of next, next_at, parent and
   parent_tag hold a value. */
typedef struct {
  uint64_t offset, entry_count, table_bytes, next, next_at, parent, first_entry;
  uint32_t entries, path;
  uint16_t parent_tag;
  uint8_t set, flags;
  uint32_t unused;
} ifd_record;

/* `kind` and `message` are text ids and `ifd` is an index into the directory table. Bits 1, 2, 4
   and 8 of `flags` say that ifd, tag, offset and target are present, in that order. */
typedef struct {
  uint64_t ifd, offset, target;
  uint32_t kind, message;
  uint16_t tag;
  uint8_t flags, unused[5];
} problem_record;

/* Here only the directory (bit 1) and the tag (bit 2) are optional; offset, length and count are
   always given. */
typedef struct {
  uint64_t offset, length, count, ifd;
  uint32_t kind;
  uint16_t tag;
  uint8_t flags, unused;
} region_record;

typedef struct {
  uint64_t offset, length, first, second, count, bytes;
} overlap_record;

/* The records are copied byte for byte from the document, so a size that changes with a field or
   with padding would shift every record after the first. An entry, for example, is 16 bytes of
   small fields and five 64-bit ones: 16 + 5 * 8 = 56. */
_Static_assert(sizeof(header_record) == 160, "header layout");
_Static_assert(sizeof(entry_record) == 56, "entry layout");
_Static_assert(sizeof(ifd_record) == 72, "ifd layout");
_Static_assert(sizeof(problem_record) == 40, "problem layout");
_Static_assert(sizeof(region_record) == 40, "region layout");
_Static_assert(sizeof(overlap_record) == 48, "overlap layout");

typedef void (*release_function)(char *);

/* The memory comes either from `view` or from `owned`, and document_dealloc tells by `owned` which
   of the two to give back. A NULL `base` means that neither was taken yet. */
typedef struct {
  PyObject_HEAD Py_buffer view; /* the buffer it reads, when made from one */
  char *owned;                  /* else the memory it was handed, and how to release it */
  release_function release;
  uint64_t size;
  /* A copy of its own, so the counts and offsets checked at opening stay as they were even if the
     exporter of the buffer is writable. */
  header_record header;
  const char *base;     /* the document */
  const char *data;     /* its data area */
  PyObject **texts;     /* each text made once, on first use */
  PyObject *fractions;  /* (numerator << 32 | denominator) -> Fraction, RATIONAL */
  PyObject *sfractions; /* the same for SRATIONAL, by the pair's bits */
} document_object;

/* Shared by all documents; the one reference is kept for as long as the process runs. */
static PyObject *fraction_type; /* fractions.Fraction, imported on first use */

/* Returns -1 for the functions that report by int; those that return a pointer write `return
   damaged(), NULL`, which sets the error and then gives NULL. */
static int damaged(void) {
  PyErr_SetString(PyExc_ValueError, "damaged packed document");
  return -1;
}

/* Whether `count` records of `size` bytes from `at` lie inside `limit` bytes (no overflow). */
static int inside(uint64_t at, uint64_t count, uint64_t size, uint64_t limit) {
  /* Dividing the room that is left avoids the product count * size, which could wrap. With at =
     100, limit = 160 and size = 56 the room is 60 and 60 / 56 = 1, so one record fits and two do
     not. The first test keeps limit - at from wrapping, and `size` must not be 0. */
  return at <= limit && count <= (limit - at) / size;
}

/* Checks the header of the `size` bytes at self->base and readies the caches. */
static int document_open(document_object *self, uint64_t size) {
  header_record *h = &self->header;
  self->size = size;
  /* Must come before the copy, which reads a full 160 bytes. */
  if (size < sizeof *h) return damaged();
  memcpy(h, self->base, sizeof *h);
  if (h->magic != PACKED_MAGIC || h->version != PACKED_VERSION) {
    PyErr_Format(PyExc_ValueError, "not a packed document of version %d", PACKED_VERSION);
    return -1;
  }
  /* Each table is checked whole, once, so the methods below can reach any record whose index is
     under its count without another check. What the records themselves refer to (text ids,
     directory indices, places in the data area) is not covered here and is checked where it is
     used. */
  if (!inside(h->ifds_at, h->ifd_count, sizeof(ifd_record), size) ||
      !inside(h->entries_at, h->entry_count, sizeof(entry_record), size) ||
      !inside(h->problems_at, h->problem_count, sizeof(problem_record), size) ||
      !inside(h->regions_at, h->region_count, sizeof(region_record), size) ||
      !inside(h->overlaps_at, h->overlap_count, sizeof(overlap_record), size) ||
      !inside(h->texts_at, h->text_count, sizeof(text_record), size) ||
      !inside(h->data_at, h->data_size, 1, size)) {
    return damaged();
  }
  self->data = self->base + h->data_at;
  /* The slots start as NULL, which text_of reads as "not made yet" and document_dealloc skips. The
     size is bounded by the check above: a text record takes 16 bytes, so a document of 1,600 bytes
     can claim at most 100 texts. */
  self->texts = PyMem_Calloc(h->text_count ? (size_t)h->text_count : 1, sizeof(PyObject *));
  self->fractions = PyDict_New();
  self->sfractions = PyDict_New();
  if (self->texts == NULL || self->fractions == NULL || self->sfractions == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

/* Setting `base` before document_open matters: if the header is refused, document_dealloc sees it
   and releases the view. If the buffer cannot be had at all, `base` stays NULL and there is
   nothing to release. */
static int document_init(document_object *self, PyObject *args, PyObject *kwargs) {
  PyObject *buffer;
  static char *keywords[] = {"buffer", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Document", keywords, &buffer)) return -1;
  /* A second __init__ would replace the memory that existing Entry and Ifd objects point into. The
     test also refuses __init__ on a Document that came from adopt. */
  if (self->base != NULL) {
    PyErr_SetString(PyExc_TypeError, "Document is made once");
    return -1;
  }
  if (PyObject_GetBuffer(buffer, &self->view, PyBUF_SIMPLE) < 0) return -1;
  self->base = (const char *)self->view.buf;
  return document_open(self, (uint64_t)self->view.len);
}

/* adopt(address, length, release) -> Document: reads the structure library's answer where it
 * lies, without copying it (under the interpreter's lock a copy cost as much as the reading of
 * a small file), and hands it to the C function at `release` when dropped, or at once when it
 * is refused. Only for the package's own call of the library (_structure.py). */
static PyObject *document_adopt(PyTypeObject *type, PyObject *args) {
  unsigned long long address, release;
  Py_ssize_t length;
  if (!PyArg_ParseTuple(args, "KnK:adopt", &address, &length, &release)) return NULL;
  if (address == 0 || release == 0 || length < 0) {
    PyErr_SetString(PyExc_ValueError, "no document to adopt");
    return NULL;
  }
  document_object *self = (document_object *)type->tp_alloc(type, 0);
  /* From here on each way out takes care of the memory: without an object the release function is
     called directly, and once `owned` is set, dropping the object does it. */
  if (self == NULL) {
    ((release_function)(uintptr_t)release)((char *)(uintptr_t)address);
    return NULL;
  }
  /* `owned` and `release` are set before document_open, so that the Py_DECREF after a refused
     header runs document_dealloc and hands the memory back exactly once. */
  self->owned = (char *)(uintptr_t)address;
  self->release = (release_function)(uintptr_t)release;
  self->base = self->owned;
  if (document_open(self, (uint64_t)length) < 0) {
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject *)self;
}

/* Runs only when no Entry or Ifd is left, since each holds a reference to its document; that is
   what lets them keep bare pointers into the buffer. The number of text slots comes from the
   header copy, so it does not depend on the memory released below. */
static void document_dealloc(document_object *self) {
  if (self->texts != NULL) {
    for (uint64_t i = 0; i < self->header.text_count; ++i) Py_XDECREF(self->texts[i]);
    PyMem_Free(self->texts);
  }
  Py_XDECREF(self->fractions);
  Py_XDECREF(self->sfractions);
  if (self->owned != NULL) {
    self->release(self->owned);
  } else if (self->base != NULL) {
    PyBuffer_Release(&self->view);
  }
  Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Document.__new__ without __init__ gives an object whose `base` is NULL, so methods and getters
   that read the document call this first. Entry and Ifd need no such test, as they are made only
   by a document that passed it. */
static int ready(document_object *self) {
  if (self->base == NULL) {
    PyErr_SetString(PyExc_ValueError, "Document not made");
    return -1;
  }
  return 0;
}

/* Text `id` as str (UTF-8 when it is, else each byte one code point); a new reference. */
static PyObject *text_of(document_object *self, uint32_t id) {
  /* Ids come straight from records, so they are checked at each use. */
  if (id >= self->header.text_count) return damaged(), NULL;
  PyObject *known = self->texts[id];
  if (known != NULL) return Py_NewRef(known);
  text_record record;
  memcpy(&record, self->base + self->header.texts_at + (uint64_t)id * sizeof record, sizeof record);
  if (!inside(record.at, record.length, 1, self->header.data_size)) return damaged(), NULL;
  const char *bytes = self->data + record.at;
  /* Decoding is strict, and only a decoding error leads to the Latin-1 form; running out of memory
     is passed on. A lone byte 0xE9, for example, is not valid UTF-8 and becomes U+00E9. */
  PyObject *text = PyUnicode_DecodeUTF8(bytes, (Py_ssize_t)record.length, NULL);
  if (text == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return NULL;
    PyErr_Clear();
    text = PyUnicode_DecodeLatin1(bytes, (Py_ssize_t)record.length, NULL);
    if (text == NULL) return NULL;
  }
  /* The cache takes a reference of its own, and the one from decoding goes to the caller. */
  self->texts[id] = Py_NewRef(text);
  return text;
}

/* `present` may be any nonzero value, so callers pass a masked flag bit as it is. The value of an
   absent field is never looked at, which keeps a stored 0 distinct from None. */
static PyObject *optional(int present, uint64_t value) {
  return present ? PyLong_FromUnsignedLongLong(value) : Py_NewRef(Py_None);
}

/* ---- Entry ---- */

static void untrack(PyObject *made) {
  /* The PyObject_IS_GC test is needed because make_ifd may pass an instance of IfdBase itself,
     whose static type has no collector support and so no collector header in front of the object. */
  if (PyObject_IS_GC(made) && PyObject_GC_IsTracked(made)) PyObject_GC_UnTrack(made);
}

typedef struct {
  PyObject_HEAD document_object *document;
  const entry_record *at; /* in the document's buffer, which it keeps alive */
  PyObject *names;        /* tag number -> name, of the directory's tag set */
  PyObject *values;       /* typed on first use */
} entry_object;

/* Dropping the document may free the buffer `at` points into, so nothing here reads the record. */
static void entry_dealloc(entry_object *self) {
  Py_XDECREF(self->document);
  Py_XDECREF(self->names);
  Py_XDECREF(self->values);
  Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Copied rather than read through the pointer, because the buffer may start at any address and the
   record need not be aligned for its 64-bit fields. */
static entry_record entry_of(const entry_object *self) {
  entry_record record;
  memcpy(&record, self->at, sizeof record);
  return record;
}

/* The tp_new of Entry and IfdBase, inherited by Python subclasses of the latter. The C code
   allocates instances without going through tp_new, so Python cannot make one that lacks a
   document. */
static PyObject *made_by_document(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  (void)type;
  (void)args;
  (void)kwargs;
  PyErr_SetString(PyExc_TypeError, "made by a Document only");
  return NULL;
}

/* Returns a new reference to a Fraction, or to a plain tuple when the denominator is 0. The parts
   arrive as raw 32 bits and are given a sign only here. */
static PyObject *fraction(document_object *document, int is_signed, uint32_t numerator_bits,
                          uint32_t denominator_bits) {
  /* The inner cast reads the bits as two's complement: 0xFFFFFFFF is -1 when signed and 4294967295
     otherwise. The same key thus stands for different fractions, hence the two caches. */
  const long long numerator = is_signed ? (long long)(int32_t)numerator_bits : numerator_bits;
  const long long denominator = is_signed ? (long long)(int32_t)denominator_bits : denominator_bits;
  /* Fraction raises ZeroDivisionError for a zero denominator, so 1/0 is given as the pair (1, 0)
     instead and one odd value does not make the whole entry unreadable. */
  if (denominator == 0) return Py_BuildValue("(LL)", numerator, denominator);
  /* The same few resolutions recur on every page: one Fraction each, shared (it is immutable). */
  PyObject *cache = is_signed ? document->sfractions : document->fractions;
  /* The key is made from the stored bits, not the reduced value: 72/1 has the key 72 * 2^32 + 1 =
     309237645313, and 144/2 has another one, although both give an equal Fraction. */
  PyObject *key = PyLong_FromUnsignedLongLong(((uint64_t)numerator_bits << 32) | denominator_bits);
  if (key == NULL) return NULL;
  PyObject *known = PyDict_GetItemWithError(cache, key);
  /* The lookup returns NULL both for a missing key and for an error, so the error state decides.
     `known` is borrowed from the cache and needs a new reference for the caller. */
  if (known != NULL || PyErr_Occurred()) {
    Py_DECREF(key);
    return known ? Py_NewRef(known) : NULL;
  }
  if (fraction_type == NULL) {
    PyObject *module = PyImport_ImportModule("fractions");
    if (module == NULL) {
      Py_DECREF(key);
      return NULL;
    }
    fraction_type = PyObject_GetAttrString(module, "Fraction");
    Py_DECREF(module);
    if (fraction_type == NULL) {
      Py_DECREF(key);
      return NULL;
    }
  }
  PyObject *made = PyObject_CallFunction(fraction_type, "LL", numerator, denominator);
  if (made == NULL || PyDict_SetItem(cache, key, made) < 0) {
    Py_DECREF(key);
    Py_XDECREF(made);
    return NULL;
  }
  Py_DECREF(key);
  return made;
}

/* Bytes per stored value, indexed by the K_ constants. A K_TEXT value is a 4-byte text id, and
   both rational kinds are two 32-bit parts. */
static const size_t kind_width[] = {0, 1, 2, 8, 8, 4, 8, 8, 8, 4};

/* The values of a record typed: a tuple, bytes for UNDEFINED, None when not read. */
static PyObject *typed_values(document_object *document, const entry_record *record) {
  /* The two tests that follow protect the use of kind_width: K_NONE has width 0, by which `inside`
     would divide, and a kind above K_TEXT would index past the table. */
  const int kind = record->kind;
  if (kind == K_NONE) return Py_NewRef(Py_None);
  if (kind > K_TEXT) return damaged(), NULL;
  const uint64_t count = record->value_count;
  if (!inside(record->values_at, count, kind_width[kind], document->header.data_size))
    return damaged(), NULL;
  const char *at = document->data + record->values_at;
  /* Both conditions count: a BYTE entry is stored as K_U8 too, but gives a tuple of ints. */
  if (kind == K_U8 && record->type == TYPE_UNDEFINED)
    return PyBytes_FromStringAndSize(at, (Py_ssize_t)count);
  PyObject *values = PyTuple_New((Py_ssize_t)count);
  if (values == NULL) return NULL;
  /* Values are copied out with memcpy because the data area need not be aligned for them. Every
     kind that gets past the tests above has a case, so `value` is NULL only after an error. */
  for (uint64_t i = 0; i < count; ++i) {
    PyObject *value = NULL;
    switch (kind) {
      case K_U8:
        value = PyLong_FromLong((unsigned char)at[i]);
        break;
      case K_U16: {
        uint16_t v;
        memcpy(&v, at + i * 2, 2);
        value = PyLong_FromLong(v);
        break;
      }
      case K_U64: {
        uint64_t v;
        memcpy(&v, at + i * 8, 8);
        value = PyLong_FromUnsignedLongLong(v);
        break;
      }
      case K_I64: {
        int64_t v;
        memcpy(&v, at + i * 8, 8);
        value = PyLong_FromLongLong(v);
        break;
      }
      case K_F32: {
        float v;
        memcpy(&v, at + i * 4, 4);
        /* Widening is exact, so a stored 0.1 shows its single precision as 0.10000000149011612. */
        value = PyFloat_FromDouble((double)v);
        break;
      }
      case K_F64: {
        double v;
        memcpy(&v, at + i * 8, 8);
        value = PyFloat_FromDouble(v);
        break;
      }
      case K_RATIONAL:
      case K_SRATIONAL: {
        uint32_t pair[2];
        memcpy(pair, at + i * 8, 8);
        value = fraction(document, kind == K_SRATIONAL, pair[0], pair[1]);
        break;
      }
      case K_TEXT: {
        uint32_t id;
        memcpy(&id, at + i * 4, 4);
        value = text_of(document, id);
        break;
      }
    }
    /* Dropping the half-filled tuple also drops the values already put in; its remaining slots are
       still NULL, which tuples allow for. */
    if (value == NULL) {
      Py_DECREF(values);
      return NULL;
    }
    PyTuple_SET_ITEM(values, (Py_ssize_t)i, value);
  }
  untrack(values);
  return values;
}

/* The result is kept on the entry, None included, so later calls return the same object. A failure
   leaves `values` NULL, and the next access tries again. */
static PyObject *entry_values(entry_object *self, void *closure) {
  (void)closure;
  if (self->values == NULL) {
    const entry_record record = entry_of(self);
    self->values = typed_values(self->document, &record);
    if (self->values == NULL) return NULL;
  }
  return Py_NewRef(self->values);
}

/* Gives the parts as stored, without reducing them or treating a zero denominator apart: 144/2
   stays (144, 2) where `values` has Fraction(72, 1). The tuple is built anew on each access. */
static PyObject *entry_pairs(entry_object *self, void *closure) {
  (void)closure;
  const entry_record record = entry_of(self);
  if (record.kind != K_RATIONAL && record.kind != K_SRATIONAL) return Py_NewRef(Py_None);
  const uint64_t count = record.value_count;
  /* Checked again here because `pairs` can be asked for without `values` ever having been typed. */
  if (!inside(record.values_at, count, 8, self->document->header.data_size)) return damaged(), NULL;
  const char *at = self->document->data + record.values_at;
  PyObject *pairs = PyTuple_New((Py_ssize_t)count);
  if (pairs == NULL) return NULL;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t pair[2];
    memcpy(pair, at + i * 8, 8);
    PyObject *value = record.kind == K_SRATIONAL
                          ? Py_BuildValue("(ii)", (int32_t)pair[0], (int32_t)pair[1])
                          : Py_BuildValue("(kk)", (unsigned long)pair[0], (unsigned long)pair[1]);
    if (value == NULL) {
      Py_DECREF(pairs);
      return NULL;
    }
    PyTuple_SET_ITEM(pairs, (Py_ssize_t)i, value);
  }
  return pairs;
}

/* Runs parallel to `values`: the meaning at position i belongs to the value at position i. Nothing
   is kept on the entry, but the strings come from the document's text cache and are shared. */
static PyObject *entry_meanings(entry_object *self, void *closure) {
  (void)closure;
  const entry_record record = entry_of(self);
  if (!record.has_meanings) return Py_NewRef(Py_None);
  const uint64_t count = record.value_count;
  if (!inside(record.meanings_at, count, 4, self->document->header.data_size))
    return damaged(), NULL;
  const char *at = self->document->data + record.meanings_at;
  PyObject *meanings = PyTuple_New((Py_ssize_t)count);
  if (meanings == NULL) return NULL;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t id;
    memcpy(&id, at + i * 4, 4);
    /* NO_TEXT has to be caught first, since text_of would normally report it as a damaged
       document. */
    PyObject *meaning = id == NO_TEXT ? Py_NewRef(Py_None) : text_of(self->document, id);
    if (meaning == NULL) {
      Py_DECREF(meanings);
      return NULL;
    }
    PyTuple_SET_ITEM(meanings, (Py_ssize_t)i, meaning);
  }
  return meanings;
}

/* Defines a getter that widens one numeric field of the record to 64 bits, so the same conversion
   serves the 16-bit tag and the 64-bit offsets. */
#define ENTRY_NUMBER(getter, field)                             \
  static PyObject *getter(entry_object *self, void *closure) {  \
    (void)closure;                                              \
    const entry_record record = entry_of(self);                 \
    return PyLong_FromUnsignedLongLong((uint64_t)record.field); \
  }
ENTRY_NUMBER(entry_tag, tag)
ENTRY_NUMBER(entry_type, type)
ENTRY_NUMBER(entry_count, count)
ENTRY_NUMBER(entry_offset, entry_offset)
ENTRY_NUMBER(entry_value_offset, value_offset)

static PyObject *entry_inline(entry_object *self, void *closure) {
  (void)closure;
  return PyBool_FromLong(entry_of(self).value_inline);
}

static PyObject *entry_values_read(entry_object *self, void *closure) {
  (void)closure;
  return PyBool_FromLong(entry_of(self).values_read);
}

static PyObject *entry_names(entry_object *self, void *closure) {
  (void)closure;
  return Py_NewRef(self->names);
}

/* An empty name in the dict counts as none, so the result is then the number as text, as it is for
   a tag the dict lacks: 65000 gives "65000". The dict is searched at each call, so later changes
   to it show. */
static PyObject *entry_name(entry_object *self, void *closure) {
  (void)closure;
  PyObject *tag = PyLong_FromLong(entry_of(self).tag);
  if (tag == NULL) return NULL;
  PyObject *name = PyDict_GetItemWithError(self->names, tag);
  if (name != NULL && PyObject_IsTrue(name) == 1) {
    Py_DECREF(tag);
    return Py_NewRef(name);
  }
  /* Reached with an error set when the lookup or the truth test failed, and without one when there
     is simply no usable name. */
  if (PyErr_Occurred()) {
    Py_DECREF(tag);
    return NULL;
  }
  PyObject *text = PyObject_Str(tag);
  Py_DECREF(tag);
  return text;
}

/* Tests only that the tag is in the dict. A tag listed with an empty name is therefore known,
   although entry_name shows its number. */
static PyObject *entry_known(entry_object *self, void *closure) {
  (void)closure;
  PyObject *tag = PyLong_FromLong(entry_of(self).tag);
  if (tag == NULL) return NULL;
  const int known = PyDict_Contains(self->names, tag);
  Py_DECREF(tag);
  return known < 0 ? NULL : PyBool_FromLong(known);
}

/* Indexed by the TIFF field type number. The NULLs at 0, 14 and 15 keep the later names in place,
   so LONG8 stands at 16; those numbers and everything from 19 up have no name. */
static const char *const type_names[] = {NULL,        "BYTE",  "ASCII",     "SHORT",  "LONG",
                                         "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                         "SRATIONAL", "FLOAT", "DOUBLE",    "IFD",    NULL,
                                         NULL,        "LONG8", "SLONG8",    "IFD8"};

static PyObject *entry_type_name(entry_object *self, void *closure) {
  (void)closure;
  const unsigned type = entry_of(self).type;
  const char *name = type < sizeof type_names / sizeof type_names[0] ? type_names[type] : NULL;
  return name ? PyUnicode_InternFromString(name) : Py_NewRef(Py_None);
}

enum { TYPE_ASCII = 2 };

/* Starts from the new reference entry_values returns and either passes it on or trades it for a
   simpler object, dropping it in that case. */
static PyObject *entry_value(entry_object *self, void *closure) {
  PyObject *values = entry_values(self, closure);
  if (values == NULL || values == Py_None) return values;
  const unsigned type = entry_of(self).type;
  if (type == TYPE_UNDEFINED || !PyTuple_Check(values)) return values;
  /* Tested before the size, so ASCII always gives a string: one value is returned as its text, and
     an empty tuple becomes an empty string rather than staying a tuple. */
  if (type == TYPE_ASCII) {
    PyObject *nul = PyUnicode_FromOrdinal(0);
    PyObject *joined = nul ? PyUnicode_Join(nul, values) : NULL;
    Py_XDECREF(nul);
    Py_DECREF(values);
    return joined;
  }
  /* Only a single value is unwrapped, with its own reference taken before the tuple is let go. An
     entry with no values gives the empty tuple. */
  if (PyTuple_GET_SIZE(values) == 1) {
    PyObject *one = Py_NewRef(PyTuple_GET_ITEM(values, 0));
    Py_DECREF(values);
    return one;
  }
  return values;
}

static PyObject *entry_meaning(entry_object *self, void *closure) {
  PyObject *meanings = entry_meanings(self, closure);
  /* PyTuple_GET_SIZE does not check its argument, so NULL and None must be ruled out before the
     size is read. An empty tuple falls through to None. */
  if (meanings == NULL || meanings == Py_None || PyTuple_GET_SIZE(meanings) > 0) {
    if (meanings == NULL || meanings == Py_None) return meanings;
    PyObject *first = Py_NewRef(PyTuple_GET_ITEM(meanings, 0));
    Py_DECREF(meanings);
    return first;
  }
  Py_DECREF(meanings);
  return Py_NewRef(Py_None);
}

/* Reads the record and the name but does not type the values, so printing an entry stays cheap.
   Tag 259 named Compression with type 3, count 1 and offset 10 gives "<Entry Compression (259)
   SHORT[1] at 10>"; an unnamed type 99 would show as 99[1]. */
static PyObject *entry_repr(entry_object *self) {
  const entry_record record = entry_of(self);
  PyObject *name = entry_name(self, NULL);
  if (name == NULL) return NULL;
  const char *type_name =
      record.type < sizeof type_names / sizeof type_names[0] ? type_names[record.type] : NULL;
  PyObject *repr =
      type_name ? PyUnicode_FromFormat("<Entry %U (%d) %s[%llu] at %llu>", name, (int)record.tag,
                                       type_name, (unsigned long long)record.count,
                                       (unsigned long long)record.entry_offset)
                : PyUnicode_FromFormat("<Entry %U (%d) %d[%llu] at %llu>", name, (int)record.tag,
                                       (int)record.type, (unsigned long long)record.count,
                                       (unsigned long long)record.entry_offset);
  Py_DECREF(name);
  return repr;
}

/* The attributes have no setters, so assigning to one raises AttributeError. `code` and `dtype`
   share the getters of `tag` and `type` and cannot drift apart from them. */
static PyGetSetDef entry_getset[] = {
    {"tag", (getter)entry_tag, NULL, "The tag number.", NULL},
    {"code", (getter)entry_tag, NULL, "The tag number, as tifffile calls it.", NULL},
    {"type", (getter)entry_type, NULL, "The field type number.", NULL},
    {"dtype", (getter)entry_type, NULL, "The field type number, as tifffile calls it.", NULL},
    {"count", (getter)entry_count, NULL, "The value count as stored.", NULL},
    {"offset", (getter)entry_offset, NULL, "The file offset of the entry itself.", NULL},
    {"inline", (getter)entry_inline, NULL, "The values lie within the entry.", NULL},
    {"value_offset", (getter)entry_value_offset, NULL,
     "Where the values lie (within the entry when `inline`).", NULL},
    {"values_read", (getter)entry_values_read, NULL,
     "All `count` values were read (not when they lie outside the file, the type is unknown or "
     "a budget was spent).",
     NULL},
    {"values", (getter)entry_values, NULL,
     "The typed values: a tuple (int, float, Fraction or str each), bytes for UNDEFINED, None "
     "when they were not read.",
     NULL},
    {"pairs", (getter)entry_pairs, NULL,
     "Rationals as the stored (numerator, denominator) pairs; None for other types.", NULL},
    {"meanings", (getter)entry_meanings, NULL,
     "What each value means (\"LZW\" for Compression 5; None for a value no standard names), "
     "for tags whose values have names; None for the others.",
     NULL},
    {"meaning", (getter)entry_meaning, NULL, "The first value's meaning.", NULL},
    {"name", (getter)entry_name, NULL,
     "The tag's name in its directory's vocabulary, else its number as text.", NULL},
    {"known", (getter)entry_known, NULL, "The vocabulary names the tag.", NULL},
    {"type_name", (getter)entry_type_name, NULL,
     "\"SHORT\", \"RATIONAL\", ...; None for a type this reader does not know.", NULL},
    {"value", (getter)entry_value, NULL,
     "As tifffile gives it: the one value of a single-valued entry, ASCII as one string "
     "(several strings joined by NUL), UNDEFINED as bytes, else the tuple of values.",
     NULL},
    {"_names", (getter)entry_names, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL}};

/* Without Py_TPFLAGS_BASETYPE Python cannot subclass Entry, and without Py_TPFLAGS_HAVE_GC its
   instances carry no collector header. A field added to entry_object that could lead back to the
   entry would leak. */
static PyTypeObject entry_type_object = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "morvane.Entry",
    .tp_basicsize = sizeof(entry_object),
    .tp_dealloc = (destructor)entry_dealloc,
    .tp_repr = (reprfunc)entry_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "One entry of a directory: where it lies, what it holds, and its typed values "
        "(typed when first asked for).",
    .tp_getset = entry_getset,
    .tp_new = made_by_document,
};

/* ---- Ifd ---- */

typedef struct {
  /* Keeps the buffer behind `at` alive for as long as the directory lives. */
  PyObject_HEAD document_object *document;
  const ifd_record *at;
  /* The position in the directory table, and so the number that Document.ifd and Document.entries
     take for this directory. */
  Py_ssize_t index;
  PyObject *path;    /* made on first use */
  PyObject *entries; /* caches for the Python side */
  PyObject *tags;
} ifd_object;

/* Memory is freed through the object's own type, because an instance of a Python subclass has a
   collector header in front of it and must go back by the matching function. */
static void ifd_dealloc(ifd_object *self) {
  Py_XDECREF(self->document);
  Py_XDECREF(self->path);
  Py_XDECREF(self->entries);
  Py_XDECREF(self->tags);
  Py_TYPE(self)->tp_free((PyObject *)self);
}

static ifd_record ifd_of(const ifd_object *self) {
  ifd_record record;
  memcpy(&record, self->at, sizeof record);
  return record;
}

static PyObject *ifd_path(ifd_object *self, void *closure) {
  (void)closure;
  if (self->path == NULL) {
    self->path = text_of(self->document, ifd_of(self).path);
    if (self->path == NULL) return NULL;
  }
  return Py_NewRef(self->path);
}

/* Like ENTRY_NUMBER, for fields that are always present; those that may be absent need
   IFD_OPTIONAL, so that a missing value is not shown as 0. */
#define IFD_NUMBER(getter, field)                            \
  static PyObject *getter(ifd_object *self, void *closure) { \
    (void)closure;                                           \
    return PyLong_FromUnsignedLongLong(ifd_of(self).field);  \
  }
/* `flag` is the bit that marks the field as present: 1 for next, 2 for next_at, 4 for parent and 8
   for parent_tag. With flags = 3 the first two give numbers, even when they are 0, and the other
   two give None. */
#define IFD_OPTIONAL(getter, field, flag)                    \
  static PyObject *getter(ifd_object *self, void *closure) { \
    (void)closure;                                           \
    const ifd_record record = ifd_of(self);                  \
    return optional(record.flags & (flag), record.field);    \
  }
IFD_NUMBER(ifd_offset, offset)
IFD_NUMBER(ifd_entry_count, entry_count)
IFD_NUMBER(ifd_table_bytes, table_bytes)
IFD_OPTIONAL(ifd_next, next, 1)
IFD_OPTIONAL(ifd_next_at, next_at, 2)
IFD_OPTIONAL(ifd_parent_index, parent, 4)
IFD_OPTIONAL(ifd_parent_tag, parent_tag, 8)

static PyObject *ifd_set(ifd_object *self, void *closure) {
  (void)closure;
  /* The order is that of the stored set numbers; a number of 3 or more is taken as "tiff". */
  static const char *names[] = {"tiff", "gps", "interop"};
  const unsigned set = ifd_of(self).set;
  return PyUnicode_InternFromString(names[set < 3 ? set : 0]);
}

static PyObject *ifd_document(ifd_object *self, void *closure) {
  (void)closure;
  return Py_NewRef((PyObject *)self->document);
}

static PyObject *ifd_held(ifd_object *self, void *closure) {
  (void)closure;
  /* The number of entry records held for the directory, and so the length of the tuple
     Document.entries returns. `entry_count` is the number the file states and may be larger. */
  return PyLong_FromUnsignedLong(ifd_of(self).entries);
}

static PyGetSetDef ifd_getset[] = {
    {"path", (getter)ifd_path, NULL, "Its path: \"0\", \"1\", \"0/sub0\", \"0/exif\", ...", NULL},
    {"offset", (getter)ifd_offset, NULL, "The file offset of its entry count.", NULL},
    {"next", (getter)ifd_next, NULL,
     "The next pointer as stored (0: the chain ends here); None when the table was cut before "
     "it.",
     NULL},
    {"next_at", (getter)ifd_next_at, NULL, "The file offset of the next pointer.", NULL},
    {"entry_count", (getter)ifd_entry_count, NULL,
     "The entry count as stored (the table may hold fewer, cut by the end of the file).", NULL},
    {"table_bytes", (getter)ifd_table_bytes, NULL, "The entry table's size as declared.", NULL},
    {"_parent", (getter)ifd_parent_index, NULL, NULL, NULL},
    {"parent_tag", (getter)ifd_parent_tag, NULL,
     "The tag that pointed here (330 SubIFDs, 34665 ExifIFD, ...); None on the main chain.", NULL},
    {"tag_set", (getter)ifd_set, NULL,
     "Whose tag numbers these are: \"tiff\", \"gps\" or "
     "\"interop\".",
     NULL},
    {"_document", (getter)ifd_document, NULL, NULL, NULL},
    {"_held", (getter)ifd_held, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL}};

/* `_entries` and `_tags` are writable from Python, unlike `index`. T_OBJECT shows a slot that is
   still NULL as None, which is how the Python side can tell that nothing was stored yet. */
static PyMemberDef ifd_members[] = {{"index", T_PYSSIZET, offsetof(ifd_object, index), READONLY,
                                     "Its place in the file's directories."},
                                    {"_entries", T_OBJECT, offsetof(ifd_object, entries), 0, NULL},
                                    {"_tags", T_OBJECT, offsetof(ifd_object, tags), 0, NULL},
                                    {NULL, 0, 0, 0, NULL}};

static PyTypeObject ifd_type_object = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "_morvane_fast.IfdBase",
    .tp_basicsize = sizeof(ifd_object),
    .tp_dealloc = (destructor)ifd_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "One directory of a packed document (the base of morvane.Ifd).",
    .tp_getset = ifd_getset,
    .tp_members = ifd_members,
    .tp_new = made_by_document,
};

/* ---- Document ---- */

static PyObject *make_ifd(document_object *self, PyTypeObject *cls, uint64_t index) {
  /* The caller must have checked `cls` with subclass_of and `index` against ifd_count. tp_alloc
     clears the object, so path, entries and tags start out NULL without being set. */
  ifd_object *ifd = (ifd_object *)cls->tp_alloc(cls, 0);
  if (ifd == NULL) return NULL;
  ifd->document = (document_object *)Py_NewRef((PyObject *)self);
  ifd->at = (const ifd_record *)(self->base + self->header.ifds_at + index * sizeof(ifd_record));
  ifd->index = (Py_ssize_t)index;
  /* tp_alloc has already tracked the object if its class supports the collector, so this is undone
     for each instance. */
  untrack((PyObject *)ifd);
  return (PyObject *)ifd;
}

static int subclass_of(PyObject *cls, PyTypeObject *base) {
  /* Equal basic sizes rule out a subclass with __slots__ of its own. Instances are untracked, so a
     reference in such a slot that closed a cycle would never be collected. */
  if (!PyType_Check(cls) || !PyType_IsSubtype((PyTypeObject *)cls, base) ||
      ((PyTypeObject *)cls)->tp_basicsize != base->tp_basicsize) {
    PyErr_Format(PyExc_TypeError, "needs a subclass of %s without fields of its own",
                 base->tp_name);
    return 0;
  }
  return 1;
}

/* ifds(cls) -> [cls]: every directory, as instances of a subclass of IfdBase. */
static PyObject *document_ifds(document_object *self, PyObject *cls) {
  /* The class is checked once, before make_ifd casts it and allocates from it for each directory. */
  if (ready(self) < 0 || !subclass_of(cls, &ifd_type_object)) return NULL;
  PyObject *ifds = PyList_New((Py_ssize_t)self->header.ifd_count);
  if (ifds == NULL) return NULL;
  for (uint64_t i = 0; i < self->header.ifd_count; ++i) {
    PyObject *ifd = make_ifd(self, (PyTypeObject *)cls, i);
    if (ifd == NULL) {
      Py_DECREF(ifds);
      return NULL;
    }
    PyList_SET_ITEM(ifds, (Py_ssize_t)i, ifd);
  }
  return ifds;
}

/* ifd(index, cls) -> cls: one directory. */
static PyObject *document_ifd(document_object *self, PyObject *args) {
  Py_ssize_t index;
  PyObject *cls;
  if (ready(self) < 0 || !PyArg_ParseTuple(args, "nO", &index, &cls)) return NULL;
  if (!subclass_of(cls, &ifd_type_object)) return NULL;
  /* Negative indices are refused rather than counted from the end as Python lists do. */
  if (index < 0 || (uint64_t)index >= self->header.ifd_count) {
    PyErr_SetString(PyExc_IndexError, "no such directory");
    return NULL;
  }
  return make_ifd(self, (PyTypeObject *)cls, (uint64_t)index);
}

/* entries(index, names) -> (Entry, ...): the entries of directory `index`, naming their tags
 * from `names`. A tuple, untracked: a cached list would be tracked and outlive the collector's
 * youngest generation, and ten thousand such survivors set off full collections. */
static PyObject *document_entries(document_object *self, PyObject *args) {
  Py_ssize_t index;
  PyObject *names;
  if (ready(self) < 0 || !PyArg_ParseTuple(args, "nO!", &index, &PyDict_Type, &names)) return NULL;
  if (index < 0 || (uint64_t)index >= self->header.ifd_count) {
    PyErr_SetString(PyExc_IndexError, "no such directory");
    return NULL;
  }
  ifd_record ifd;
  memcpy(&ifd, self->base + self->header.ifds_at + (uint64_t)index * sizeof ifd, sizeof ifd);
  /* Subtracting instead of adding keeps the test from wrapping: with entry_count = 10 and
     first_entry = 8, at most 2 entries are accepted. The first half has to hold before the
     subtraction makes sense. */
  if (ifd.first_entry > self->header.entry_count ||
      ifd.entries > self->header.entry_count - ifd.first_entry) {
    return damaged(), NULL;
  }
  PyObject *entries = PyTuple_New(ifd.entries);
  if (entries == NULL) return NULL;
  const entry_record *first =
      (const entry_record *)(self->base + self->header.entries_at) + ifd.first_entry;
  for (uint32_t i = 0; i < ifd.entries; ++i) {
    /* PyObject_New leaves the fields as they come, unlike tp_alloc, so all four must be set here;
       a stray `values` would be taken for a finished result by entry_values. */
    entry_object *entry = PyObject_New(entry_object, &entry_type_object);
    if (entry == NULL) {
      Py_DECREF(entries);
      return NULL;
    }
    entry->document = (document_object *)Py_NewRef((PyObject *)self);
    entry->at = first + i;
    /* All entries of the directory share the caller's dict; it is not copied. */
    entry->names = Py_NewRef(names);
    entry->values = NULL;
    PyTuple_SET_ITEM(entries, i, (PyObject *)entry);
  }
  untrack(entries);
  return entries;
}

/* header() -> None | (byte order, version, bigTiff, first IFD, its pointer's offset, size) */
static PyObject *document_header(document_object *self, PyObject *unused) {
  (void)unused;
  if (ready(self) < 0) return NULL;
  const header_record *h = &self->header;
  if (!h->has_header) return Py_NewRef(Py_None);
  /* The values are passed on as stored: big_endian 0, tiff_version 42, big_tiff 0, first_ifd 8,
     first_ifd_at 4 and header_size 8 give ("II", 42, False, 8, 4, 8). */
  return Py_BuildValue("(siOKKK)", h->big_endian ? "MM" : "II", (int)h->tiff_version,
                       h->big_tiff ? Py_True : Py_False, (unsigned long long)h->first_ifd,
                       (unsigned long long)h->first_ifd_at, (unsigned long long)h->header_size);
}

/* Turns a directory index from a problem or region record into that directory's path. An absent
   index gives None without being looked at; a present one is checked here, as document_open does
   not look inside records. */
static PyObject *path_of(document_object *self, int present, uint64_t ifd) {
  if (!present) return Py_NewRef(Py_None);
  if (ifd >= self->header.ifd_count) return damaged(), NULL;
  ifd_record record;
  memcpy(&record, self->base + self->header.ifds_at + ifd * sizeof record, sizeof record);
  return text_of(self, record.path);
}

/* problems() -> [(kind, message, ifd path, tag, offset, target)] */
static PyObject *document_problems(document_object *self, PyObject *unused) {
  (void)unused;
  if (ready(self) < 0) return NULL;
  PyObject *problems = PyList_New((Py_ssize_t)self->header.problem_count);
  if (problems == NULL) return NULL;
  for (uint64_t i = 0; i < self->header.problem_count; ++i) {
    problem_record p;
    memcpy(&p, self->base + self->header.problems_at + i * sizeof p, sizeof p);
    /* Each step runs only if the one before it succeeded, so nothing is called with an error
       pending and `path` is non-NULL only when all three texts are there. */
    PyObject *kind = text_of(self, p.kind);
    PyObject *message = kind ? text_of(self, p.message) : NULL;
    PyObject *path = message ? path_of(self, p.flags & 1, p.ifd) : NULL;
    /* The N units hand the references over to Py_BuildValue, which consumes them even when it
       fails. If one of the `optional` calls returns NULL, the whole call fails and gives NULL. */
    PyObject *item =
        path ? Py_BuildValue("(NNNNNN)", kind, message, path, optional(p.flags & 2, p.tag),
                             optional(p.flags & 4, p.offset), optional(p.flags & 8, p.target))
             : NULL;
    if (item == NULL) {
      /* A NULL `path` means Py_BuildValue was never called, so `kind` and `message` still belong
         to this function. Otherwise they are already gone, and releasing them again would drop one
         reference too many. */
      if (path == NULL) {
        Py_XDECREF(kind);
        Py_XDECREF(message);
      }
      Py_DECREF(problems);
      return NULL;
    }
    PyList_SET_ITEM(problems, (Py_ssize_t)i, item);
  }
  return problems;
}

/* regions() -> None (read without the layout) | [(kind, offset, length, ifd path, tag, count)] */
static PyObject *document_regions(document_object *self, PyObject *unused) {
  (void)unused;
  if (ready(self) < 0) return NULL;
  /* None says that the document carries no layout; an empty list says that it has one without any
     regions. */
  if (!self->header.has_layout) return Py_NewRef(Py_None);
  PyObject *regions = PyList_New((Py_ssize_t)self->header.region_count);
  if (regions == NULL) return NULL;
  for (uint64_t i = 0; i < self->header.region_count; ++i) {
    region_record r;
    memcpy(&r, self->base + self->header.regions_at + i * sizeof r, sizeof r);
    PyObject *kind = text_of(self, r.kind);
    PyObject *path = kind ? path_of(self, r.flags & 1, r.ifd) : NULL;
    PyObject *item = path ? Py_BuildValue("(NKKNNK)", kind, (unsigned long long)r.offset,
                                          (unsigned long long)r.length, path,
                                          optional(r.flags & 2, r.tag), (unsigned long long)r.count)
                          : NULL;
    if (item == NULL) {
      /* The same ownership rule as in document_problems: `kind` is released here only if
         Py_BuildValue did not get it. */
      if (path == NULL) Py_XDECREF(kind);
      Py_DECREF(regions);
      return NULL;
    }
    PyList_SET_ITEM(regions, (Py_ssize_t)i, item);
  }
  return regions;
}

/* overlaps() -> None | [(offset, length, first region, second region, count, bytes)] */
static PyObject *document_overlaps(document_object *self, PyObject *unused) {
  (void)unused;
  if (ready(self) < 0) return NULL;
  if (!self->header.has_layout) return Py_NewRef(Py_None);
  PyObject *overlaps = PyList_New((Py_ssize_t)self->header.overlap_count);
  if (overlaps == NULL) return NULL;
  for (uint64_t i = 0; i < self->header.overlap_count; ++i) {
    overlap_record o;
    memcpy(&o, self->base + self->header.overlaps_at + i * sizeof o, sizeof o);
    /* Only plain numbers go in, so a failure leaves nothing to release but the list. */
    PyObject *item =
        Py_BuildValue("(KKKKKK)", (unsigned long long)o.offset, (unsigned long long)o.length,
                      (unsigned long long)o.first, (unsigned long long)o.second,
                      (unsigned long long)o.count, (unsigned long long)o.bytes);
    if (item == NULL) {
      Py_DECREF(overlaps);
      return NULL;
    }
    PyList_SET_ITEM(overlaps, (Py_ssize_t)i, item);
  }
  return overlaps;
}

static PyObject *document_size(document_object *self, void *closure) {
  (void)closure;
  if (ready(self) < 0) return NULL;
  /* The size of the inspected file as the header states it, not self->size, which is the length of
     the packed document. */
  return PyLong_FromUnsignedLongLong(self->header.file_size);
}

static PyObject *document_ifd_count(document_object *self, void *closure) {
  (void)closure;
  if (ready(self) < 0) return NULL;
  return PyLong_FromUnsignedLongLong(self->header.ifd_count);
}

/* bytes() -> the document, copied (for pickling what it was read from). */
static PyObject *document_bytes(document_object *self, PyObject *unused) {
  (void)unused;
  /* The copy holds the whole document from its header on, so Document(buffer) can open it again. */
  if (ready(self) < 0) return NULL;
  return PyBytes_FromStringAndSize(self->base, (Py_ssize_t)self->size);
}

/* `adopt` is a class method that makes its Document itself, which is why it alone does not call
   `ready`. */
static PyMethodDef document_methods[] = {
    {"bytes", (PyCFunction)document_bytes, METH_NOARGS, "bytes() -> the document, copied."},
    {"adopt", (PyCFunction)document_adopt, METH_VARARGS | METH_CLASS,
     "adopt(address, length, release) -> a Document over memory the structure library gave."},
    {"ifds", (PyCFunction)document_ifds, METH_O, "ifds(cls) -> every directory as cls."},
    {"ifd", (PyCFunction)document_ifd, METH_VARARGS, "ifd(index, cls) -> one directory."},
    {"entries", (PyCFunction)document_entries, METH_VARARGS,
     "entries(index, names) -> the entries of one directory."},
    {"header", (PyCFunction)document_header, METH_NOARGS,
     "header() -> None or (byte order, version, bigTiff, first IFD, at, size)."},
    {"problems", (PyCFunction)document_problems, METH_NOARGS,
     "problems() -> [(kind, message, ifd path, tag, offset, target)]."},
    {"regions", (PyCFunction)document_regions, METH_NOARGS,
     "regions() -> None or [(kind, offset, length, ifd path, tag, count)]."},
    {"overlaps", (PyCFunction)document_overlaps, METH_NOARGS,
     "overlaps() -> None or [(offset, length, first, second, count, bytes)]."},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef document_getset[] = {
    {"size", (getter)document_size, NULL, "The file's size.", NULL},
    {"ifd_count", (getter)document_ifd_count, NULL, "How many directories.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

/* PyType_GenericNew gives a cleared object and document_init fills it, so the state between the
   two, with a NULL `base`, is a valid one that `ready` and document_dealloc both handle. */
static PyTypeObject document_type_object = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "_morvane_fast.Document",
    .tp_basicsize = sizeof(document_object),
    .tp_dealloc = (destructor)document_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Document(buffer): a packed inspect document read in place.",
    .tp_methods = document_methods,
    .tp_getset = document_getset,
    .tp_init = (initproc)document_init,
    .tp_new = PyType_GenericNew,
};

/* Adds Document, IfdBase and Entry to the module. */
static int add_packed_reader(PyObject *module) {
  /* The two arrays run in parallel: types[i] is published as names[i]. */
  PyTypeObject *types[] = {&document_type_object, &ifd_type_object, &entry_type_object};
  const char *names[] = {"Document", "IfdBase", "Entry"};
  for (int i = 0; i < 3; ++i) {
    /* Fills in the inherited slots, such as the tp_alloc and tp_free used above, so it has to come
       before any instance is made. */
    if (PyType_Ready(types[i]) < 0) return -1;
    /* PyModule_AddObject takes over a reference only when it succeeds, so one is added for it
       first and dropped again if it fails. */
    Py_INCREF(types[i]);
    if (PyModule_AddObject(module, names[i], (PyObject *)types[i]) < 0) {
      Py_DECREF(types[i]);
      return -1;
    }
  }
  return 0;
}
