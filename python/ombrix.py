"""What processor is this? A ctypes binding of libombrix.

    >>> import ombrix
    >>> ombrix.has_feature("avx2")
    1
    >>> ombrix.report()["vendor"]
    'AuthenticAMD'

The module-level functions use the libombrix.so.1 installed with this
module; a copy of the module that was not installed (one used from the source
tree) finds it by the usual library search (ld.so.conf, LD_LIBRARY_PATH). To
use a particular file, call load(path) first, or keep the Library it returns.
"""

import ctypes
import json
import os

__all__ = ["Library", "load", "version", "last_error", "has_feature", "logical_cores",
           "current_mhz", "report"]

SONAME = "libombrix.so.1"

# Where the installed library lies, relative to this file; the install writes
# it (the prefix may move as a whole, so it stays relative).
_INSTALLED_LIBRARY = None


def _default_path():
    if _INSTALLED_LIBRARY is not None:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), _INSTALLED_LIBRARY)
        if os.path.exists(path):
            return path
    return SONAME


class Library:
    """One loaded copy of the shared library."""

    def __init__(self, path=None):
        self.path = path or _default_path()
        self._lib = ctypes.CDLL(self.path)
        for name in ("ombrix_version", "ombrix_last_error", "ombrix_get_json"):
            fn = getattr(self._lib, name)
            fn.argtypes, fn.restype = [], ctypes.c_char_p
        for name in ("ombrix_logical_cores", "ombrix_current_mhz"):
            fn = getattr(self._lib, name)
            fn.argtypes, fn.restype = [], ctypes.c_int
        self._lib.ombrix_has_feature.argtypes = [ctypes.c_char_p]
        self._lib.ombrix_has_feature.restype = ctypes.c_int

    def version(self):
        """The library's version text, "1.0.0"."""
        return self._lib.ombrix_version().decode()

    def last_error(self):
        """The last error text (always empty in this version)."""
        return self._lib.ombrix_last_error().decode()

    def has_feature(self, name):
        """1 present, 0 absent, -1 for a name the library does not know."""
        if name is None:
            return self._lib.ombrix_has_feature(None)
        if isinstance(name, str):
            name = name.encode()
        name = bytes(name)
        if b"\0" in name:  # C would read only up to the NUL: "avx2\0x" is not "avx2"
            return -1
        return self._lib.ombrix_has_feature(name)

    def logical_cores(self):
        """Online logical processors, at least 1."""
        return self._lib.ombrix_logical_cores()

    def current_mhz(self):
        """The clock rate measured over a 50 ms sleep (blocks for 50 ms)."""
        return self._lib.ombrix_current_mhz()

    def report(self):
        """The whole report as a dict (sleeps 50 ms). The text is copied out of
        the library's buffer at once; calls must not overlap across threads."""
        return json.loads(self._lib.ombrix_get_json().decode("utf-8"))


_default = None


def load(path=None):
    """Loads the library from path (default: the installed copy, else
    libombrix.so.1 by the usual search) and makes it the one that the
    module-level functions use."""
    global _default
    _default = Library(path)
    return _default


def _lib():
    return _default if _default is not None else load()


def version():
    return _lib().version()


def last_error():
    return _lib().last_error()


def has_feature(name):
    return _lib().has_feature(name)


def logical_cores():
    return _lib().logical_cores()


def current_mhz():
    return _lib().current_mhz()


def report():
    return _lib().report()
