"""Streams as the module and the engine can take them. They read files only by name, so a
stream to read goes to them as the regular file behind it (its /proc/self/fd name: no copy), or
else as an anonymous file in memory holding its bytes (memfd), or, where there is none, as a
temporary file on disk that lives for one call. A stream to write gets the engine's file through
a descriptor: the empty file behind it, or such a scratch file whose bytes are copied in."""

import contextlib
import io
import os
import shutil
import stat
import tempfile

PROC_FD_FOLDER = "/proc/self/fd"
# A stream whose fileno() is a regular file may still give other bytes than the file's (gzip
# gives the compressed file's descriptor): its first bytes and its length must be the file's.
COMPARED_BYTES = 4096
MEMORY_FILE_NAME = "pavocals"
TEMPORARY_PREFIX = "pavocals-"
STREAM_NAME = "<stream>"


def is_stream(source):
    """A file object rather than a name."""
    return not isinstance(source, (str, bytes, os.PathLike)) and (
        hasattr(source, "read") or hasattr(source, "write"))


def display_name(source):
    """How errors and warnings name a file or a stream."""
    if is_stream(source):
        name = getattr(source, "name", None)
        return os.fsdecode(name) if isinstance(name, (str, bytes)) else STREAM_NAME
    return os.fsdecode(source)


def _fd_name(fd):
    return f"{PROC_FD_FOLDER}/{fd}"


def _reopens(name, flags):
    """Whether the /proc name of a descriptor opens again (the file's own permissions)."""
    try:
        os.close(os.open(name, flags | os.O_CLOEXEC))
    except OSError:
        return False
    return True


def _regular_fd(stream):
    """The descriptor of the regular file behind a stream, or None."""
    if not os.path.isdir(PROC_FD_FOLDER):
        return None
    try:
        fd = stream.fileno()
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None
    except (AttributeError, OSError, ValueError):
        return None


def _file_behind(stream):
    """The /proc name of the file a stream reads, when the stream's bytes are that file's."""
    fd = _regular_fd(stream)
    if fd is None:
        return None
    try:
        position = stream.tell()
        try:
            length = stream.seek(0, os.SEEK_END)
            stream.seek(0)
            first = stream.read(COMPARED_BYTES)
        finally:
            stream.seek(position)
        same = length == os.fstat(fd).st_size and os.pread(fd, len(first), 0) == first
    except (AttributeError, OSError, ValueError):
        return None
    name = _fd_name(fd)
    return name if same and _reopens(name, os.O_RDONLY) else None


def _empty_file_behind(stream):
    """The descriptor of the empty regular file a stream writes at its start, or None."""
    fd = _regular_fd(stream)
    if fd is None:
        return None
    try:
        stream.flush()
        empty = stream.tell() == 0 and os.fstat(fd).st_size == 0
        writable = stream.writable()
    except (AttributeError, OSError, ValueError):
        return None
    return fd if empty and writable else None


def _memory_file():
    """A descriptor of a new anonymous file in memory, or None where there is none to name."""
    if not hasattr(os, "memfd_create") or not os.path.isdir(PROC_FD_FOLDER):
        return None
    try:
        return os.memfd_create(MEMORY_FILE_NAME, os.MFD_CLOEXEC)
    except OSError:  # a kernel or a sandbox without it
        return None


@contextlib.contextmanager
def _scratch_file(suffix):
    """A file for the bytes of one call, as its descriptor and a name the module opens; gone
    when the call is over."""
    fd = _memory_file()
    if fd is not None:
        try:
            yield fd, _fd_name(fd)
        finally:
            os.close(fd)
        return
    fd, name = tempfile.mkstemp(prefix=TEMPORARY_PREFIX, suffix=suffix)
    try:
        yield fd, name
    finally:
        os.close(fd)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(name)


@contextlib.contextmanager
def readable_name(source):
    """A name the module can open for a file's name or a binary stream. A stream is read
    from its start (what remains of it, when it cannot seek) and its position is kept."""
    if not is_stream(source):
        yield source
        return
    behind = _file_behind(source)
    if behind is not None:
        yield behind
        return
    with _scratch_file(".in") as (fd, name):
        seekable = source.seekable() if hasattr(source, "seekable") else False
        position = source.tell() if seekable else None
        try:
            if seekable:
                source.seek(0)
            with io.FileIO(fd, "wb", closefd=False) as copy:
                shutil.copyfileobj(source, copy)
        finally:
            if seekable:
                source.seek(position)
        yield name


@contextlib.contextmanager
def writable_descriptor(stream):
    """A descriptor the engine writes a whole file into for a binary stream: the empty file
    behind it, or a scratch file whose bytes go into the stream when the write succeeded."""
    behind = _empty_file_behind(stream)
    if behind is not None:
        yield behind
        # Past what the engine wrote, as if the stream had written it.
        stream.seek(0, os.SEEK_END)
        return
    with _scratch_file(".out") as (fd, _):
        yield fd
        os.lseek(fd, 0, os.SEEK_SET)
        with io.FileIO(fd, "rb", closefd=False) as written:
            shutil.copyfileobj(written, stream)
