"""Replacing files without ever leaving one half-written: the package's one way to write a path.

Each target is written through a temporary file created beside it, renamed over it only when
every file of the group is complete, and removed on failure; the target is then as it was.
"""

from __future__ import annotations

import contextlib
import errno
import os
import secrets
import stat
from types import TracebackType
from typing import Any


class Replacements:
    """Temporary files beside target paths, renamed over their targets only on success.

    Each temporary, `.<name>.<12 hex digits>.tmp` in the target's folder, is created exclusively
    (never through an existing name or a planted link) with mode 0o666, which the umask reduces
    as for any new file. On failure every one is removed and the targets are left as they were.
    """

    def __init__(self) -> None:
        self._files: list[tuple[int, bytes, bytes]] = []  # descriptor, temporary, target

    def open(self, target: str | bytes | os.PathLike[Any]) -> int:
        """Returns a descriptor open for writing what will replace `target` on commit()."""
        path = os.fsencode(target)
        flags = os.O_WRONLY | getattr(os, "O_CLOEXEC", 0)
        try:
            mode: int | None = os.stat(path).st_mode  # through links
        except (FileNotFoundError, NotADirectoryError):
            mode = None
        if mode is not None and stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), target)
        if mode is not None and not stat.S_ISREG(mode):
            # A device or a pipe (/dev/stdout on a pipe, a FIFO) is written as it is: replacing
            # it with a regular file would break whatever else uses it.
            descriptor = os.open(path, flags)
            self._files.append((descriptor, b"", path))
            return descriptor
        if os.path.islink(path):
            # The file a link names is replaced and the link kept, as writing through the link
            # would do (/dev/stdout redirected to a file is such a link): never the link itself.
            path = os.path.realpath(path)
        folder, name = os.path.split(path)
        flags |= os.O_CREAT | os.O_EXCL
        for _ in range(100):
            temporary = os.path.join(folder, b".%s.%s.tmp" % (name, secrets.token_hex(6).encode()))
            try:
                descriptor = os.open(temporary, flags, 0o666)
            except FileExistsError:
                continue
            self._files.append((descriptor, temporary, path))
            return descriptor
        raise FileExistsError(f"no free temporary file name beside {target!r}")

    def open_file(self, target: str | bytes | os.PathLike[Any]) -> _Output:
        """As open(), as a binary file object whose errors name `target`."""
        return _Output(self.open(target), target)

    def commit(self) -> None:
        """Renames every temporary over its target, in the order they were opened."""
        for index, (descriptor, temporary, path) in enumerate(self._files):
            # Closed even when close reports an error, so never closed twice.
            self._files[index] = (-1, temporary, path)
            os.close(descriptor)
        while self._files:
            _, temporary, path = self._files[0]
            if temporary:
                os.replace(temporary, path)
            del self._files[0]

    def discard(self) -> None:
        """Removes every temporary not yet renamed; their targets stay as they were."""
        files, self._files = self._files, []
        for descriptor, temporary, _ in files:
            if descriptor >= 0:
                os.close(descriptor)
            if temporary:
                # Nothing more can be done; the failure being raised matters more.
                with contextlib.suppress(OSError):
                    os.unlink(temporary)

    def __enter__(self) -> Replacements:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.discard()


class _Output:
    """A raw binary output onto a descriptor that Replacements owns (and closes)."""

    def __init__(self, descriptor: int, target: str | bytes | os.PathLike[Any]) -> None:
        self._descriptor = descriptor
        self._target = target

    def write(self, data: bytes) -> int:
        # os.write, not a buffered stream: a buffered write that fails half-way can report the
        # bytes it managed instead of raising. The caller asks again for what was not taken.
        try:
            return os.write(self._descriptor, data)
        except OSError as error:
            # Named as the native writer names a path it writes: by the target, not the temporary.
            raise OSError(error.errno, error.strerror, self._target) from None
