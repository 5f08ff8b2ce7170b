/*
 * The package's per-record work in C: the pull loop over one parser per
 * selected stream, merged by source position, and what is made of its
 * records (Record objects with payload views, whole PES packets, or bytes
 * written to a file). Everything else (instance, catalogue, parsers, index)
 * is the ctypes layer's; this module gets the outputs' bufstream addresses
 * from it and calls the library only through the aux_message slot the library
 * put into each of them. It includes the public header only.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mpgdmux.h"

#define END_POSITION INT64_MAX
#define TICKS_PER_SECOND 90000.0
#define TIME_STAMP_MASK ((INT64_C(1) << 33) - 1)
#define WRITE_CHUNK (1 << 20)

/* ------------------------------------------------------------------------ */
/* Guard: one user of a source at a time                                     */
/* ------------------------------------------------------------------------ */

/* Held around every library call on a source's instance. The library's calls
 * through ctypes let go of the interpreter lock, so without it a second thread
 * could enter the instance while the first is inside; a busy guard makes the
 * second thread's call raise instead of wait. */
typedef struct {
    PyObject_HEAD
    PyThread_type_lock lock;
    PyObject *busy;  /* the RuntimeError's text when it is taken, or NULL for BUSY */
} Guard;

static const char BUSY[] =
    "this source is in use by another thread (or by a callback of the call in progress): "
    "a Source is used by one thread at a time";

static int guard_enter(Guard *g) {
    if (PyThread_acquire_lock(g->lock, NOWAIT_LOCK)) return 0;
    if (g->busy) PyErr_SetObject(PyExc_RuntimeError, g->busy);
    else PyErr_SetString(PyExc_RuntimeError, BUSY);
    return -1;
}

static void guard_leave(Guard *g) { PyThread_release_lock(g->lock); }

static PyObject *Guard_new(PyTypeObject *type, PyObject *args, PyObject *kw) {
    static char *names[] = {"busy", NULL};
    PyObject *busy = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|U", names, &busy)) return NULL;
    Guard *g = (Guard *)type->tp_alloc(type, 0);
    if (!g) return NULL;
    g->busy = busy ? Py_NewRef(busy) : NULL;
    g->lock = PyThread_allocate_lock();
    if (!g->lock) {
        Py_DECREF(g);
        return PyErr_NoMemory();
    }
    return (PyObject *)g;
}

static void Guard_dealloc(Guard *g) {
    if (g->lock) PyThread_free_lock(g->lock);
    Py_XDECREF(g->busy);
    Py_TYPE(g)->tp_free((PyObject *)g);
}

static PyObject *Guard_enter(Guard *g, PyObject *unused) {
    if (guard_enter(g) != 0) return NULL;
    Py_INCREF(g);
    return (PyObject *)g;
}

static PyObject *Guard_exit(Guard *g, PyObject *args) {
    guard_leave(g);
    Py_RETURN_FALSE;
}

static PyMethodDef Guard_methods[] = {
    {"__enter__", (PyCFunction)Guard_enter, METH_NOARGS, "Takes the guard; RuntimeError when it is taken."},
    {"__exit__", (PyCFunction)Guard_exit, METH_VARARGS, "Gives the guard back."},
    {NULL},
};

static PyTypeObject GuardType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "mpgdmux._hotpath.Guard",
    .tp_basicsize = sizeof(Guard),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Guard(busy=None): the one-user-at-a-time lock of a source (used with `with`); busy is the "
              "RuntimeError's text when it is taken.",
    .tp_new = Guard_new,
    .tp_dealloc = (destructor)Guard_dealloc,
    .tp_methods = Guard_methods,
};

/* ------------------------------------------------------------------------ */
/* Window: the read-only bytes of one pulled payload                         */
/* ------------------------------------------------------------------------ */

/* Exports the payload of the current record as a buffer and counts the views
 * taken of it, so the loop knows at its next step whether something still
 * looks at bytes the library is about to reuse. */
typedef struct {
    PyObject_HEAD
    const uint8_t *data;
    Py_ssize_t size;
    Py_ssize_t exports;
    PyObject *weakrefs;
    void *owned;  /* memory freed with the window (a chunk some view kept), or NULL */
    PyObject *base;  /* the bytes object data points into (a PES packet handed out as a view), or NULL */
} Window;

static int Window_getbuffer(Window *w, Py_buffer *view, int flags) {
    if (!w->data && w->size) {
        PyErr_SetString(PyExc_ValueError, "this payload was released at the step after it");
        return -1;
    }
    if (PyBuffer_FillInfo(view, (PyObject *)w, (void *)w->data, w->size, 1, flags) != 0) return -1;
    w->exports++;
    return 0;
}

static void Window_releasebuffer(Window *w, Py_buffer *view) { w->exports--; }

static PyBufferProcs Window_buffer = {(getbufferproc)Window_getbuffer, (releasebufferproc)Window_releasebuffer};

static void Window_dealloc(Window *w) {
    if (w->weakrefs) PyObject_ClearWeakRefs((PyObject *)w);
    PyMem_Free(w->owned);
    Py_XDECREF(w->base);
    Py_TYPE(w)->tp_free((PyObject *)w);
}

static PyTypeObject WindowType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "mpgdmux._hotpath.Window",
    .tp_basicsize = sizeof(Window),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The bytes of one pulled payload, in the library's read window.",
    .tp_dealloc = (destructor)Window_dealloc,
    .tp_as_buffer = &Window_buffer,
    .tp_weaklistoffset = offsetof(Window, weakrefs),
};

static Window *new_window(void) {
    Window *w = PyObject_New(Window, &WindowType);
    if (!w) return NULL;
    w->data = NULL;
    w->size = 0;
    w->exports = 0;
    w->weakrefs = NULL;
    w->owned = NULL;
    w->base = NULL;
    return w;
}

/* ------------------------------------------------------------------------ */
/* PesPacket                                                                 */
/* ------------------------------------------------------------------------ */

static PyStructSequence_Field pes_fields[] = {
    {"program", "the program's index in the catalogue"},
    {"stream", "the stream's index in its program"},
    {"pos", "source position of the PES packet's first transport packet, pack or PES start code"},
    {"pts", "presentation time stamp, 90 kHz ticks, or None"},
    {"dts", "decoding time stamp, 90 kHz ticks (the PTS when the header has none), or None"},
    {"time", "pts in seconds, or None"},
    {"keyframe", "True for a key picture (and for every packet of a stream that is not video), None if unknown"},
    {"data", "the payload"},
    {"size", "len(data)"},
    {NULL},
};

static PyStructSequence_Desc pes_desc = {
    "mpgdmux.PesPacket",
    "One PES packet of a stream: its position, time stamps, key-frame flag and payload.",
    pes_fields,
    9,
};

static PyTypeObject *PesPacketType;

/* As the struct sequence's own, but data shown by its size: a packet of video
 * would print pages. */
static PyObject *pes_repr(PyObject *p) {
    PyObject *parts[8];
    for (int i = 0; i < 7; i++) parts[i] = PyObject_Repr(PyStructSequence_GET_ITEM(p, i));
    parts[7] = PyStructSequence_GET_ITEM(p, 8);
    PyObject *text = NULL;
    if (parts[0] && parts[1] && parts[2] && parts[3] && parts[4] && parts[5] && parts[6])
        text = PyUnicode_FromFormat("mpgdmux.PesPacket(program=%U, stream=%U, pos=%U, pts=%U, dts=%U, time=%U, "
                                    "keyframe=%U, data=<%S bytes>, size=%S)",
                                    parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7],
                                    parts[7]);
    for (int i = 0; i < 7; i++) Py_XDECREF(parts[i]);
    return text;
}

/* ------------------------------------------------------------------------ */
/* Pull: the merged pull loop                                                */
/* ------------------------------------------------------------------------ */

enum { MODE_RECORDS, MODE_PES };

/* A PES packet being put together from its records. */
typedef struct {
    int active;
    int64_t pos;
    int64_t pts;       /* 27 MHz, -1 none */
    int64_t ahead;     /* pts - dts, 27 MHz */
    PyObject *bytes;   /* the payload so far, in a bytes object grown as it comes and handed out as it is */
    Py_ssize_t size, capacity, last;  /* last: the size of the stream's previous packet */
    PyObject *spare;   /* views: the buffer of a packet whose view was released, for the next packet */
} pes_build;

typedef struct {
    bufstream *out;
    packet_info record;
    int64_t position;  /* of the record pulled last; END_POSITION after the end */
    int program, stream;
    /* MODE_PES */
    pes_build building;
    PyObject *ready;   /* the next PesPacket of this stream, or NULL at its end */
    int64_t ready_pos;
    const uint8_t *entries;  /* the stream's index entries (in source order), or NULL */
    Py_ssize_t entry_count;
    PyObject *key_default;  /* the keyframe of a stream without keys */
} output;

typedef struct {
    PyObject_HEAD
    int mode;
    int count;
    output *outputs;
    Guard *guard;
    PyObject *keep;        /* what the outputs point into (the ctypes bufstreams, the key arrays) */
    PyObject *on_failure;  /* called when a pull fails: raises the library's messages */
    PyObject *on_end;      /* on_end(holding) once when the loop ends (exhausted, failed, closed or dropped) */
    PyObject *record_type; /* MODE_RECORDS: Record(program, stream, payload, fields) */
    int started, closed, failed, exhausted;
    PyObject *weakrefs;
    unsigned long owner;   /* the thread that iterates; 0 before the first step */
    int current;           /* MODE_RECORDS: the output whose record was handed out, -1 none */
    Window *window;        /* its payload's bytes */
    PyObject *view;        /* the memoryview handed out */
    PyObject *stale;       /* a window whose views outlived their step */
    /* MODE_PES with views: data is a memoryview released at the next step */
    int views;
    int pes_output;        /* the output of the packet handed out last, -1 none */
    PyObject *pes_view;    /* its data */
    Window *pes_window;    /* what that view exports */
} Pull;

static const char STALE[] =
    "a view of the previous record's payload is still alive (a slice, a cast or a NumPy array of "
    "record.payload); with pull=True the payload is only valid until the next step: copy it with "
    "bytes(record.payload) to keep it. The loop goes on once the view is gone";

/* Pulls the next record of output k. 0, or -1 with the library's failure raised. */
static int pull(Pull *self, output *o) {
    if (o->out->aux_message(o->out, 0, AUX_PACKET_INFO, &o->record, (int32_t)sizeof o->record) != 0) {
        self->failed = 1;
        PyObject *r = PyObject_CallNoArgs(self->on_failure);
        Py_XDECREF(r);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the parser failed");
        return -1;
    }
    o->position = o->record.end_of_stream ? END_POSITION : o->record.payload_position;
    return 0;
}

static PyObject *ticks_or_none(int64_t pts27) {
    if (pts27 < 0) Py_RETURN_NONE;
    return PyLong_FromLongLong(pts27 / 300);
}

static int build_append(pes_build *b, const uint8_t *data, Py_ssize_t n) {
    if (!b->bytes && b->spare) {
        b->bytes = b->spare;
        b->spare = NULL;
        b->capacity = PyBytes_GET_SIZE(b->bytes);
    }
    if (!b->bytes || b->size + n > b->capacity) {
        /* room for a packet like the last one, so that most grow once */
        Py_ssize_t c = b->capacity > 0 ? 2 * b->capacity : (b->last > 4096 ? b->last + b->last / 4 : 8192);
        while (c < b->size + n) c *= 2;
        if (!b->bytes) {
            b->bytes = PyBytes_FromStringAndSize(NULL, c);
            if (!b->bytes) return -1;
        } else if (_PyBytes_Resize(&b->bytes, c) != 0) {
            b->capacity = 0;
            return -1;
        }
        b->capacity = c;
    }
    if (n) memcpy(PyBytes_AS_STRING(b->bytes) + b->size, data, (size_t)n);
    b->size += n;
    return 0;
}

static int64_t entry_position(const output *o, Py_ssize_t n) {
    int64_t pos;
    memcpy(&pos, o->entries + n * (Py_ssize_t)sizeof(index_entry), sizeof pos);
    return pos;
}

/* A key picture is one the index marks intra (an I picture, an IDR or IRAP
 * picture), in the entry of the PES packet it begins in. */
static PyObject *keyframe_of(output *o, int64_t pos) {
    if (!o->entries) return Py_NewRef(o->key_default);
    Py_ssize_t lo = 0, hi = o->entry_count;
    while (lo < hi) {
        Py_ssize_t mid = lo + (hi - lo) / 2;
        if (entry_position(o, mid) < pos) lo = mid + 1;
        else hi = mid;
    }
    if (lo == o->entry_count || entry_position(o, lo) != pos) Py_RETURN_FALSE;
    const index_entry *e = (const index_entry *)(o->entries + lo * (Py_ssize_t)sizeof(index_entry));
    return PyBool_FromLong((e->picture_flags & INDEX_FLAG_INTRA) != 0);
}

/* The build's bytes object cut to its size, taken out of the build. */
static PyObject *take_bytes(pes_build *b) {
    PyObject *bytes = b->bytes;
    b->bytes = NULL;
    b->capacity = 0;
    b->last = b->size;
    if (!bytes) return PyBytes_FromStringAndSize(NULL, 0);
    if (b->size != PyBytes_GET_SIZE(bytes) && _PyBytes_Resize(&bytes, b->size) != 0) return NULL;
    return bytes;
}

/* views: the build's bytes, uncut, behind a memoryview of its size. The
 * bytes object is only the window's (and reused once the view is released),
 * so the view is the only way to it. */
static PyObject *take_view(pes_build *b) {
    Window *w = new_window();
    if (!w) return NULL;
    w->base = b->bytes ? b->bytes : PyBytes_FromStringAndSize(NULL, 0);
    b->bytes = NULL;
    b->capacity = 0;
    b->last = b->size;
    if (!w->base) {
        Py_DECREF(w);
        return NULL;
    }
    w->data = (const uint8_t *)PyBytes_AS_STRING(w->base);
    w->size = b->size;
    PyObject *view = PyMemoryView_FromObject((PyObject *)w);
    Py_DECREF(w);
    return view;
}

/* The PesPacket of the finished build of output o. */
static PyObject *finish_pes(output *o, int views) {
    pes_build *b = &o->building;
    PyObject *p = PyStructSequence_New(PesPacketType);
    if (!p) return NULL;
    int64_t dts = -1;
    if (b->pts >= 0) {
        dts = b->pts - b->ahead;
        if (dts < 0) dts += (TIME_STAMP_MASK + 1) * 300;  /* the DTS from before the PTS wrapped */
    }
    PyObject *items[9] = {
        PyLong_FromLong(o->program),
        PyLong_FromLong(o->stream),
        PyLong_FromLongLong(b->pos),
        ticks_or_none(b->pts),
        ticks_or_none(dts),
        b->pts >= 0 ? PyFloat_FromDouble((double)(b->pts / 300) / TICKS_PER_SECOND) : Py_NewRef(Py_None),
        keyframe_of(o, b->pos),
        views ? take_view(b) : take_bytes(b),
        PyLong_FromSsize_t(b->size),
    };
    for (int i = 0; i < 9; i++) {
        if (!items[i]) {
            for (int j = 0; j < 9; j++) Py_XDECREF(items[j]);
            Py_DECREF(p);
            return NULL;
        }
        PyStructSequence_SET_ITEM(p, i, items[i]);
    }
    b->active = 0;
    b->size = 0;
    return p;
}

static int start_pes(output *o) {
    pes_build *b = &o->building;
    const packet_info *r = &o->record;
    b->active = 1;
    b->pos = r->packet_position;
    b->pts = r->pts;
    b->ahead = (r->flags & PACKET_DTS) ? r->pts_minus_dts : 0;
    b->size = 0;
    return build_append(b, r->data, r->size);
}

/* Pulls output o's records until its next PES packet is whole (its ready
 * packet), or its stream ends (ready NULL). Records before the stream's first
 * PES start belong to no packet and are passed over. */
static int fill_ready(Pull *self, output *o) {
    Py_CLEAR(o->ready);
    for (;;) {
        if (o->position == END_POSITION) {
            if (o->building.active) {
                o->ready_pos = o->building.pos;
                o->ready = finish_pes(o, self->views);
                if (!o->ready) return -1;
            }
            return 0;
        }
        const packet_info *r = &o->record;
        if (r->flags & PACKET_PES_START) {
            if (o->building.active) {
                o->ready_pos = o->building.pos;
                o->ready = finish_pes(o, self->views);
                if (!o->ready) return -1;
                if (start_pes(o) != 0) return -1;
                return pull(self, o);
            }
            if (start_pes(o) != 0) return -1;
        } else if (o->building.active && r->size > 0) {
            if (build_append(&o->building, r->data, r->size) != 0) return -1;
        }
        if (pull(self, o) != 0) return -1;
    }
}

static void free_builds(Pull *self) {
    for (int k = 0; k < self->count; k++) {
        Py_CLEAR(self->outputs[k].building.bytes);
        Py_CLEAR(self->outputs[k].building.spare);
        self->outputs[k].building.capacity = self->outputs[k].building.size = 0;
        self->outputs[k].building.active = 0;
        Py_CLEAR(self->outputs[k].ready);
    }
}

/* The payload view handed out last is given back. 0, or -1 with BufferError
 * when something still looks at its bytes (the window is then kept aside in
 * `stale` until the views are gone). */
static int retire_view(Pull *self) {
    if (self->view) {
        PyObject *r = PyObject_CallMethod(self->view, "release", NULL);
        if (!r) {
            if (!PyErr_ExceptionMatches(PyExc_BufferError)) return -1;
            PyErr_Clear();
        }
        Py_XDECREF(r);
        Py_CLEAR(self->view);
    }
    if (self->window && self->window->exports > 0) {
        self->stale = (PyObject *)self->window;
        self->window = NULL;
        PyErr_SetString(PyExc_BufferError, STALE);
        return -1;
    }
    return 0;
}

static int check_user(Pull *self) {
    if (self->closed) {
        PyErr_SetString(PyExc_ValueError, "this delivery loop was closed, or its source was, while it ran");
        return -1;
    }
    unsigned long me = PyThread_get_thread_ident();
    if (self->owner == 0) self->owner = me;
    if (self->owner != me) {
        PyErr_SetString(PyExc_RuntimeError, "this delivery loop is iterated by another thread: "
                                            "a Source is used by one thread at a time");
        return -1;
    }
    return 0;
}

static int start(Pull *self) {
    self->started = 1;
    for (int k = 0; k < self->count; k++)
        if (pull(self, &self->outputs[k]) != 0) return -1;
    if (self->mode == MODE_PES)
        for (int k = 0; k < self->count; k++)
            if (fill_ready(self, &self->outputs[k]) != 0) return -1;
    return 0;
}

static PyObject *next_record(Pull *self) {
    if (self->current >= 0) {
        output *o = &self->outputs[self->current];
        self->current = -1;
        if (pull(self, o) != 0) return NULL;
    }
    int k = -1;
    int64_t low = END_POSITION;
    for (int i = 0; i < self->count; i++)
        if (self->outputs[i].position < low) low = self->outputs[i].position, k = i;
    if (k < 0) return NULL;
    output *o = &self->outputs[k];
    const packet_info *r = &o->record;
    PyObject *view;
    if (r->size > 0) {
        if (!self->window && !(self->window = new_window())) return NULL;
        self->window->data = r->data;
        self->window->size = r->size;
        view = PyMemoryView_FromObject((PyObject *)self->window);
        if (!view) return NULL;
        self->view = Py_NewRef(view);
    } else {
        view = PyMemoryView_FromMemory((char *)"", 0, PyBUF_READ);
        if (!view) return NULL;
    }
    self->current = k;
    PyObject *fields = Py_BuildValue("(KiILLLy#BBii)", (unsigned long long)(uintptr_t)r->data, r->size, r->flags,
                                     (long long)r->packet_position, (long long)r->payload_position, (long long)r->pts,
                                     (const char *)r->header, (Py_ssize_t)sizeof r->header, r->header_size,
                                     r->end_of_stream, r->audio_payload_size, r->pts_minus_dts);
    if (!fields) {
        Py_DECREF(view);
        return NULL;
    }
    PyObject *program = PyLong_FromLong(o->program), *stream = PyLong_FromLong(o->stream);
    PyObject *record = program && stream
        ? PyObject_CallFunctionObjArgs(self->record_type, program, stream, view, fields, NULL) : NULL;
    Py_XDECREF(program);
    Py_XDECREF(stream);
    Py_DECREF(view);
    Py_DECREF(fields);
    return record;
}

/* views: the data of the packet handed out last is released, so a view kept
 * past its step raises ValueError when used. Its buffer goes back to its
 * stream for a packet to come, unless something still holds it (an array or
 * a slice of the view keeps the bytes, which then are never written again). */
static void retire_pes_view(Pull *self) {
    if (!self->pes_view) return;
    PyObject *r = PyObject_CallMethod(self->pes_view, "release", NULL);
    if (!r) PyErr_Clear();  /* BufferError: something exported from it keeps it (and its bytes) */
    Py_XDECREF(r);
    Py_CLEAR(self->pes_view);
    Window *w = self->pes_window;
    self->pes_window = NULL;
    if (r && w->exports == 0 && Py_REFCNT(w) == 1 && w->base && Py_REFCNT(w->base) == 1 && self->pes_output >= 0 &&
        !self->outputs[self->pes_output].building.spare && !self->closed) {
        self->outputs[self->pes_output].building.spare = w->base;
        w->base = NULL;
        w->data = NULL;
    }
    self->pes_output = -1;
    Py_DECREF(w);
}

static PyObject *next_pes(Pull *self) {
    retire_pes_view(self);
    int k = -1;
    int64_t low = END_POSITION;
    for (int i = 0; i < self->count; i++) {
        output *o = &self->outputs[i];
        if (!o->ready) continue;
        if (k < 0 || o->ready_pos < low) low = o->ready_pos, k = i;
    }
    if (k < 0) return NULL;
    output *o = &self->outputs[k];
    PyObject *packet = o->ready;
    o->ready = NULL;
    if (self->views) {
        PyObject *view = PyStructSequence_GET_ITEM(packet, 7);
        self->pes_view = Py_NewRef(view);
        self->pes_window = (Window *)Py_NewRef(PyMemoryView_GET_BASE(view));
        self->pes_output = k;
    }
    if (fill_ready(self, o) != 0) {
        Py_DECREF(packet);
        return NULL;
    }
    return packet;
}

static void close_loop(Pull *self);

static PyObject *Pull_next(Pull *self) {
    if (self->exhausted) return NULL;  /* an iterator that ended stays ended */
    if (check_user(self) != 0) return NULL;
    if (self->failed) {
        PyErr_SetString(PyExc_ValueError, "this delivery loop ended with a failure");
        return NULL;
    }
    if (self->stale) {
        /* A view kept past its step holds bytes the next pull would reuse:
         * the loop waits (raising again) until it is gone, then goes on. */
        if (((Window *)self->stale)->exports > 0) {
            PyErr_SetString(PyExc_BufferError, STALE);
            return NULL;
        }
        Py_CLEAR(self->stale);
    } else if (retire_view(self) != 0) {
        return NULL;
    }
    if (guard_enter(self->guard) != 0) return NULL;  /* the loop goes on when the other user is done */
    PyObject *item = NULL;
    if (!self->started && start(self) != 0) {
        item = NULL;
    } else {
        item = self->mode == MODE_PES ? next_pes(self) : next_record(self);
    }
    guard_leave(self->guard);
    if (!item && !PyErr_Occurred()) self->exhausted = 1;
    if (!item && (self->failed || !PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_BufferError)))
        close_loop(self);  /* exhausted or failed: the loop's parsers are freed by its owner */
    return item;
}

static PyObject *Pull_holding(Pull *self, void *unused);

/* The loop ends: no more pulls. The parsers belong to the Python side, which
 * on_end frees (once no view of a payload is left: `holding`). */
static void close_loop(Pull *self) {
    retire_pes_view(self);
    if (self->closed) return;
    self->closed = 1;
    free_builds(self);
    if (self->on_end && self->on_end != Py_None) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *holding = Pull_holding(self, NULL);
        PyObject *r = holding ? PyObject_CallOneArg(self->on_end, holding) : NULL;
        Py_XDECREF(holding);
        if (r) Py_DECREF(r);
        else PyErr_WriteUnraisable(self->on_end);
        PyErr_Restore(type, value, traceback);
    }
    /* What a view still holds is the views' now (on_end waits for it to go). */
    Py_CLEAR(self->stale);
}

/* The last view is released, a window some view still looks at is kept as
 * stale, and the loop ends. */
static void let_go(Pull *self) {
    if (self->view) {
        PyObject *r = PyObject_CallMethod(self->view, "release", NULL);
        if (!r) PyErr_Clear();
        Py_XDECREF(r);
        Py_CLEAR(self->view);
    }
    if (self->window && self->window->exports > 0 && !self->stale) {
        self->stale = (PyObject *)self->window;
        self->window = NULL;
    }
    close_loop(self);
}

static PyObject *Pull_close(Pull *self, PyObject *unused) {
    let_go(self);
    Py_RETURN_NONE;
}

/* The window some view still looks at, or None: its parsers may be freed only
 * once it is gone (a weak reference tells). */
static PyObject *Pull_holding(Pull *self, void *unused) {
    if (self->stale && ((Window *)self->stale)->exports > 0) return Py_NewRef(self->stale);
    Py_RETURN_NONE;
}

static PyObject *Pull_get_closed(Pull *self, void *unused) { return PyBool_FromLong(self->closed); }

/* Hands write() the n bytes of chunk as a memoryview, again with the rest
 * while it says it took fewer (a raw file's write may). The view is released
 * after each call; a write() that kept a view of it (a slice) would see the
 * chunk's next bytes, so that is refused with BufferError and the chunk goes to
 * the kept view (freed with it). 0; -1 with the exception set; -2 the same, the
 * chunk no longer the caller's. */
static int write_all(PyObject *write, uint8_t *chunk, Py_ssize_t n) {
    Py_ssize_t done = 0;
    while (done < n) {
        Window *window = new_window();
        if (!window) return -1;
        window->data = chunk + done;
        window->size = n - done;
        PyObject *view = PyMemoryView_FromObject((PyObject *)window);
        if (!view) {
            Py_DECREF(window);
            return -1;
        }
        PyObject *w = PyObject_CallOneArg(write, view);
        PyObject *r = PyObject_CallMethod(view, "release", NULL);
        Py_DECREF(view);
        int released = r != NULL;
        Py_XDECREF(r);
        if (!released && PyErr_ExceptionMatches(PyExc_BufferError)) {
            PyErr_Clear();  /* what holds the view holds the window too: counted below */
            released = 1;
        }
        if (window->exports > 0) {
            window->owned = chunk;
            Py_DECREF(window);
            Py_XDECREF(w);
            PyErr_SetString(PyExc_BufferError, "write() kept a view of the bytes it was given; copy them");
            return -2;
        }
        Py_DECREF(window);
        if (!w || !released) {
            Py_XDECREF(w);
            return -1;
        }
        Py_ssize_t took = n - done;
        if (PyLong_Check(w)) {
            took = PyLong_AsSsize_t(w);
            if (took <= 0 || took > n - done) {
                Py_DECREF(w);
                if (!PyErr_Occurred())
                    PyErr_Format(PyExc_OSError, "write() took %zd of %zd bytes", took, n - done);
                return -1;
            }
        }
        Py_DECREF(w);
        done += took;
    }
    return 0;
}

/* extract(write): the loop of one output, each payload appended to a chunk
 * that write() takes as a memoryview once full; returns the bytes written. */
static PyObject *Pull_extract(Pull *self, PyObject *write) {
    if (self->count != 1 || self->started) {
        PyErr_SetString(PyExc_ValueError, "extract() runs one fresh loop of one stream");
        return NULL;
    }
    if (check_user(self) != 0) return NULL;
    uint8_t *chunk = PyMem_Malloc(WRITE_CHUNK);
    if (!chunk) return PyErr_NoMemory();
    output *o = &self->outputs[0];
    long long total = 0;
    Py_ssize_t fill = 0;
    int failed = 0;
    self->started = 1;
    for (;;) {
        if (guard_enter(self->guard) != 0) {
            failed = 1;
            break;
        }
        int r = pull(self, o);
        guard_leave(self->guard);
        if (r != 0) {
            failed = 1;
            break;
        }
        if (o->position == END_POSITION) break;
        const uint8_t *data = o->record.data;
        Py_ssize_t n = o->record.size > 0 ? o->record.size : 0;
        while (n > 0) {
            Py_ssize_t take = WRITE_CHUNK - fill < n ? WRITE_CHUNK - fill : n;
            memcpy(chunk + fill, data, (size_t)take);
            fill += take, data += take, n -= take, total += take;
            if (fill == WRITE_CHUNK) {
                int w = write_all(write, chunk, fill);
                fill = 0;
                if (w == -2) chunk = NULL;
                if (w != 0) {
                    failed = 1;
                    break;
                }
            }
        }
        if (failed) break;
    }
    if (!failed && fill > 0) {
        int w = write_all(write, chunk, fill);
        if (w == -2) chunk = NULL;
        if (w != 0) failed = 1;
    }
    PyMem_Free(chunk);
    close_loop(self);
    if (failed) return NULL;
    return PyLong_FromLongLong(total);
}

static int Pull_init(Pull *self, PyObject *args, PyObject *kw) {
    static char *names[] = {"outputs", "guard", "on_failure", "on_end", "record_type", "keys", "views", NULL};
    PyObject *outputs, *on_failure, *on_end = Py_None, *record_type = Py_None, *keys = Py_None;
    Guard *guard;
    int views = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "OO!O|OOOp", names, &outputs, &GuardType, &guard, &on_failure,
                                     &on_end, &record_type, &keys, &views))
        return -1;
    if (self->outputs) {
        PyErr_SetString(PyExc_RuntimeError, "a loop is made once");
        return -1;
    }
    /* outputs: [(bufstream address, program, stream)]; keys (PES packets):
     * for each output, the keyframe of all its packets (None, True), or
     * the stream's index entries as bytes (index_entry records). */
    PyObject *list = PySequence_Fast(outputs, "outputs must be a sequence");
    if (!list) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
    if (n < 1 || n > 4096) {
        Py_DECREF(list);
        PyErr_SetString(PyExc_ValueError, "a loop has 1 to 4096 outputs");
        return -1;
    }
    PyObject *key_list = NULL;
    if (keys != Py_None) {
        key_list = PySequence_Fast(keys, "keys must be a sequence");
        if (!key_list || PySequence_Fast_GET_SIZE(key_list) != n) {
            Py_DECREF(list);
            Py_XDECREF(key_list);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "one keys item per output");
            return -1;
        }
    }
    self->outputs = PyMem_Calloc((size_t)n, sizeof(output));
    if (!self->outputs) {
        Py_DECREF(list);
        Py_XDECREF(key_list);
        PyErr_NoMemory();
        return -1;
    }
    self->count = (int)n;
    for (Py_ssize_t k = 0; k < n; k++) {
        unsigned long long address;
        int program, stream;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(list, k), "Kii", &address, &program, &stream)) goto fail;
        output *o = &self->outputs[k];
        o->out = (bufstream *)(uintptr_t)address;
        if (!o->out || !o->out->aux_message) {
            PyErr_SetString(PyExc_ValueError, "an output without the library's pull slot");
            goto fail;
        }
        o->program = program;
        o->stream = stream;
        o->key_default = Py_None;
        if (key_list) {
            PyObject *key = PySequence_Fast_GET_ITEM(key_list, k);
            if (PyBytes_Check(key)) {
                o->entries = (const uint8_t *)PyBytes_AS_STRING(key);
                o->entry_count = PyBytes_GET_SIZE(key) / (Py_ssize_t)sizeof(index_entry);
            } else {
                o->key_default = key;
            }
        }
    }
    Py_DECREF(list);
    self->mode = key_list ? MODE_PES : MODE_RECORDS;
    /* The key arrays and defaults live as long as the loop. */
    self->keep = key_list ? key_list : Py_NewRef(Py_None);
    self->guard = (Guard *)Py_NewRef(guard);
    self->on_failure = Py_NewRef(on_failure);
    self->on_end = Py_NewRef(on_end);
    self->record_type = Py_NewRef(record_type);
    self->current = -1;
    self->views = views && self->mode == MODE_PES;
    self->pes_output = -1;
    return 0;
fail:
    Py_DECREF(list);
    Py_XDECREF(key_list);
    return -1;
}

static void Pull_dealloc(Pull *self) {
    if (self->weakrefs) PyObject_ClearWeakRefs((PyObject *)self);
    if (self->outputs && !self->closed) {
        /* dropped while it ran (perhaps by an exception on its way up, which
         * is kept aside meanwhile): what it handed out may outlive it */
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        let_go(self);
        PyErr_Restore(type, value, traceback);
    }
    if (self->outputs) free_builds(self);
    PyMem_Free(self->outputs);
    Py_XDECREF(self->view);
    Py_XDECREF((PyObject *)self->window);
    Py_XDECREF(self->stale);
    Py_XDECREF(self->pes_view);
    Py_XDECREF((PyObject *)self->pes_window);
    Py_XDECREF(self->keep);
    Py_XDECREF((PyObject *)self->guard);
    Py_XDECREF(self->on_failure);
    Py_XDECREF(self->on_end);
    Py_XDECREF(self->record_type);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static PyMethodDef Pull_methods[] = {
    {"close", (PyCFunction)Pull_close, METH_NOARGS, "Ends the loop; no pull follows."},
    {"extract", (PyCFunction)Pull_extract, METH_O, "Runs the loop of one output into write(bytes)."},
    {NULL},
};

static PyGetSetDef Pull_getset[] = {
    {"holding", (getter)Pull_holding, NULL, "The window a payload view still holds, or None.", NULL},
    {"closed", (getter)Pull_get_closed, NULL, "Whether the loop ended.", NULL},
    {NULL},
};

static PyTypeObject PullType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "mpgdmux._hotpath.Pull",
    .tp_basicsize = sizeof(Pull),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Pull(outputs, guard, on_failure, on_end=None, record_type=None, keys=None): the merged pull loop.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Pull_init,
    .tp_dealloc = (destructor)Pull_dealloc,
    .tp_iter = PyObject_SelfIter,
    .tp_weaklistoffset = offsetof(Pull, weakrefs),
    .tp_iternext = (iternextfunc)Pull_next,
    .tp_methods = Pull_methods,
    .tp_getset = Pull_getset,
};

/* ------------------------------------------------------------------------ */

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "mpgdmux._hotpath", "The delivery loop of mpgdmux's Python package, in C.", -1, NULL,
};

PyMODINIT_FUNC PyInit__hotpath(void) {
    if (PyType_Ready(&GuardType) < 0 || PyType_Ready(&WindowType) < 0 || PyType_Ready(&PullType) < 0) return NULL;
    PesPacketType = PyStructSequence_NewType(&pes_desc);
    if (!PesPacketType) return NULL;
    PesPacketType->tp_repr = pes_repr;
    PyObject *m = PyModule_Create(&module);
    if (!m) return NULL;
    if (PyModule_AddObjectRef(m, "Guard", (PyObject *)&GuardType) < 0 ||
        PyModule_AddObjectRef(m, "Window", (PyObject *)&WindowType) < 0 ||
        PyModule_AddObjectRef(m, "Pull", (PyObject *)&PullType) < 0 ||
        PyModule_AddObjectRef(m, "PesPacket", (PyObject *)PesPacketType) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
