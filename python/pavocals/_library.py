"""Finding and loading the shared libraries.

They are looked for in $PAVOCALS_LIBRARY_DIR when it is set, otherwise in the package's own
_libs folder, where pip's install step copies them from the build tree under their sonames;
a package installed by `cmake --install` (or a Debian package) has no _libs folder, and takes
the installed libraries from the folder its _installed.py names. The
kernel and the codec are loaded before the module: its dependencies are then resolved to those
very copies, and this host holds its own handle to the kernel for KernOpen and KernClose.
"""

import ctypes
import os
import threading

from . import _abi

LIBRARY_DIR_VARIABLE = "PAVOCALS_LIBRARY_DIR"
PACKAGE_LIBRARY_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_libs")

# In load order: what the module needs comes first.
SONAMES = ("libpavokern.so.0", "libpavofax.so.0", "libpavocals.so.0")
# The CALS header records library, beside them: the one parser of a header's records, which
# the module keeps to itself behind its four exports.
HEADER_SONAME = "libpavocalsheader.so.0"
# The conversion engine's C face, beside them too, with the PDF reader it opens on a PDF.
ENGINE_SONAME = "libpavoengine.so.0"


class Libraries:
    def __init__(self, folder, kernel, codec, module):
        self.folder = folder
        self.kernel = kernel
        self.codec = codec
        self.module = module


_loaded = None
_lock = threading.Lock()


def _installed_library_dir():
    try:
        from . import _installed
    except ImportError:
        return None
    return _installed.LIBRARY_DIR


def library_dir():
    """The folder the libraries are taken from."""
    named = os.environ.get(LIBRARY_DIR_VARIABLE)
    if named:
        return os.path.abspath(named)
    if os.path.isdir(PACKAGE_LIBRARY_DIR):
        return PACKAGE_LIBRARY_DIR
    return _installed_library_dir() or PACKAGE_LIBRARY_DIR


def _file_of(folder, soname):
    path = os.path.join(folder, soname)
    if os.path.exists(path):
        return path
    # A folder with only the development names, such as an install prefix's lib.
    unversioned = os.path.join(folder, soname.rsplit(".", 1)[0])
    return unversioned if os.path.exists(unversioned) else path


def _load():
    folder = library_dir()
    handles = []
    for soname in SONAMES:
        path = _file_of(folder, soname)
        if not os.path.exists(path):
            where = (f"${LIBRARY_DIR_VARIABLE} ({folder})"
                     if os.environ.get(LIBRARY_DIR_VARIABLE) else f"the package ({folder})")
            raise ImportError(
                f"pavocals: {soname} is not in {where}; build the project and install the "
                f"package from the build (pip install --no-build-isolation ./python), or set "
                f"{LIBRARY_DIR_VARIABLE} to the folder of the libraries")
        try:
            handles.append(ctypes.CDLL(path, use_errno=True))
        except OSError as error:
            raise ImportError(f"pavocals: cannot load {path} ({error})") from error
    kernel, codec, module = handles
    _abi.declare_kernel(kernel)
    try:
        _abi.declare_module(module)
    except AttributeError as error:
        raise ImportError(f"pavocals: {path} lacks an entry point ({error})") from error
    return Libraries(folder, kernel, codec, module)


_header = None
_engine = None


def _library_beside(soname, declare):
    """A library of the package's folder, loaded and given its calls' types by ``declare``."""
    path = _file_of(library_dir(), soname)
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"pavocals: cannot load {path} ({error}); build the project and "
                          f"install the package again") from error
    declare(library)
    return library


def header_library(declare):
    """The header records library, loaded on first use (``declare`` gives its functions their
    types) and kept for the life of the process."""
    global _header
    if _header is None:
        with _lock:
            if _header is None:
                _header = _library_beside(HEADER_SONAME, declare)
    return _header


def engine_library(declare):
    """The engine's C face, libpavoengine, loaded on first use after the module's libraries
    (``declare`` gives its calls their types) and kept for the life of the process. It finds
    the module and the PDF reader beside itself."""
    global _engine
    if _engine is None:
        libraries()
        with _lock:
            if _engine is None:
                _engine = _library_beside(ENGINE_SONAME, declare)
    return _engine


def libraries():
    """The loaded libraries; loaded on first use and kept for the life of the process."""
    global _loaded
    if _loaded is None:
        with _lock:
            if _loaded is None:
                _loaded = _load()
    return _loaded
