"""The report's shape and a cache's, for type checkers and for code that
wants them at run time (``ombrix.Report``, ``ombrix.Cache``, loaded on first
use so that ``import ombrix`` need not import typing)."""

from typing import List, NamedTuple, Tuple, TypedDict


class Report(TypedDict):
    """The seventeen fields of the report, in the library's order."""

    vendor: str
    brand: str
    family: int
    model: int
    stepping: int
    physical_cores: int
    logical_cores: int
    l1d_kb: int
    l1i_kb: int
    l2_kb: int
    l3_kb: int
    base_mhz: int
    max_mhz: int
    current_mhz: int
    features: List[str]
    hypervisor: int
    x64: int


class Cache(NamedTuple):
    """One cache of the machine and the processors that share it, as
    `ombrix --caches` lists it."""

    level: int
    type: str  # "data", "instruction" or "unified"
    size_kb: int
    ways: int
    sets: int
    line: int  # bytes
    cpus: Tuple[int, ...]  # the kernel's processor numbers, ascending
