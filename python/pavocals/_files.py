"""Outputs put in place whole: a temporary file beside the output, made with the mode open()
would give it, and renamed (or linked, to keep an existing output) when complete."""

import errno
import os
import tempfile

from ._errors import PavocalsError

NEW_FILE_MODE = 0o666


def _read_umask():
    # Setting the umask is the only way to read it. Done once, as the package is imported,
    # before the caller is likely to have threads creating files under it.
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


UMASK = _read_umask()


def create_mode():
    """The mode a new file gets from open(): 0666 less the umask, as the command gives it."""
    return NEW_FILE_MODE & ~UMASK


def temporary_beside(path):
    """A new empty file in the folder of ``path``, named after it and hidden, for the output
    to be written under until it is complete."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    except OSError as error:
        raise PavocalsError(folder, reason=f"cannot create a file in this folder "
                                           f"({os.strerror(error.errno or 0)})") from None
    os.fchmod(fd, create_mode())
    os.close(fd)
    return temporary


def output_exists(path):
    return FileExistsError(errno.EEXIST, "the output exists", os.fsdecode(path))


def rename_into_place(temporary, path, overwrite):
    if overwrite:
        os.replace(temporary, path)
        return
    try:
        # A hard link fails when the name is taken, so an output that appeared meanwhile is
        # kept; the temporary name then goes.
        os.link(temporary, path)
    except FileExistsError:
        raise output_exists(path) from None
    except OSError:
        # A file system without hard links.
        if os.path.exists(path):
            raise output_exists(path) from None
        os.replace(temporary, path)
