"""What the package asks of the kernel itself: permission for AMX's tile
state, which Linux (5.16 and later) grants a process only on request.
XCR0 may enable the tile data for the whole machine, yet a process's first
tile instruction dies with SIGILL unless the process asked first:
usable("amx-tile") says whether the kernel would grant it, request_amx()
asks.

    >>> ombrix.request_amx()  # before the first tile instruction
"""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Final

# From Linux's arch/x86/include/uapi/asm/prctl.h and the x86-64 system call
# table: arch_prctl is call 158; XTILEDATA is XSAVE state component 18.
_SYS_ARCH_PRCTL: Final = 158
_ARCH_REQ_XCOMP_PERM: Final = 0x1023
_XFEATURE_XTILEDATA: Final = 18


def request_amx() -> None:
    """Asks the kernel for AMX's tile state for the calling process (every
    thread of it, and the children it forks): arch_prctl(ARCH_REQ_XCOMP_PERM,
    XFEATURE_XTILEDATA). Returns where the kernel grants it, also when it was
    granted before; OSError with the kernel's errno and reason where it
    refuses (EOPNOTSUPP or EINVAL on a processor or kernel without AMX, a
    kernel older than 5.16; ENOSPC where the signal stack is too small for
    the state).

        >>> ombrix.request_amx()
    """
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    result = libc.syscall(ctypes.c_long(_SYS_ARCH_PRCTL), ctypes.c_long(_ARCH_REQ_XCOMP_PERM),
                          ctypes.c_ulong(_XFEATURE_XTILEDATA))
    if result != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, "the kernel refuses AMX's tile state (arch_prctl(ARCH_REQ_XCOMP_PERM, 18)): "
                      + os.strerror(errno))
