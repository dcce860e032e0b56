"""The kinds of file, as the engine's one table has them: read from the C side on first use, so
that no name, extension or limit is written here again."""

import collections.abc
import threading

_table = None
_lock = threading.Lock()


def kind_table():
    """The engine's kinds (pavocals._engine.Kind), in the table's order."""
    global _table
    if _table is None:
        from . import _engine

        with _lock:
            if _table is None:
                _table = tuple(_engine.kinds())
    return _table


def kind_named(name):
    """The kind of that name, or None."""
    return next((kind for kind in kind_table() if kind.name == name), None)


class _KindMapping(collections.abc.Mapping):
    """A read-only mapping over the table, made on first use: ``take`` picks the kinds and
    ``value`` what each maps to."""

    def __init__(self, take, value):
        self._take, self._value = take, value

    def _mapping(self):
        return {kind.name: self._value(kind) for kind in kind_table() if self._take(kind)}

    def __getitem__(self, name):
        return self._mapping()[name]

    def __iter__(self):
        return iter(self._mapping())

    def __len__(self):
        return len(self._mapping())

    def __repr__(self):
        return repr(self._mapping())


# The module's kinds and their format codes: {"cals1": 50, "cals2": 130, "tiledg4": 129}.
KINDS = _KindMapping(lambda kind: kind.format_code != 0, lambda kind: kind.format_code)
# Every kind the engine writes and a converted file's extension: {"cals1": ".cal", ...}.
OUTPUT_KINDS = _KindMapping(lambda kind: kind.writes_bilevel or kind.holds_grey,
                            lambda kind: kind.extension)


def kind_of_format(format_code):
    """The module's kind of a format code fltInfo gave, by name; a bare ODA/ODIF document reads
    as Type 2."""
    from . import _engine

    return _engine.kind_of_format(format_code)
