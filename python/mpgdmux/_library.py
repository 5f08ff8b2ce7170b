"""Loading libmpgdmux.so.1 and one library instance with its host callbacks."""
import ctypes
import errno
import os
import re
import stat

from . import _abi

LIBRARY_NAME = "libmpgdmux.so.1"


class Error(Exception):
    """A failure the library reported; str() is the library's own message text.

    `messages` holds every message the library reported during the failed
    call (usually one), `function` the export that failed."""

    def __init__(self, function, messages):
        self.function = function
        self.messages = list(messages)
        super().__init__("; ".join(self.messages) if self.messages else "%s failed" % function)


class _FileError(Error):
    """An open that failed for a reason the file system names: also the
    matching OSError, with the library's text as its str() and strerror."""
    errno_value = 0

    def __init__(self, function, messages, filename):
        Error.__init__(self, function, messages)
        self.errno, self.strerror, self.filename = self.errno_value, Exception.__str__(self), filename

    def __str__(self):
        return self.strerror

    def __reduce__(self):
        return type(self), (self.function, self.messages, self.filename)


class NoSuchFile(_FileError, FileNotFoundError):
    """mpgdmux.open() of a path that does not exist."""
    errno_value = errno.ENOENT


class IsDirectory(_FileError, IsADirectoryError):
    """mpgdmux.open() of a directory."""
    errno_value = errno.EISDIR


class NoPermission(_FileError, PermissionError):
    """mpgdmux.open() of a file this process may not read."""
    errno_value = errno.EACCES


def open_error(error, path):
    """The Error of a failed mpegDemuxOpen as the OSError the file system
    says it is (missing, a directory, not readable), or as it is."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        kind = NoSuchFile
    except PermissionError:
        kind = NoPermission
    except OSError:
        return error
    else:
        if stat.S_ISDIR(info.st_mode):
            kind = IsDirectory
        elif not os.access(path, os.R_OK):
            kind = NoPermission
        else:
            return error
    return kind(error.function, error.messages, path)


class LibraryNotFound(OSError):
    """libmpgdmux.so.1 was found neither beside the package, nor through
    MPGDMUX_LIBRARY, nor by the system's loader."""


c_int32, c_uint32, c_int64, c_void_p, c_char_p = (
    ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p)

# Every export, as include/mpgdmux.h declares it: (result, arguments).
_EXPORTS = {
    "mpegDemuxNew": (c_void_p, (c_void_p, c_void_p, c_void_p)),
    "mpegDemuxFree": (None, (c_void_p,)),
    "mpegDemuxOpen": (c_int32, (c_void_p, c_int32, c_char_p)),
    "mpegDemuxOpenW": (c_int32, (c_void_p, c_int32, c_void_p)),
    "mpegDemuxClose": (None, (c_void_p,)),
    "mpegDemuxGetFileInfo": (c_int32, (c_void_p, c_void_p)),
    "mpegDemuxGetProgramInfo": (c_int32, (c_void_p, c_void_p, c_int32)),
    "mpegDemuxGetStreamInfo": (c_int32, (c_void_p, c_void_p, c_int32, c_int32)),
    "mpegDemuxNewParser": (c_int32, (c_void_p, c_void_p)),
    "mpegDemuxFreeParser": (None, (c_void_p, c_int32)),
    "mpegDemuxAddStream": (c_int32, (c_void_p, c_int32, c_void_p)),
    "mpegDemuxRemoveStream": (c_int32, (c_void_p, c_int32, c_void_p)),
    "mpegDemuxSeek": (c_int32, (c_void_p, c_int32, c_int64)),
    "mpegDemuxPush": (c_int32, (c_void_p, c_int32)),
    "mpegDemuxSleepParser": (c_int32, (c_void_p, c_int32)),
    "mpegDemuxWakeParser": (c_int32, (c_void_p, c_int32)),
    "mpegDemuxUpdateFilesize": (c_int32, (c_void_p, c_int32, c_int64)),
    "mpegDemuxSetFirstSplitRead": (c_int32, (c_void_p, c_int32, c_void_p)),
    "mpegDemuxStreamModeInit": (c_int32, (c_void_p, c_void_p)),
    "mpegDemuxStreamModeAddStream": (c_int32, (c_void_p, c_void_p)),
    "mpegDemuxStreamModeDone": (c_int32, (c_void_p, c_int32)),
    "mpegDemuxCreateIndex": (c_int32, (c_void_p, c_int32)),
    "mpegDemuxGetIndexCount": (c_int32, (c_void_p, c_int32, c_int32)),
    "mpegDemuxGetIndexEntry": (c_int32, (c_void_p, c_int32, c_int32, c_void_p, c_uint32)),
    "mpegDemuxFreeIndex": (c_int32, (c_void_p,)),
}


def _candidates():
    yield os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    env = os.environ.get("MPGDMUX_LIBRARY")
    if env:
        yield env
    yield LIBRARY_NAME
    import ctypes.util  # only when the library must be searched for: it brings subprocess and shutil
    found = ctypes.util.find_library("mpgdmux")
    if found:
        yield found


_loaded = None


def library():
    """The loaded library with every export's prototype set (loaded once)."""
    global _loaded
    if _loaded is None:
        tried = []
        for path in _candidates():
            if os.sep in path and not os.path.exists(path):
                tried.append("%s (no such file)" % path)
                continue
            try:
                lib = ctypes.CDLL(path)
            except OSError as e:
                tried.append("%s (%s)" % (path, e))
                continue
            for name, (result, arguments) in _EXPORTS.items():
                function = getattr(lib, name)
                function.restype = result
                function.argtypes = arguments
            lib.path = path
            _loaded = lib
            break
        else:
            raise LibraryNotFound("cannot load %s; set MPGDMUX_LIBRARY to its path. Tried: %s"
                                  % (LIBRARY_NAME, "; ".join(tried)))
    return _loaded


# The library's sinks are variadic. Their arguments (ints and strings only)
# arrive as pointer-sized words, which a plain callback with spare word
# parameters receives on the x86 and ARM calling conventions; four spare words
# cover the longest message and stay in registers on x86-64.
_WORD = ctypes.c_size_t
_SPARE = 4
_PRINTF = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, *([_WORD] * _SPARE))
_PROGRESS = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32, c_void_p, *([_WORD] * (_SPARE - 1)))
_LOOKUP = ctypes.CFUNCTYPE(c_void_p, c_void_p, c_char_p)

_CONVERSION = re.compile(rb"%([-+ #0]*)(\d*)(?:\.(\d+))?(hh|h|ll|l|z|j|t)?([diuxXcsp%])")


def format_message(format_address, words):
    """The text printf would make of the format at format_address and the
    argument words (ints and strings, as the library's messages use)."""
    words = list(words)

    def word():
        return words.pop(0) if words else 0

    def convert(match):
        flags, width, precision, length, conversion = (g.decode() if g else "" for g in match.groups())
        if conversion == "%":
            return b"%"
        if conversion == "s":
            address = word()
            text = ctypes.string_at(address) if address else b"(null)"
            if precision:
                text = text[:int(precision)]
            pad = int(width or 0)
            return text.ljust(pad) if "-" in flags else text.rjust(pad)
        long_long = length in ("ll", "j")
        value = word()
        if long_long and _abi.POINTER_SIZE == 4:
            value |= word() << 32
        bits = 64 if long_long or (length in ("l", "z", "t") and _abi.POINTER_SIZE == 8) else 32
        value &= (1 << bits) - 1
        if conversion in "di" and value >> (bits - 1):
            value -= 1 << bits
        if conversion == "c":
            return bytes([value & 0xFF])
        code = {"p": "x", "i": "d", "u": "d"}.get(conversion, conversion)
        return (("%" + flags + width + code) % value).encode()

    return _CONVERSION.sub(convert, ctypes.string_at(format_address)).decode("utf-8", "replace")


class Instance:
    """One mpgdmux_instance and the callbacks it was given.

    The callbacks live as long as this object; the library's messages are
    collected in `messages` so that a failed call raises them as an Error.
    Memory comes from the library's default, the system heap: no Python code
    runs per allocation."""

    def __init__(self, settings=None):
        self.lib = library()
        self.messages = []
        self.progress = None  # the index build's callback, set while it runs
        self.progress_error = None
        self.progress_stopped = False
        self._printf = _PRINTF(self._on_error)
        self._progress = _PROGRESS(self._on_progress)
        self._resources = {
            b"err_printf_ex": ctypes.cast(self._printf, c_void_p).value,
            b"prg_printf_ex": ctypes.cast(self._progress, c_void_p).value,
        }
        self._lookup = _LOOKUP(self._on_lookup)
        self._settings = settings if settings is not None else _abi.Settings()
        self.handle = self.lib.mpegDemuxNew(self._lookup, None, ctypes.byref(self._settings))
        if not self.handle:
            raise Error("mpegDemuxNew", self.messages or ["the library instance could not be created"])

    def _on_lookup(self, user, name):
        return self._resources.get(name)

    def _on_error(self, user, fmt, *words):
        try:
            self.messages.append(format_message(fmt, words))
        except Exception as e:  # never let an exception unwind into the library
            self.messages.append("(unreadable library message: %s)" % e)

    def _on_progress(self, user, percent, fmt, *words):
        if self.progress is None:
            return 0
        try:
            if self.progress(percent):
                self.progress_stopped = True
                return 1
            return 0
        except BaseException as e:
            self.progress_error = e
            self.progress_stopped = True
            return 1

    def call(self, name, *arguments, failed=lambda result: result != 0):
        """Calls an export; raises Error with the messages it reported when
        failed(result) says it failed."""
        del self.messages[:]
        result = getattr(self.lib, name)(self.handle, *arguments)
        if failed(result):
            raise Error(name, self.messages)
        return result

    def free(self):
        if self.handle:
            self.lib.mpegDemuxFree(self.handle)
            self.handle = None
